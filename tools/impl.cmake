# implreg and implmigrate: the implementation-definition support both carry
# (impldef/), each program's own sources, and their tests. Called deferred,
# after the core stand-in's classes are configured.
function(veq_impl_programs)
  if(NOT TARGET veqd_bindings OR NOT TARGET veqir_bindings)
    message(STATUS "implreg, implmigrate: no core or repository classes in this build; not built")
    return()
  endif()
  set(dir ${CMAKE_SOURCE_DIR}/tools)
  # What the C++ usage bindings declare and leave unused is theirs.
  set(binding_options -Wno-unused-parameter -Wno-unused-function -Wno-unused-variable
                      -Wno-missing-field-initializers)

  add_library(impldef STATIC ${dir}/impldef/startup.cpp ${dir}/impldef/messages.cpp ${dir}/impldef/record.cpp
                             ${dir}/impldef/attributes.cpp ${dir}/impldef/options.cpp)
  target_include_directories(impldef PUBLIC ${dir}/impldef ${VEQ_INCLUDE_DIR})
  target_link_libraries(impldef PUBLIC veqd veqir vequ veqras veqtc veq)
  target_compile_options(impldef PUBLIC ${binding_options})
  add_dependencies(impldef veqd_bindings veqir_bindings)
  veq_warnings(impldef)

  # implreg's menu, command line and protocols, which its tests reach too.
  add_library(implreg_parts STATIC ${dir}/implreg/menu.cpp ${dir}/implreg/cmdline.cpp ${dir}/implreg/protocols.cpp)
  target_include_directories(implreg_parts PUBLIC ${dir}/implreg)
  target_link_libraries(implreg_parts PUBLIC impldef)
  veq_warnings(implreg_parts)

  veq_program(implreg SOURCES ${dir}/implreg/main.cpp LIBS implreg_parts)
  veq_program(implmigrate SOURCES ${dir}/implmigrate/implmigrate.cpp LIBS impldef implmigrate_oldfiles)

  if(NOT VEQ_TESTS OR NOT TARGET irtest_loader)
    return()
  endif()
  # The tests' implementation classes: a class library the programs are
  # given to load, whose definitions the driver enters into a repository
  # with the test loader plug-in.
  set(tests ${dir}/tests)
  set(generated ${CMAKE_BINARY_DIR}/tools/tests/impltest)
  set(repository ${generated}/impltest.ir)
  veq_idl_bindings(fixture IDL ${tests}/fixtures/impltest.idl DIR ${generated} EMITTERS xh xih
                   DEPENDS veqd_bindings)
  add_library(impltest_classes SHARED ${tests}/fixtures/impltest.cpp ${fixture})
  target_include_directories(impltest_classes PRIVATE ${generated} ${VEQ_INCLUDE_DIR})
  target_link_libraries(impltest_classes PRIVATE veqd veq)
  target_compile_options(impltest_classes PRIVATE ${binding_options} -Wno-write-strings)
  veq_warnings(impltest_classes)
  add_custom_command(
    OUTPUT ${repository}
    COMMAND ${CMAKE_COMMAND} -E rm -f ${repository}
    COMMAND ${CMAKE_COMMAND} -E env LSAN_OPTIONS=use_tls=0
            LIBPATH=$<TARGET_FILE_DIR:irtest_loader>:${VEQ_TOOLS_LIBPATH}
            VEQCPP=$<TARGET_FILE:veqcpp> VEQIR=${repository}
            $<TARGET_FILE:veqidl> -q -s irtest -I ${VEQ_INCLUDE_DIR} -d ${generated} ${tests}/fixtures/impltest.idl
    DEPENDS ${tests}/fixtures/impltest.idl irtest_loader veqidl veqcpp chkemitter veqd_bindings
    COMMENT "Entering the implreg tests' classes into a repository"
    VERBATIM)
  add_custom_target(impltest_repository DEPENDS ${repository})

  veq_gtest(impltools_tests
            SOURCES ${tests}/impltest.cpp ${tests}/impldef_test.cpp ${tests}/implreg_test.cpp
                    ${tests}/implmigrate_test.cpp
            LIBS implreg_parts veqbt
            E2E "E2E*" TIMEOUT 300)
  if(TARGET impltools_tests)
    add_dependencies(impltools_tests implreg implmigrate impltest_classes impltest_repository)
    target_compile_definitions(impltools_tests PRIVATE
      IMPLREG_PROGRAM="$<TARGET_FILE:implreg>" IMPLMIGRATE_PROGRAM="$<TARGET_FILE:implmigrate>"
      IMPLTEST_CLASSES="$<TARGET_FILE:impltest_classes>" IMPLTEST_REPOSITORY="${repository}")
  endif()
endfunction()
