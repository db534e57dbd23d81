# veqdem's tests: the engine through its own operations, the classes
# through their usage bindings with a recording handler and a counting
# trigger made from IDL by the built compiler, and emdemo run as built. Included by veqdem's
# deferred configuration once the compiler's targets are known.
set(tests ${CMAKE_SOURCE_DIR}/events/tests)
set(generated ${CMAKE_BINARY_DIR}/events/tests/classes)
set(bindings "")
veq_idl_bindings(bindings IDL ${tests}/classes/recorder.idl DIR ${generated} EMITTERS xh xih)
veq_idl_bindings(bindings IDL ${tests}/classes/trigger.idl DIR ${generated} EMITTERS xh xih)
add_custom_target(veqdem_test_bindings DEPENDS ${bindings})
add_dependencies(veqdem_test_bindings veqdem_bindings)
add_executable(veqdem_tests ${tests}/support.cpp ${tests}/engine_test.cpp ${tests}/classes_test.cpp
                            ${tests}/classes/recorder.cpp ${tests}/classes/trigger.cpp ${tests}/itc_test.cpp
                            ${tests}/demo_test.cpp)
target_link_libraries(veqdem_tests PRIVATE veqdem veqs wsock vequ veq veq_testalloc Threads::Threads GTest::gtest GTest::gtest_main)
target_include_directories(veqdem_tests PRIVATE ${VEQ_INCLUDE_DIR} ${CMAKE_SOURCE_DIR}/events/src ${generated})
veq_warnings(veqdem_tests)
target_compile_options(veqdem_tests PRIVATE ${generated_warnings})
target_compile_definitions(veqdem_tests PRIVATE EMDEMO="$<TARGET_FILE:emdemo>")
add_dependencies(veqdem_tests veqdem_test_bindings emdemo)
# One program; the tests that run emdemo are e2e.
veq_discover_tests(veqdem_tests E2E "E2E*" TIMEOUT 120)
