# Lists the methods of the root classes from their generated C bindings, one
# VEQK_ROOT_METHOD(class, method) line per procedure type, for the kernel,
# which reads each method's layout from its procedure type.
# Usage: cmake -DDIR=<directory of the bindings> -DOUTPUT=<file> -P rootsigs.cmake
set(lines "")
foreach(stem veqobj veqcls veqcm)
  set(header ${DIR}/${stem}.h)
  file(STRINGS ${header} typedefs REGEX "veqTP_[A-Za-z0-9]+_[A-Za-z0-9_]+\\(")
  foreach(line ${typedefs})
    string(REGEX MATCH "veqTP_([A-Za-z0-9]+)_([A-Za-z0-9_]+)\\(" match "${line}")
    list(APPEND lines "VEQK_ROOT_METHOD(${CMAKE_MATCH_1}, ${CMAKE_MATCH_2})")
  endforeach()
endforeach()
list(REMOVE_DUPLICATES lines)
list(LENGTH lines count)
if(count EQUAL 0)
  message(FATAL_ERROR "no procedure types in the root bindings of ${DIR}")
endif()
string(JOIN "\n" text ${lines})
file(WRITE ${OUTPUT}.tmp "/* The root classes' methods, listed from their generated bindings; do not edit. */\n${text}\n")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
