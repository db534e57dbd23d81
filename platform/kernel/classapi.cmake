# Cuts the class API (the section guarded by <CLASS>_API: types, class data,
# procedure typedefs) out of a generated C++ binding into its own header,
# which a binding that needs the API before the class itself includes.
# Usage: cmake -DBINDING=<file.xh> -DCLASS=<name> -DOUTPUT=<file> -P classapi.cmake
file(READ ${BINDING} text)
string(FIND "${text}" "\n#ifndef ${CLASS}_API\n" begin)
string(FIND "${text}" "\n#endif /* ${CLASS}_API */\n" end)
if(begin EQUAL -1 OR end EQUAL -1 OR end LESS begin)
  message(FATAL_ERROR "${BINDING} has no ${CLASS}_API section")
endif()
string(LENGTH "\n#endif /* ${CLASS}_API */\n" tail)
math(EXPR length "${end} + ${tail} - ${begin}")
string(SUBSTRING "${text}" ${begin} ${length} api)
get_filename_component(from ${BINDING} NAME)
file(WRITE ${OUTPUT}.tmp "/*\n * The class API of ${CLASS}, cut out of its generated C++ binding ${from}\n"
                         " * when the build generated it; do not edit.\n */\n${api}")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
