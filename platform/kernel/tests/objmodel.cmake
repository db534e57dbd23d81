# Tests of the kernel's object model over IDL fixtures that the built
# compiler turns into bindings at build time. The unit tests reach the
# object model through the probe classes (probe.idl, probe.c); the
# end-to-end programs (e2e/) implement their fixtures in C and C++ through
# the bindings' macros, link with veq and run, and their output is compared
# with the expected text beside them. Included by the kernel's deferred
# configuration once the compiler's targets are known.
set(VEQ_E2E_DIR ${CMAKE_SOURCE_DIR}/platform/kernel/tests/e2e)

# An end-to-end program: the fixture's bindings, its sources (relative to
# the fixture folder) and the expected output.
# A source given as C_AS_CXX is a C source written for both bindings, compiled
# as C++ (through a copy named .cpp). An IDL file may lie elsewhere (an
# absolute path), and INCLUDES names further folders of sources that the
# program's own include.
function(veq_e2e name)
  cmake_parse_arguments(A "" "IDL;EXPECTED" "EMITTERS;MODIFIERS;SOURCES;C_AS_CXX;LIBRARY_SOURCES;LIBS;INCLUDES"
                        ${ARGN})
  set(dir ${CMAKE_BINARY_DIR}/platform/kernel/e2e/${name})
  foreach(source ${A_C_AS_CXX})
    get_filename_component(stem ${source} NAME_WE)
    configure_file(${VEQ_E2E_DIR}/${source} ${dir}/${stem}.cpp COPYONLY)
    list(APPEND copies ${dir}/${stem}.cpp)
  endforeach()
  set(bindings "")
  if(NOT IS_ABSOLUTE ${A_IDL})
    set(A_IDL ${VEQ_E2E_DIR}/${A_IDL})
  endif()
  veq_idl_bindings(bindings IDL ${A_IDL} DIR ${dir} EMITTERS ${A_EMITTERS} MODIFIERS ${A_MODIFIERS})
  list(TRANSFORM A_SOURCES PREPEND ${VEQ_E2E_DIR}/)
  add_custom_target(e2e_${name}_bindings DEPENDS ${bindings})
  add_executable(e2e_${name} ${A_SOURCES} ${copies})
  add_dependencies(e2e_${name} e2e_${name}_bindings)
  target_include_directories(e2e_${name} PRIVATE ${dir} ${VEQ_E2E_DIR} ${VEQ_INCLUDE_DIR} ${A_INCLUDES})
  target_link_libraries(e2e_${name} PRIVATE veq ${A_LIBS})
  veq_e2e_warnings(e2e_${name})
  # A class library that the program loads itself, named on its command line.
  set(args "")
  if(A_LIBRARY_SOURCES)
    list(TRANSFORM A_LIBRARY_SOURCES PREPEND ${VEQ_E2E_DIR}/)
    add_library(e2e_${name}_library MODULE ${A_LIBRARY_SOURCES})
    add_dependencies(e2e_${name}_library e2e_${name}_bindings)
    target_include_directories(e2e_${name}_library PRIVATE ${dir} ${VEQ_INCLUDE_DIR})
    target_link_libraries(e2e_${name}_library PRIVATE veq)
    veq_e2e_warnings(e2e_${name}_library)
    add_dependencies(e2e_${name} e2e_${name}_library)
    set(args $<TARGET_FILE:e2e_${name}_library>)
  endif()
  add_test(NAME kernel_e2e_${name}
           COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:e2e_${name}> -DARGS=${args}
                   -DEXPECTED=${VEQ_E2E_DIR}/${A_EXPECTED} -P ${VEQ_E2E_DIR}/run.cmake)
  set_tests_properties(kernel_e2e_${name} PROPERTIES LABELS e2e ENVIRONMENT LC_ALL=C)
endfunction()

# Our fixtures build without warnings; what the generated bindings leave
# unused (parameters of the procedures they declare, static helpers), the
# class-data initialisers they leave short and the method names they keep
# in "char *" are theirs.
function(veq_e2e_warnings target)
  veq_warnings(${target})
  target_compile_options(${target} PRIVATE -Wno-unused-parameter -Wno-unused-function -Wno-unused-variable
                         -Wno-missing-field-initializers -Wno-write-strings)
endfunction()

veq_e2e(parents IDL parents.idl EMITTERS h ih EXPECTED parents.out
        SOURCES parents_base.c parents_side.c parents_other.c parents_derived.c parents_main.c)
veq_e2e(parents_cxx IDL parents.idl EMITTERS xh xih MODIFIERS addstar EXPECTED parents.out
        SOURCES parents_main.cpp
        C_AS_CXX parents_base.c parents_side.c parents_other.c parents_derived.c)
veq_e2e(diamond IDL diamond.idl EMITTERS h ih EXPECTED diamond.out
        SOURCES diamond_impl.c diamond_main.c)
veq_e2e(diamond_nothunks_addstar IDL diamond.idl EMITTERS h ih MODIFIERS nothunks addstar EXPECTED diamond.out
        SOURCES diamond_impl.c diamond_main.c)
veq_e2e(diamond_cxx IDL diamond.idl EMITTERS xh xih MODIFIERS addstar EXPECTED diamond.out
        SOURCES diamond_impl.cpp diamond_main.cpp)
veq_e2e(holder IDL holder.idl EMITTERS h ih EXPECTED holder.out SOURCES holder_impl.c holder_main.c)
veq_e2e(meta IDL meta.idl EMITTERS h ih EXPECTED meta.out SOURCES meta_impl.c meta_main.c)
veq_e2e(plugin IDL plugin.idl EMITTERS h ih EXPECTED plugin.out SOURCES plugin_main.c
        LIBRARY_SOURCES plugin_impl.c LIBS ${CMAKE_DL_LIBS})
