file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR byte_count "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
file(WRITE ${OUT_DIR}/${SYMBOL}.h
"#pragma once\n#include <span>\nnamespace vellumary::embedded {\nextern const std::span<const unsigned char> ${SYMBOL};\n}\n")
file(WRITE ${OUT_DIR}/${SYMBOL}.cpp
"#include \"embedded/${SYMBOL}.h\"\nnamespace vellumary::embedded {\nnamespace { const unsigned char data[${byte_count} + 1] = {\n${bytes}0}; }\nconst std::span<const unsigned char> ${SYMBOL}{data, ${byte_count}};\n}\n")
