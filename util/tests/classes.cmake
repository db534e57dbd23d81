# The class tests: vequ's classes used through their usage bindings from C
# (h) and C++ (xh), and test classes derived from them, implemented in C
# (h, ih) and in C++ (xh, xih) with bindings that the built compiler makes
# from the fixtures' IDL. Included by vequ's deferred configuration once the
# compiler's targets are known.
set(fixtures ${CMAKE_SOURCE_DIR}/util/tests/classes)
set(generated ${CMAKE_BINARY_DIR}/util/tests/classes)
set(bindings "")
veq_idl_bindings(bindings IDL ${fixtures}/bufsub.idl DIR ${generated}/c EMITTERS h ih)
veq_idl_bindings(bindings IDL ${fixtures}/strid.idl DIR ${generated}/cxx EMITTERS xh xih)
# The metaclass fixtures: coop and ba implemented in C, used by the tests
# through their C++ usage bindings; safer implemented in C++.
foreach(stem coop ba)
  veq_idl_bindings(bindings IDL ${fixtures}/${stem}.idl DIR ${generated}/c EMITTERS h ih)
  veq_idl_bindings(bindings IDL ${fixtures}/${stem}.idl DIR ${generated}/cxx EMITTERS xh)
endforeach()
veq_idl_bindings(bindings IDL ${fixtures}/safer.idl DIR ${generated}/cxx EMITTERS xh xih)
# The proxy, single-instance and collective fixtures, in C++ (proxies also
# have a C client, proxyc.c, compiled with the usage bindings' C headers).
foreach(stem proxy single herd)
  veq_idl_bindings(bindings IDL ${fixtures}/${stem}.idl DIR ${generated}/cxx EMITTERS xh xih)
endforeach()
add_custom_target(vequ_test_bindings DEPENDS ${bindings})
add_dependencies(vequ_test_bindings vequ_bindings)
add_dependencies(vequ_tests vequ_test_bindings)
target_include_directories(vequ_tests PRIVATE ${generated}/cxx)
set(tests ${CMAKE_SOURCE_DIR}/util/tests)
set(sources ${fixtures}/bufsub.c ${fixtures}/strid.cpp ${tests}/veqbuf_test.cpp ${tests}/ident_test.cpp
            ${tests}/msgmgr_test.cpp ${tests}/classlib_test.cpp
            ${fixtures}/coop.c ${fixtures}/ba.c ${fixtures}/safer.cpp ${tests}/coop_test.cpp ${tests}/ba_test.cpp
            ${fixtures}/proxy.cpp ${fixtures}/proxyc.c ${fixtures}/single.cpp ${fixtures}/herd.cpp
            ${tests}/proxy_test.cpp ${tests}/single_test.cpp ${tests}/collective_test.cpp
            ${tests}/traced_test.cpp)
target_include_directories(vequ_tests PRIVATE ${fixtures})
# The metaclasses' errors are read back from the error log.
target_link_libraries(vequ_tests PRIVATE veqras)
target_compile_definitions(vequ_tests PRIVATE VEQU_FILE_NAME="$<TARGET_FILE_NAME:vequ>")
target_sources(vequ_tests PRIVATE ${sources})
set_source_files_properties(${fixtures}/bufsub.c ${fixtures}/coop.c ${fixtures}/ba.c DIRECTORY ${CMAKE_SOURCE_DIR}/util
  PROPERTIES INCLUDE_DIRECTORIES ${generated}/c)
set_source_files_properties(${fixtures}/strid.cpp DIRECTORY ${CMAKE_SOURCE_DIR}/util
  PROPERTIES INCLUDE_DIRECTORIES ${generated}/cxx)
set_source_files_properties(${sources} DIRECTORY ${CMAKE_SOURCE_DIR}/util PROPERTIES
  COMPILE_OPTIONS "-Wno-unused-parameter;-Wno-unused-function;-Wno-unused-variable;-Wno-missing-field-initializers")

# The traced fixture runs in a probe program of its own, one process per
# setting of VEQM_TRACED (read when a class is built). Its definitions are
# entered into a repository at build time by the driver with the test
# loader plug-in, as a writer of the repository would enter them. Built
# where the traced metaclass is (it comes with the repository's classes).
if(TARGET irtest_loader)
  veq_idl_bindings(traced IDL ${fixtures}/traced.idl DIR ${generated}/traced EMITTERS xh xih)
  add_executable(vequ_tracedprobe ${tests}/tracedprobe.cpp ${fixtures}/traced.cpp ${traced})
  target_include_directories(vequ_tracedprobe PRIVATE ${VEQ_INCLUDE_DIR} ${generated}/traced ${fixtures})
  # Threads come with the C++ library (the threads scenario).
  target_link_libraries(vequ_tracedprobe PRIVATE vequ veqtc veq)
  veq_warnings(vequ_tracedprobe)
  target_compile_options(vequ_tracedprobe PRIVATE
    -Wno-unused-parameter -Wno-unused-function -Wno-unused-variable -Wno-missing-field-initializers)
  add_dependencies(vequ_tracedprobe vequ_bindings)

  set(repository ${generated}/traced/traced.ir)
  add_custom_command(
    OUTPUT ${repository}
    COMMAND ${CMAKE_COMMAND} -E rm -f ${repository}
    COMMAND ${CMAKE_COMMAND} -E env LSAN_OPTIONS=use_tls=0
            LIBPATH=$<TARGET_FILE_DIR:irtest_loader>:${VEQ_TOOLS_LIBPATH}
            VEQCPP=$<TARGET_FILE:veqcpp> VEQIR=${repository}
            $<TARGET_FILE:veqidl> -q -s irtest -I ${VEQ_INCLUDE_DIR} -d ${generated}/traced ${fixtures}/traced.idl
    DEPENDS ${fixtures}/traced.idl ${VEQ_INCLUDE_DIR}/veqmtraced.idl irtest_loader veqidl veqcpp chkemitter
    COMMENT "Entering the traced fixture's definitions into a repository"
    VERBATIM)
  add_custom_target(vequ_traced_repository DEPENDS ${repository})
  add_dependencies(vequ_tests vequ_tracedprobe vequ_traced_repository)
  target_compile_definitions(vequ_tests PRIVATE VEQU_TRACEDPROBE="$<TARGET_FILE:vequ_tracedprobe>"
                                                VEQU_TRACED_REPOSITORY="${repository}")
endif()
