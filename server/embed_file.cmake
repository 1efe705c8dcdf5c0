# Writes INPUT's bytes as a C++ array (lumvane::qr_script_bytes) into OUTPUT.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}" "#include <cstddef>\nnamespace lumvane {\nextern const unsigned char qr_script_bytes[];\nextern const std::size_t qr_script_size;\nconst unsigned char qr_script_bytes[] = {\n${bytes}\n};\nconst std::size_t qr_script_size = ${size};\n}\n")