veq_e2e(lifecycle IDL lifecycle.idl EMITTERS h ih EXPECTED lifecycle.out
        SOURCES lifecycle_impl.c lifecycle_main.c)
veq_e2e(lifecycle_cxx IDL lifecycle.idl EMITTERS xh xih MODIFIERS addstar EXPECTED lifecycle.out
        SOURCES lifecycle_main.cpp C_AS_CXX lifecycle_impl.c)
veq_e2e(copies IDL copies.idl EMITTERS h ih MODIFIERS addstar veqchknowarn EXPECTED copies.out
        SOURCES copies_impl.c copies_main.c)
veq_e2e(copies_cxx IDL copies.idl EMITTERS h ih xh MODIFIERS addstar veqchknowarn EXPECTED copies.out
        SOURCES copies_impl.c copies_main.cpp)
# The fast initializer style draws an error of the checks, which leave
# the bindings unwritten; the kernel serves it all the same.
veq_e2e(fast IDL fast.idl EMITTERS h ih MODIFIERS nochk EXPECTED fast.out SOURCES fast_impl.c fast_main.c)
# The C++ implementation-binding emitter's fixtures, linked and run: the
# special methods of Holder and the initializers of inits.idl, reached
# through an override and through a shadow.
set(xih_fixtures ${CMAKE_SOURCE_DIR}/compiler/emit/xih/tests/idl)
veq_e2e(special_cxx IDL ${CMAKE_SOURCE_DIR}/compiler/emit/ih/tests/idl/special.idl EMITTERS xh xih
        MODIFIERS addstar EXPECTED special.out SOURCES special_holder.cpp special_main.cpp INCLUDES ${xih_fixtures})
veq_e2e(inits_cxx IDL ${xih_fixtures}/inits.idl EMITTERS xh xih MODIFIERS addstar veqchknowarn EXPECTED inits.out
        SOURCES inits_leaf.cpp inits_shadow.cpp inits_main.cpp C_AS_CXX inits_base.c inits_middle.c INCLUDES ${xih_fixtures})
veq_e2e(watch IDL watch.idl EMITTERS h ih MODIFIERS veqchknowarn EXPECTED watch.out SOURCES watch_impl.c watch_main.c)
veq_e2e(echo IDL echo.idl EMITTERS h ih EXPECTED echo.out SOURCES echo_impl.c echo_main.c)
# The class manager's Interface Repository, whose library the kernel loads
# when no class is named Repository: two stand-ins for that library, one
# with such a class and one without, each alone in a folder that its test
# puts first on the library path.
veq_e2e(repository IDL repository.idl EMITTERS h ih EXPECTED repository.out SOURCES repository_main.c)
set(repository_dir ${CMAKE_BINARY_DIR}/platform/kernel/e2e/repository)
foreach(kind with without)
  add_library(e2e_repository_${kind} MODULE ${VEQ_E2E_DIR}/repository_${kind}.c)
  set_target_properties(e2e_repository_${kind} PROPERTIES PREFIX lib OUTPUT_NAME veqir
                        LIBRARY_OUTPUT_DIRECTORY ${repository_dir}/${kind})
  target_include_directories(e2e_repository_${kind} PRIVATE ${repository_dir} ${VEQ_INCLUDE_DIR})
  target_link_libraries(e2e_repository_${kind} PRIVATE veq)
  veq_e2e_warnings(e2e_repository_${kind})
  add_dependencies(e2e_repository e2e_repository_${kind})
endforeach()
add_dependencies(e2e_repository_with e2e_repository_bindings)
set_tests_properties(kernel_e2e_repository PROPERTIES ENVIRONMENT "LC_ALL=C;LD_LIBRARY_PATH=${repository_dir}/with")
add_test(NAME kernel_e2e_repository_none
         COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:e2e_repository>
                 -DEXPECTED=${VEQ_E2E_DIR}/repository_none.out -P ${VEQ_E2E_DIR}/run.cmake)
set_tests_properties(kernel_e2e_repository_none PROPERTIES LABELS e2e
                     ENVIRONMENT "LC_ALL=C;LD_LIBRARY_PATH=${repository_dir}/without")

# The probe classes of the kernel's unit tests (probe.idl, and dispatch.idl
# for calls by method data): their bindings come before the test program,
# which compiles probe.c and dispatch.c with them.
set(VEQ_PROBE_DIR ${CMAKE_BINARY_DIR}/platform/kernel/probe)
set(probe_bindings "")
foreach(fixture probe dispatch)
  veq_idl_bindings(probe_bindings IDL ${CMAKE_SOURCE_DIR}/platform/kernel/tests/${fixture}.idl DIR ${VEQ_PROBE_DIR}
                   EMITTERS h ih)
endforeach()
add_custom_target(veq_probe_bindings DEPENDS ${probe_bindings})
if(TARGET veq_kernel_tests)
  set(tests ${CMAKE_SOURCE_DIR}/platform/kernel/tests)
  target_sources(veq_kernel_tests PRIVATE ${tests}/probe.c ${tests}/dispatch.c ${tests}/objmodel_test.cpp
                                          ${tests}/layout_test.cpp ${tests}/special_test.cpp
                                          ${tests}/dispatch_test.cpp ${tests}/classmgr_test.cpp)
  target_include_directories(veq_kernel_tests PRIVATE ${VEQ_PROBE_DIR})
  set_source_files_properties(${tests}/probe.c ${tests}/dispatch.c
    DIRECTORY ${CMAKE_SOURCE_DIR}/platform/kernel
    PROPERTIES COMPILE_OPTIONS "-Wno-unused-parameter;-Wno-unused-function;-Wno-unused-variable")
  add_dependencies(veq_kernel_tests veq_probe_bindings)
endif()
