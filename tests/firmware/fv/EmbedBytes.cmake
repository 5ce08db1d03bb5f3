# cmake -DINPUT=<file> -DOUTPUT=<file.inc> -P EmbedBytes.cmake
# Writes the bytes of INPUT as a C initialiser list ("0x44, 0x53, ...").
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" length)
if(length EQUAL 0)
  message(FATAL_ERROR "EmbedBytes: ${INPUT} is empty")
endif()
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1, " bytes "${hex}")
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f], ){16})" "\\1\n" bytes "${bytes}")
file(WRITE ${OUTPUT}.tmp "${bytes}\n")
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
