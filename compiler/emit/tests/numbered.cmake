# Writes a copy of the message source whose texts start with "#<number> ",
# so that tests can tell messages by number.
file(STRINGS ${SOURCE} lines)
set(out "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^([0-9]+) \"" "\\1 \"#\\1 " line "${line}")
  string(APPEND out "${line}\n")
endforeach()
file(WRITE ${TARGET} "${out}")
