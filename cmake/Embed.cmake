# Writes INPUT as a byte array named SYMBOL into the C++ file OUTPUT. With JSON set, every line
# break is dropped with the indentation after it: JSON text never holds a raw line break inside a
# string, so the value stays the same, and the program parses a third fewer bytes at each start.
if(JSON)
  file(READ ${INPUT} text)
  string(REGEX REPLACE "\r?\n[ \t]*" "" text "${text}")
  string(HEX "${text}" content)
else()
  file(READ ${INPUT} content HEX)
endif()
string(LENGTH "${content}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${content}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
file(WRITE ${OUTPUT} "// Generated from ${INPUT}; do not edit.\n#include <cstddef>\nextern const unsigned char ${SYMBOL}[] = {\n${bytes}0x00};\nextern const std::size_t ${SYMBOL}Size = ${size};\n")
