# Writes a C++ source that holds the file VSTUP as a byte array: cmake -DVSTUP=… -DVYSTUP=… -P
file(READ ${VSTUP} hex HEX)
string(LENGTH "${hex}" dlzka)
math(EXPR bajty "${dlzka} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," telo "${hex}")
string(REGEX REPLACE "(('\\\\x[0-9a-f][0-9a-f]',){16})" "\\1\n" telo "${telo}")
file(WRITE ${VYSTUP}.novy
"// Generated from schema.sql at build time; do not edit.\n"
"#include <string_view>\n\n"
"namespace zvpsrv {\n"
"namespace {\n"
"constexpr char skript[] = {\n${telo}'\\0'};\n"
"}  // namespace\n\n"
"std::string_view SchemaSkript() { return std::string_view(skript, ${bajty}); }\n\n"
"}  // namespace zvpsrv\n")
file(COPY_FILE ${VYSTUP}.novy ${VYSTUP} ONLY_IF_DIFFERENT)
file(REMOVE ${VYSTUP}.novy)
