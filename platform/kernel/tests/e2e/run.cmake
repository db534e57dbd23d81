# Runs an end-to-end program and compares what it prints with the expected
# text; it must exit with 0 and write nothing on standard error.
# Usage: cmake -DPROGRAM=<file> -DEXPECTED=<file> [-DARGS=<list>] -P run.cmake
execute_process(COMMAND ${PROGRAM} ${ARGS}
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
file(READ ${EXPECTED} expected)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} ended with ${rc}\n--- output\n${out}--- errors\n${err}")
endif()
if(NOT err STREQUAL "")
  message(FATAL_ERROR "${PROGRAM} wrote on standard error:\n${err}")
endif()
if(NOT out STREQUAL expected)
  message(FATAL_ERROR "${PROGRAM}: output differs\n--- expected\n${expected}--- printed\n${out}")
endif()
