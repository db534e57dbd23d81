cmake_minimum_required(VERSION 3.25)

# Script mode, run after a GoogleTest program is linked: lists its tests and
# writes the CTest file that registers them, one CTest test per suite and
# group rather than one per test. A sanitised test program spends far more
# time starting (relocations, the sanitiser's globals, the leak scan at
# exit) than most of its tests take, so a process per test would cost CI
# more than the tests themselves.
#
# Input (-D): PROGRAM, OUTPUT, WORKDIR, LIBDIR, TIMEOUT (seconds per test,
# may be empty) and GROUPS: groups joined by "@", each a test filter and
# its labels joined by "|" (labels by ","). A test belongs to the first
# group whose filter selects it. The tests of a threaded suite (see
# VeqFilter.cmake) are labelled threads as well and keep a process each:
# their threads and the engines they leave running must not reach the next
# test's start under ThreadSanitizer.

include(${CMAKE_CURRENT_LIST_DIR}/VeqFilter.cmake)

execute_process(
  COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C LIBPATH=${LIBDIR} ${PROGRAM} --gtest_list_tests
  WORKING_DIRECTORY ${WORKDIR}
  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status TIMEOUT 120)
if(NOT status EQUAL 0)
  file(REMOVE ${OUTPUT})
  message(FATAL_ERROR "${PROGRAM} --gtest_list_tests failed (${status}):\n${errors}")
endif()

string(REPLACE "@" ";" groups "${GROUPS}")
set(count 0)
foreach(group IN LISTS groups)
  string(REPLACE "|" ";" group "${group}")
  list(GET group 0 filter)
  list(GET group 1 labels)
  string(FIND "${filter}" "-" dash)
  if(dash EQUAL -1)
    veq_filter_regex(positive_${count} "${filter}")
    set(negative_${count} "")
  else()
    string(SUBSTRING "${filter}" 0 ${dash} positive)
    math(EXPR after "${dash} + 1")
    string(SUBSTRING "${filter}" ${after} -1 negative)
    veq_filter_regex(positive_${count} "${positive}")
    veq_filter_regex(negative_${count} "${negative}")
  endif()
  string(REPLACE "," ";" labels_${count} "${labels}")
  math(EXPR count "${count} + 1")
endforeach()
math(EXPR last_group "${count} - 1")

# Buckets: one per (group, suite), in the order the program lists them.
set(buckets "")
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suite "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "[ ]*#.*$" "" line "${line}")
  if(line MATCHES "^([^ ].*)\\.$")
    set(suite "${CMAKE_MATCH_1}")
    continue()
  endif()
  if(NOT line MATCHES "^  (.+)$" OR suite STREQUAL "")
    continue()
  endif()
  set(test "${CMAKE_MATCH_1}")
  if(suite MATCHES "(^|/)DISABLED_" OR test MATCHES "^DISABLED_")
    continue()
  endif()
  foreach(g RANGE ${last_group})
    if("${suite}.${test}" MATCHES "${positive_${g}}" AND
       (negative_${g} STREQUAL "" OR NOT "${suite}.${test}" MATCHES "${negative_${g}}"))
      set(labels ${labels_${g}})
      if(suite MATCHES "${VEQ_THREADED_SUITE}")
        string(MAKE_C_IDENTIFIER "${g}_${suite}.${test}" key)
        list(APPEND labels threads)
      else()
        string(MAKE_C_IDENTIFIER "${g}_${suite}" key)
      endif()
      if(NOT DEFINED tests_${key})
        list(APPEND buckets ${key})
        set(suite_${key} "${suite}")
        set(labels_of_${key} "${labels}")
        set(tests_${key} "")
        string(MAKE_C_IDENTIFIER "${suite}" suite_key)
        if(NOT DEFINED buckets_of_${suite_key})
          set(buckets_of_${suite_key} 0)
        endif()
        math(EXPR buckets_of_${suite_key} "${buckets_of_${suite_key}} + 1")
      endif()
      list(APPEND tests_${key} "${test}")
      break()
    endif()
  endforeach()
endforeach()

set(text "")
foreach(key IN LISTS buckets)
  set(suite "${suite_${key}}")
  list(LENGTH tests_${key} n)
  list(GET tests_${key} 0 first)
  string(MAKE_C_IDENTIFIER "${suite}" suite_key)
  if(buckets_of_${suite_key} EQUAL 1)
    set(name "${suite}")
    set(filter "${suite}.*")
  else()
    # A suite in several parts (a threaded suite has a part per test) is
    # named by the first test of each part.
    set(name "${suite}.${first}")
    if(n GREATER 1)
      math(EXPR more "${n} - 1")
      string(APPEND name "+${more}")
    endif()
    list(TRANSFORM tests_${key} PREPEND "${suite}.")
    string(JOIN ":" filter ${tests_${key}})
  endif()
  string(APPEND text "add_test([==[${name}]==] [==[${PROGRAM}]==] [==[--gtest_filter=${filter}]==])\n")
  string(APPEND text "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${WORKDIR}]==]"
                     " LABELS [==[${labels_of_${key}}]==] ENVIRONMENT LC_ALL=C"
                     " ENVIRONMENT_MODIFICATION [==[LIBPATH=set:${LIBDIR}]==]")
  if(NOT TIMEOUT STREQUAL "")
    math(EXPR limit "${TIMEOUT} * ${n}")
    string(APPEND text " TIMEOUT ${limit}")
  endif()
  # A skipped test marks its CTest test skipped only when it is alone in
  # it: a suite's other tests must still fail it.
  if(n EQUAL 1)
    string(APPEND text " SKIP_REGULAR_EXPRESSION [==[\\[  SKIPPED \\]]==]")
  endif()
  string(APPEND text ")\n")
endforeach()
file(WRITE ${OUTPUT}.new "${text}")
file(RENAME ${OUTPUT}.new ${OUTPUT})
