# Build helpers shared by every subsystem: warnings, sanitizers, public
# headers, deliverables with their install rules, tests and fuzz targets.

include(GNUInstallDirs)

# An install keeps the build's shape: programs and emitter plug-ins in bin/
# (the driver finds plug-ins along PATH, so an installed veqidl on PATH needs
# no setting), libraries and message catalogs in lib/, and the one include
# directory. Everything finds its libraries relative to itself, so an
# install may be moved, or made with another --prefix.
file(RELATIVE_PATH VEQ_BIN_TO_LIB ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
file(RELATIVE_PATH VEQ_LIB_TO_INCLUDE ${CMAKE_INSTALL_FULL_LIBDIR} ${CMAKE_INSTALL_FULL_INCLUDEDIR})
set(VEQ_EXPORT veqTargets)

set(VEQ_WARNINGS -Wall -Wextra)
if(VEQ_WERROR)
  list(APPEND VEQ_WARNINGS -Werror)
endif()

# Fuzz builds instrument all our code for coverage, not only the target's file.
# The sanitizer runtime is linked as a shared library, so our shared
# libraries and plug-ins resolve it too. Method procedures are called through
# the procedure types of the classes that introduce the methods, as the
# object model does, so the check of function types is left out.
if(VEQ_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize=function)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libclang_rt.asan-x86_64.so
                  OUTPUT_VARIABLE veq_asan_runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
  get_filename_component(veq_asan_dir "${veq_asan_runtime}" DIRECTORY)
  add_link_options(-fsanitize=address,undefined -shared-libasan -Wl,-rpath,${veq_asan_dir})
endif()

# Sanitiser reports need file and line of each frame, which line tables
# give; full debug information costs the sanitiser trees a sixth of their
# compile time.
if(VEQ_SANITIZE OR VEQ_TSAN)
  add_compile_options(-g1)
endif()

if(VEQ_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

if(VEQ_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# veq_warnings(target): our own code builds without warnings.
function(veq_warnings target)
  target_compile_options(${target} PRIVATE ${VEQ_WARNINGS})
endfunction()

# veq_public_headers(dir): copy <dir>/include/*.h into the shared include
# directory, so users and generated code need one -I only.
function(veq_public_headers dir)
  file(GLOB headers CONFIGURE_DEPENDS ${dir}/include/*.h ${dir}/include/*.xh)
  foreach(h ${headers})
    get_filename_component(name ${h} NAME)
    configure_file(${h} ${VEQ_INCLUDE_DIR}/${name} COPYONLY)
  endforeach()
endfunction()

# veq_shared_library(name SOURCES... [LIBS ...]): a deliverable shared library.
# Its calls bind inside it (-Bsymbolic-functions), and every export carries a
# version node named for the deliverable, so that two carriers of one source
# set (the TypeCode code in veqtc and veqc, say) each resolve their own data
# even in one process, while a program that writes an exported variable (a
# memory hook) through a copy relocation is still seen by the library.
function(veq_shared_library name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} SHARED ${A_SOURCES})
  target_include_directories(${name} PUBLIC $<BUILD_INTERFACE:${VEQ_INCLUDE_DIR}>
                                            $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  target_link_libraries(${name} PRIVATE ${A_LIBS})
  set_target_properties(${name} PROPERTIES INSTALL_RPATH "$ORIGIN" VEQ_DELIVERABLE ON)
  install(TARGETS ${name} EXPORT ${VEQ_EXPORT} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
  string(TOUPPER "${name}" node)
  set(map ${CMAKE_BINARY_DIR}/versions/${name}.map)
  file(CONFIGURE OUTPUT ${map} CONTENT "VEQ_${node}_1 { global: *; };\n")
  target_link_options(${name} PRIVATE -Wl,-Bsymbolic-functions -Wl,--no-undefined
                      -Wl,--version-script=${map})
  set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${map})
  veq_warnings(${name})
endfunction()

# veq_program(name SOURCES... [LIBS ...]): a deliverable program, installed
# in bin/.
function(veq_program name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${VEQ_INCLUDE_DIR})
  target_link_libraries(${name} PRIVATE ${A_LIBS})
  set_target_properties(${name} PROPERTIES INSTALL_RPATH "$ORIGIN/${VEQ_BIN_TO_LIB}" VEQ_DELIVERABLE ON)
  install(TARGETS ${name} EXPORT ${VEQ_EXPORT} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  veq_warnings(${name})
endfunction()

# veq_emitter_plugin(name KEY key SOURCES... LIBS...): the emitter plug-in of
# an emitter key, emit<key>.so (no "lib" prefix: the driver composes the
# name from the emitter prefix and the key), beside the libraries in the
# build and beside the programs in an install. Only its entry is exported.
function(veq_emitter_plugin name)
  cmake_parse_arguments(A "" "KEY" "SOURCES;LIBS" ${ARGN})
  add_library(${name} MODULE ${A_SOURCES})
  set_target_properties(${name} PROPERTIES
    PREFIX "" OUTPUT_NAME emit${A_KEY}
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_LIBRARY_OUTPUT_DIRECTORY}
    CXX_VISIBILITY_PRESET hidden
    INSTALL_RPATH "$ORIGIN/${VEQ_BIN_TO_LIB}"
    VEQ_DELIVERABLE ON)
  target_link_libraries(${name} PRIVATE ${A_LIBS})
  target_link_options(${name} PRIVATE -Wl,--no-undefined)
  install(TARGETS ${name} LIBRARY DESTINATION ${CMAKE_INSTALL_BINDIR})
  veq_warnings(${name})
endfunction()

# veq_install_common(): what an install holds beside the deliverables: the
# include directory, the message catalogs built beside the libraries, the
# CMake package (find_package(veq), targets veq::<deliverable>) and the
# pkg-config file of the kernel and TypeCode libraries. Called once, after
# every subsystem.
function(veq_install_common)
  install(DIRECTORY ${VEQ_INCLUDE_DIR}/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  install(DIRECTORY ${CMAKE_LIBRARY_OUTPUT_DIRECTORY}/ DESTINATION ${CMAKE_INSTALL_LIBDIR}
          FILES_MATCHING PATTERN "*.cat" PATTERN "static" EXCLUDE)

  include(CMakePackageConfigHelpers)
  set(package ${CMAKE_INSTALL_LIBDIR}/cmake/veq)
  install(EXPORT ${VEQ_EXPORT} NAMESPACE veq:: DESTINATION ${package})
  configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/veqConfig.cmake.in
    ${CMAKE_BINARY_DIR}/package/veqConfig.cmake
    INSTALL_DESTINATION ${package}
    PATH_VARS CMAKE_INSTALL_INCLUDEDIR)
  write_basic_package_version_file(${CMAKE_BINARY_DIR}/package/veqConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
  install(FILES ${CMAKE_BINARY_DIR}/package/veqConfig.cmake ${CMAKE_BINARY_DIR}/package/veqConfigVersion.cmake
          DESTINATION ${package})

  set(pkgconfig ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
  file(RELATIVE_PATH VEQ_PC_TO_PREFIX ${CMAKE_INSTALL_PREFIX}/${pkgconfig} ${CMAKE_INSTALL_PREFIX})
  string(REGEX REPLACE "/$" "" VEQ_PC_TO_PREFIX "${VEQ_PC_TO_PREFIX}")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/veq.pc.in ${CMAKE_BINARY_DIR}/package/veq.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/package/veq.pc DESTINATION ${pkgconfig})
endfunction()

include(${CMAKE_CURRENT_LIST_DIR}/VeqFilter.cmake)

# veq_discover_tests(target [LABELS ...] [TIMEOUT seconds] [E2E pattern]):
# registers a GoogleTest program's tests with CTest. Tests matching the E2E
# pattern (a test filter such as "E2E*") are labelled e2e, the others carry
# LABELS (default unit). A suite named as threaded (see VeqFilter.cmake)
# holds the tests that start threads: they carry the label threads as well,
# which the ThreadSanitizer stage runs, and the program links the check
# that fails any other test that starts one. A timeout turns a hang (a lost
# wake-up, say) into a failed test: it stays well above what the slowest
# test takes on a loaded machine. The program finds the tests' shared
# headers (testsupport/).
add_custom_target(veq_thread_tests)
function(veq_discover_tests target)
  cmake_parse_arguments(A "" "TIMEOUT;E2E" "LABELS" ${ARGN})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/testsupport)
  target_link_libraries(${target} PRIVATE veq_threadcheck)
  set_property(GLOBAL APPEND PROPERTY VEQ_TEST_PROGRAMS ${target})
  if(NOT A_LABELS)
    set(A_LABELS unit)
  endif()
  # Each group is a test filter and its labels; a test belongs to the first
  # group that selects it.
  string(JOIN "," labels ${A_LABELS})
  set(groups "")
  if(A_E2E)
    list(APPEND groups "${A_E2E}|e2e")
  endif()
  list(APPEND groups "*|${labels}")
  # The tests are listed once the program is linked and registered a suite
  # (of one group) at a time: see cmake/VeqDiscover.cmake.
  string(JOIN "@" groups ${groups})
  set(suites_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -D PROGRAM=$<TARGET_FILE:${target}> -D OUTPUT=${suites_file}
            -D WORKDIR=${CMAKE_CURRENT_BINARY_DIR} -D LIBDIR=${CMAKE_BINARY_DIR}/lib
            -D TIMEOUT=${A_TIMEOUT} -D GROUPS=${groups} -P ${PROJECT_SOURCE_DIR}/cmake/VeqDiscover.cmake
    BYPRODUCTS ${suites_file}
    VERBATIM)
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_include.cmake)
  file(CONFIGURE OUTPUT ${include_file} CONTENT
    "if(EXISTS [==[${suites_file}]==])\n  include([==[${suites_file}]==])\nelse()\n  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()

# veq_thread_sources(): what the target veq_thread_tests builds. In a
# ThreadSanitizer tree, which runs only the threaded tests, it is the test
# programs that hold one, each made of the sources it needs: those that
# define a test of a threaded suite, and those that define none (support
# code, fixtures). A source's tests are read from its TEST, TEST_F and
# TEST_P lines; one that holds parameterised or typed tests is kept. Elsewhere it is every test
# program, whole. Called once, when every test program has its sources.
function(veq_thread_sources)
  get_property(programs GLOBAL PROPERTY VEQ_TEST_PROGRAMS)
  if(NOT VEQ_TSAN)
    if(programs)
      add_dependencies(veq_thread_tests ${programs})
    endif()
    return()
  endif()
  set(space "[ \t\r\n]*")
  set(test_line "TEST(_F|_P)?\\(${space}([A-Za-z0-9_]+)${space},")
  foreach(program ${programs})
    get_target_property(sources ${program} SOURCES)
    get_target_property(dir ${program} SOURCE_DIR)
    set(kept "")
    set(threaded FALSE)
    foreach(source ${sources})
      get_filename_component(path "${source}" ABSOLUTE BASE_DIR "${dir}")
      set(keep TRUE)
      if(path MATCHES "\\.(c|cpp)$" AND EXISTS "${path}")
        set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${path}")
        file(READ "${path}" text)
        string(REGEX MATCHALL "${test_line}" tests "${text}")
        if(tests AND NOT text MATCHES "TEST_P\\(|TYPED_TEST")
          set(keep FALSE)
        endif()
        foreach(test IN LISTS tests)
          string(REGEX REPLACE "${test_line}" "\\2" suite "${test}")
          if(suite MATCHES "${VEQ_THREADED_MARK}$")
            set(keep TRUE)
            set(threaded TRUE)
            break()
          endif()
        endforeach()
      endif()
      if(keep)
        list(APPEND kept "${source}")
      endif()
    endforeach()
    set_property(TARGET ${program} PROPERTY SOURCES ${kept})
    if(threaded)
      add_dependencies(veq_thread_tests ${program})
    endif()
  endforeach()
endfunction()

# veq_gtest(name SOURCES... LIBS... [LABELS ...] [TIMEOUT seconds] [E2E
# pattern]): one GoogleTest program per subsystem directory, registered
# with CTest through veq_discover_tests.
function(veq_gtest name)
  cmake_parse_arguments(A "" "TIMEOUT;E2E" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT VEQ_TESTS)
    return()
  endif()
  # Parsing the test framework's header is about half of a test source's
  # compile time: every test program shares one precompiled copy of it.
  if(NOT TARGET veq_gtest_pch)
    # A target reusing headers needs them in each of its languages: the C
    # source makes a (trivial) C one, which veq_separate_tests then keeps
    # away from C test sources, as they pick their own language levels.
    add_executable(veq_gtest_pch ${PROJECT_SOURCE_DIR}/testsupport/gtest_pch.cpp
                                 ${PROJECT_SOURCE_DIR}/testsupport/gtest_pch_c.c)
    target_link_libraries(veq_gtest_pch PRIVATE GTest::gtest GTest::gtest_main)
    target_precompile_headers(veq_gtest_pch PRIVATE
      "$<$<COMPILE_LANGUAGE:CXX>:<gtest/gtest.h$<ANGLE-R>>" "$<$<COMPILE_LANGUAGE:C>:<stddef.h$<ANGLE-R>>")
    veq_warnings(veq_gtest_pch)
  endif()
  add_executable(${name} ${A_SOURCES})
  target_precompile_headers(${name} REUSE_FROM veq_gtest_pch)
  target_include_directories(${name} PRIVATE ${VEQ_INCLUDE_DIR})
  target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest GTest::gtest_main)
  veq_warnings(${name})
  veq_discover_tests(${name} LABELS ${A_LABELS} TIMEOUT ${A_TIMEOUT} E2E ${A_E2E})
endfunction()

# veq_fuzz_target(name SOURCES... LIBS... CORPUS dir): a libFuzzer target.
# With clang and VEQ_FUZZ it links libFuzzer; otherwise it links a small main
# that replays every file of the seed corpus. Either way CTest replays the
# seed corpus (label fuzz-replay). veq_fuzz_targets builds them all and
# only what they need.
function(veq_fuzz_target name)
  cmake_parse_arguments(A "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  if(VEQ_FUZZ)
    add_executable(${name} ${A_SOURCES})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined -fno-sanitize=function)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  else()
    if(NOT TARGET veq_fuzz_replay)
      add_library(veq_fuzz_replay STATIC ${PROJECT_SOURCE_DIR}/testsupport/fuzz_replay_main.cpp)
      veq_warnings(veq_fuzz_replay)
    endif()
    add_executable(${name} ${A_SOURCES})
    target_link_libraries(${name} PRIVATE veq_fuzz_replay)
  endif()
  target_include_directories(${name} PRIVATE ${VEQ_INCLUDE_DIR})
  target_link_libraries(${name} PRIVATE ${A_LIBS})
  veq_warnings(${name})
  if(NOT TARGET veq_fuzz_targets)
    add_custom_target(veq_fuzz_targets)
  endif()
  add_dependencies(veq_fuzz_targets ${name})
  if(VEQ_FUZZ OR VEQ_TESTS)
    set(options "")
    set(environment "LC_ALL=C;LIBPATH=${CMAKE_BINARY_DIR}/lib")
    if(VEQ_FUZZ)
      # Leaks count as findings; the runtime is shared, which its link-order
      # check would take for a mistake.
      set(options -runs=0)
      list(APPEND environment "ASAN_OPTIONS=detect_leaks=1:verify_asan_link_order=0")
    endif()
    add_test(NAME ${name}-replay COMMAND ${name} ${options} ${A_CORPUS})
    set_tests_properties(${name}-replay PROPERTIES LABELS fuzz-replay ENVIRONMENT "${environment}")
  endif()
endfunction()

# veq_idl_bindings(var IDL file DIR dir EMITTERS keys... [MODIFIERS ...]
# [DEFINES ...] [INCLUDES dirs...] [DEPENDS ...] [COMMENT text]): the
# bindings of an IDL file, made at build time into dir by the built
# compiler (driver, preprocessor and the emitters of the keys), with the
# root classes' IDL on the include path (INCLUDES replaces it); a stamp
# standing for them is appended to var, for targets to depend on. The
# compiler writes into a scratch folder and a binding is copied into dir
# only when its text changed, so a rebuilt compiler that writes the same
# text compiles nothing again. Needs a build with the compiler.
function(veq_idl_bindings var)
  cmake_parse_arguments(A "" "IDL;DIR;COMMENT" "EMITTERS;MODIFIERS;DEFINES;INCLUDES;DEPENDS" ${ARGN})
  get_filename_component(stem ${A_IDL} NAME_WE)
  set(options "")
  foreach(m ${A_MODIFIERS})
    list(APPEND options -m ${m})
  endforeach()
  foreach(d ${A_DEFINES})
    list(APPEND options -D${d})
  endforeach()
  if(NOT A_INCLUDES)
    set(A_INCLUDES ${VEQ_INCLUDE_DIR})
    list(APPEND A_DEPENDS veq_root_bindings)
  endif()
  foreach(i ${A_INCLUDES})
    list(APPEND options -I ${i})
  endforeach()
  string(MD5 key "${A_DIR}|${A_IDL}|${A_EMITTERS}|${options}")
  string(SUBSTRING ${key} 0 16 key)
  set(scratch ${CMAKE_BINARY_DIR}/generated/${stem}-${key})
  set(veq_scratch_files "")
  set(veq_binding_files "")
  set(emitters "")
  foreach(e ${A_EMITTERS})
    list(APPEND veq_scratch_files ${scratch}/${stem}.${e})
    list(APPEND veq_binding_files ${A_DIR}/${stem}.${e})
    list(APPEND emitters ${e}emitter)
  endforeach()
  if(NOT A_COMMENT)
    set(A_COMMENT "Generating the ${A_EMITTERS} bindings of ${stem}")
  endif()
  string(JOIN "$<SEMICOLON>" keys ${A_EMITTERS})
  file(MAKE_DIRECTORY ${A_DIR})
  # The emitters' text comes from veqc (and veqmplan for plans) as well as
  # from the plug-ins, which are not relinked when only those change. An
  # imported compiler is the other tree's to keep current.
  set(libraries "")
  if(NOT VEQ_TOOLS_FROM)
    set(libraries veqc)
    if(TARGET veqmplan)
      list(APPEND libraries veqmplan)
    endif()
  endif()
  add_custom_command(
    OUTPUT ${scratch}.stamp
    BYPRODUCTS ${veq_binding_files}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${scratch}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${scratch}
    COMMAND ${CMAKE_COMMAND} -E env LIBPATH=${VEQ_TOOLS_LIBPATH} VEQCPP=$<TARGET_FILE:veqcpp>
            $<TARGET_FILE:veqidl> -q -s "${keys}" ${options} -d ${scratch} ${A_IDL}
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${veq_scratch_files} ${A_DIR}
    COMMAND ${CMAKE_COMMAND} -E touch ${scratch}.stamp
    DEPENDS ${A_IDL} veqidl veqcpp chkemitter ${emitters} ${libraries} ${A_DEPENDS}
    COMMENT "${A_COMMENT}"
    VERBATIM)
  set(${var} ${${var}} ${scratch}.stamp PARENT_SCOPE)
endfunction()

# veq_import_tools(dir): the compiler that generates bindings (driver,
# emitter plug-ins, the repository loader of the tests) taken from dir, a
# build tree of this source that has built them, under the targets' own
# names. A tree that builds only the run-time libraries' tests (the
# ThreadSanitizer stage of CI) then compiles no compiler of its own; its
# preprocessor is still its own, whose tests it runs.
function(veq_import_tools dir)
  set(files veqidl ${dir}/bin/veqidl irtest_loader ${dir}/ir/tests/plugins/emitirtest.so)
  foreach(key h ih xh xih chk)
    list(APPEND files ${key}emitter ${dir}/lib/emit${key}.so)
  endforeach()
  while(files)
    list(POP_FRONT files name file)
    if(NOT EXISTS ${file})
      message(FATAL_ERROR "VEQ_TOOLS_FROM: ${file} is missing: build veqidl, the emitters and irtest_loader in ${dir} first")
    endif()
    if(name STREQUAL veqidl)
      add_executable(${name} IMPORTED GLOBAL)
    else()
      add_library(${name} MODULE IMPORTED GLOBAL)
    endif()
    set_target_properties(${name} PROPERTIES IMPORTED_LOCATION ${file})
  endwhile()
endfunction()

# veq_compiler_in_build(var): TRUE in var when this build makes the compiler
# (driver, preprocessor and the binding emitters), which class libraries
# need for their bindings.
function(veq_compiler_in_build var)
  if(TARGET veqidl AND TARGET veqcpp AND TARGET hemitter AND TARGET xhemitter AND TARGET xihemitter)
    set(${var} TRUE PARENT_SCOPE)
  else()
    set(${var} FALSE PARENT_SCOPE)
  endif()
endfunction()

# veq_idl_classes(target IDL files... SOURCES files...): the classes of a
# class library, declared in IDL: the IDL and its usage bindings (h for C, xh
# for C++) go to the shared include directory, so that users call and derive
# from the classes; the implementation bindings (xih) stay private to the
# library, whose SOURCES implement them and see the library's file name as
# VEQ_CLASS_LIBRARY_FILE (the name it registers under). The bindings come
# from the built compiler: without it in the build the classes are left
# out. A library listed before the compiler calls this through
# cmake_language(DEFER).
function(veq_idl_classes target)
  cmake_parse_arguments(A "" "" "IDL;SOURCES" ${ARGN})
  veq_compiler_in_build(compiler)
  if(NOT compiler)
    message(STATUS "${target}: no compiler in this build; its classes are not built")
    return()
  endif()
  set(private ${CMAKE_BINARY_DIR}/bindings/${target})
  set(made "")
  foreach(idl ${A_IDL})
    get_filename_component(name ${idl} NAME)
    configure_file(${idl} ${VEQ_INCLUDE_DIR}/${name} COPYONLY)
    set(copy ${VEQ_INCLUDE_DIR}/${name})
    veq_idl_bindings(made IDL ${copy} DIR ${VEQ_INCLUDE_DIR} EMITTERS h)
    veq_idl_bindings(made IDL ${copy} DIR ${VEQ_INCLUDE_DIR} EMITTERS xh)
    veq_idl_bindings(made IDL ${copy} DIR ${private} EMITTERS xih)
  endforeach()
  add_custom_target(${target}_bindings ALL DEPENDS ${made})
  target_sources(${target} PRIVATE ${A_SOURCES})
  veq_class_sources(${target} ${target} ${A_SOURCES})
endfunction()

# veq_class_sources(library target sources...): sources of target (the
# class library itself, or an OBJECT library of its objects) that implement
# or register the library's classes: they see its implementation bindings,
# made before they compile, and its file name as VEQ_CLASS_LIBRARY_FILE.
function(veq_class_sources library target)
  target_include_directories(${target} PRIVATE ${CMAKE_BINARY_DIR}/bindings/${library})
  add_dependencies(${target} ${library}_bindings)
  # What the generated bindings declare and leave unused is theirs, and so
  # are the string literals of their plans' exception tables, which the
  # plan records hold as char *.
  set_source_files_properties(${ARGN} TARGET_DIRECTORY ${target} PROPERTIES
    COMPILE_DEFINITIONS "VEQ_CLASS_LIBRARY_FILE=\"$<TARGET_FILE_NAME:${library}>\""
    COMPILE_OPTIONS "-Wno-unused-parameter;-Wno-unused-function;-Wno-unused-variable;-Wno-missing-field-initializers;-Wno-write-strings")
endfunction()

# veq_class_library(name IDL files... SOURCES files... [HELPERS files...]
# [LIBS ...]): a deliverable shared library that is a class library: its
# SOURCES implement or register the classes declared in its IDL (see
# veq_idl_classes), its HELPERS see no bindings. It needs the compiler in
# the build; without it there is no target.
function(veq_class_library name)
  cmake_parse_arguments(A "" "" "IDL;SOURCES;HELPERS;LIBS" ${ARGN})
  veq_compiler_in_build(compiler)
  if(NOT compiler)
    message(STATUS "${name}: no compiler in this build; not built")
    return()
  endif()
  veq_shared_library(${name} SOURCES ${A_SOURCES} ${A_HELPERS} LIBS ${A_LIBS})
  veq_idl_classes(${name} IDL ${A_IDL} SOURCES ${A_SOURCES})
endfunction()

# veq_separate_tests(): what a user of the toolkit gets is the default
# target set (all); everything else that links, the tests, fuzz targets,
# benchmarks and their fixtures, is built by the target veq_tests only; the
# benchmarks also by veq_benches, so that a sanitizer build can leave them.
# A benchmark is a program whose first source lies in bench/, or one that
# sets the property VEQ_BENCH (a benchmark's build of a test's program).
# Source sets and build tools come with whatever needs them. Test programs
# and their fixtures are compiled unoptimised, with line tables only: most
# of a test's compile time goes into optimising and describing code that
# runs once, while the code under test keeps the build's own flags.
# Benchmarks keep them too. Called once, after every other configuration
# step.
function(veq_separate_tests)
  add_custom_target(veq_tests)
  add_custom_target(veq_benches)
  add_custom_target(veq_checks)
  add_dependencies(veq_tests veq_checks veq_benches)
  set(pending ${CMAKE_SOURCE_DIR})
  while(pending)
    list(POP_FRONT pending dir)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND pending ${subdirs})
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target ${targets})
      get_target_property(type ${target} TYPE)
      get_target_property(deliverable ${target} VEQ_DELIVERABLE)
      if(deliverable OR type STREQUAL "UTILITY" OR type STREQUAL "INTERFACE_LIBRARY")
        continue()
      endif()
      set_target_properties(${target} PROPERTIES EXCLUDE_FROM_ALL ON)
      if(type MATCHES "EXECUTABLE|MODULE_LIBRARY|SHARED_LIBRARY")
        # A benchmark is known by where its first source lies.
        get_target_property(sources ${target} SOURCES)
        list(GET sources 0 first)
        if(NOT IS_ABSOLUTE "${first}")
          get_target_property(source_dir ${target} SOURCE_DIR)
          set(first ${source_dir}/${first})
        endif()
        get_target_property(bench ${target} VEQ_BENCH)
        if(bench OR first MATCHES "^${CMAKE_SOURCE_DIR}/bench/")
          add_dependencies(veq_benches ${target})
        else()
          add_dependencies(veq_checks ${target})
          get_target_property(reuse ${target} PRECOMPILE_HEADERS_REUSE_FROM)
          if(reuse)
            get_target_property(target_dir ${target} SOURCE_DIR)
            foreach(source ${sources})
              if(source MATCHES "\\.c$")
                if(NOT IS_ABSOLUTE "${source}")
                  set(source ${target_dir}/${source})
                endif()
                set_source_files_properties(${source} TARGET_DIRECTORY ${target}
                                            PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
              endif()
            endforeach()
          endif()
          if(NOT VEQ_FUZZ)
            target_compile_options(${target} PRIVATE -O0 -g1)
          endif()
        endif()
      endif()
    endforeach()
  endwhile()
endfunction()

include(GoogleTest)
