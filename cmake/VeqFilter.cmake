# What a GoogleTest filter selects, for the build scripts that sort tests.

# A test filter's patterns as one anchored regular expression.
function(veq_filter_regex var patterns)
  if(patterns STREQUAL "")
    set(patterns "*")
  endif()
  string(REPLACE ":" ";" patterns "${patterns}")
  set(alternatives "")
  foreach(p IN LISTS patterns)
    string(REGEX REPLACE "([][.+^$(){}|\\\\])" "\\\\\\1" p "${p}")
    string(REPLACE "*" ".*" p "${p}")
    string(REPLACE "?" "." p "${p}")
    list(APPEND alternatives "${p}")
  endforeach()
  string(JOIN "|" alternatives ${alternatives})
  set(${var} "^(${alternatives})$" PARENT_SCOPE)
endfunction()

# The suites whose names end in this word hold the tests that start threads
# (a typed suite's instances add "/N"): those tests run under
# ThreadSanitizer, each in a process of its own, and a test elsewhere that
# starts a thread fails (testsupport/threadcheck.cpp).
set(VEQ_THREADED_MARK Threads)
set(VEQ_THREADED_SUITE "${VEQ_THREADED_MARK}(/[0-9]+)?$")
