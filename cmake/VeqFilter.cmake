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
