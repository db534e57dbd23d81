# The remote-call programs and their peers: echoserver and echoclient made
# with our compiler, the other ORB's server and client made from the same
# IDL, and the end-to-end tests that run them, with the communications'
# test processes and the private headers they look at. Deferred after the
# core's programs.
function(veqd_echo_programs)
  if(NOT TARGET veqdserve)
    return()
  endif()

  set(dir ${CMAKE_SOURCE_DIR}/platform/veqdsrv/tests/echo)
  set(generated ${CMAKE_BINARY_DIR}/platform/veqdsrv/tests/echo)
  set(made "")
  veq_idl_bindings(made IDL ${dir}/echo.idl DIR ${generated} EMITTERS xh xih)
  add_custom_target(veqd_echo_bindings DEPENDS ${made})
  add_library(veqd_echo_impl STATIC ${dir}/echo_impl.cpp)
  target_include_directories(veqd_echo_impl PUBLIC ${VEQ_INCLUDE_DIR} ${generated})
  target_link_libraries(veqd_echo_impl PUBLIC veqdserve veqdsrv veqdcomm veqsec veqos veqdem veqestrm vequ veqd veq)
  add_dependencies(veqd_echo_impl veqd_echo_bindings veqdsrv_bindings)
  set(binding_options -Wno-unused-parameter -Wno-unused-function -Wno-unused-variable
                      -Wno-missing-field-initializers -Wno-write-strings)
  veq_warnings(veqd_echo_impl)
  target_compile_options(veqd_echo_impl PRIVATE ${binding_options})
  foreach(program echoserver echoclient)
    add_executable(${program} ${dir}/${program}.cpp)
    target_link_libraries(${program} PRIVATE veqd_echo_impl)
    veq_warnings(${program})
    target_compile_options(${program} PRIVATE ${binding_options})
  endforeach()
  set(veqenv ${dir}/veqenv.ini)

  find_program(VEQ_OMNIIDL omniidl)
  find_package(PkgConfig QUIET)
  if(PkgConfig_FOUND)
    pkg_check_modules(VEQ_OMNIORB QUIET IMPORTED_TARGET omniORB4)
  endif()
  set(omni "")
  if(VEQ_OMNIIDL AND VEQ_OMNIORB_FOUND)
    set(interop ${generated}/omni)
    file(MAKE_DIRECTORY ${interop})
    add_custom_command(OUTPUT ${interop}/echo.hh ${interop}/echoSK.cc
                       COMMAND ${VEQ_OMNIIDL} -bcxx -C${interop} ${dir}/echo.idl
                       DEPENDS ${dir}/echo.idl
                       COMMENT "Making the other ORB's stubs of the echo interface" VERBATIM)
    foreach(program omni_echoserver omni_echoclient)
      add_executable(${program} ${dir}/${program}.cpp ${interop}/echoSK.cc)
      target_include_directories(${program} PRIVATE ${interop})
      target_link_libraries(${program} PRIVATE PkgConfig::VEQ_OMNIORB)
      veq_warnings(${program})
      # The other compiler's output is its own.
      set_source_files_properties(${interop}/echoSK.cc TARGET_DIRECTORY ${program} PROPERTIES COMPILE_OPTIONS -w)
    endforeach()
    set(omni VEQD_OMNI_ECHOSERVER="$<TARGET_FILE:omni_echoserver>"
             VEQD_OMNI_ECHOCLIENT="$<TARGET_FILE:omni_echoclient>")
  else()
    message(STATUS "veqdsrv: no omniORB; the echo interoperation tests are left out")
  endif()

  veq_gtest(veqdsrv_tests SOURCES ${dir}/echo_test.cpp
            LIBS veqd_echo_impl veqdcomm_private veqdcomm veqestrm veqdem vequ veqd veq
            E2E "E2E*" TIMEOUT 300)
  if(TARGET veqdsrv_tests)
    target_include_directories(veqdsrv_tests PRIVATE ${CMAKE_SOURCE_DIR}/dcomm/tests)
    # The socket tests' helpers: whether a connection to a port still stands.
    target_link_libraries(veqdsrv_tests PRIVATE veqdcomm_tipsupport)
    target_compile_options(veqdsrv_tests PRIVATE ${binding_options})
    add_dependencies(veqdsrv_tests echoserver echoclient veqdagent veqdsvr veqdcomm_kpa_peer)
    target_compile_definitions(veqdsrv_tests PRIVATE VEQD_ECHOSERVER="$<TARGET_FILE:echoserver>"
                               VEQD_ECHOCLIENT="$<TARGET_FILE:echoclient>" VEQD_ECHO_VEQENV="${veqenv}"
                               VEQD_ECHO_VEQENV_IPC="${dir}/veqenv-ipc.ini"
                               VEQD_AGENT="$<TARGET_FILE:veqdagent>" VEQD_SVR="$<TARGET_FILE:veqdsvr>"
                               VEQD_KPA_PEER="$<TARGET_FILE:veqdcomm_kpa_peer>" ${omni})
    # The agent's tests register servers with implreg (a program of tools/).
    if(NOT VEQ_ONLY OR "tools" IN_LIST VEQ_ONLY)
      add_dependencies(veqdsrv_tests implreg)
      target_compile_definitions(veqdsrv_tests PRIVATE VEQD_IMPLREG="$<TARGET_FILE:implreg>")
    endif()
    if(omni)
      add_dependencies(veqdsrv_tests omni_echoserver omni_echoclient)
    endif()
    # A repository with the root class's definitions, where this build makes
    # one; the tests that need it skip without it.
    set(repository "")
    if(TARGET veqdcomm_test_repository)
      get_property(repository TARGET veqdcomm_test_repository PROPERTY VEQ_REPOSITORY_FILE)
      add_dependencies(veqdsrv_tests veqdcomm_test_repository)
    endif()
    target_compile_definitions(veqdsrv_tests PRIVATE VEQD_ECHO_REPOSITORY="${repository}")
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL veqd_echo_programs)
