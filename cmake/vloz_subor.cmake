# Writes a C++ source that holds the file VSTUP as a byte array behind one function:
#   cmake -DVSTUP=file -DVYSTUP=out.cpp -DPRIESTOR=namespace -DFUNKCIA=Name -P vloz_subor.cmake
# defines `std::string_view PRIESTOR::FUNKCIA()` returning exactly the file's bytes.
file(READ ${VSTUP} hex HEX)
string(LENGTH "${hex}" dlzka)
math(EXPR bajty "${dlzka} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," telo "${hex}")
string(REGEX REPLACE "(('\\\\x[0-9a-f][0-9a-f]',){16})" "\\1\n" telo "${telo}")
get_filename_component(meno ${VSTUP} NAME)
file(WRITE ${VYSTUP}.novy
"// Generated from ${meno} at build time; do not edit.\n"
"#include <string_view>\n\n"
"namespace ${PRIESTOR} {\n"
"namespace {\n"
"constexpr char obsah[] = {\n${telo}'\\0'};\n"
"}  // namespace\n\n"
"std::string_view ${FUNKCIA}() { return std::string_view(obsah, ${bajty}); }\n\n"
"}  // namespace ${PRIESTOR}\n")
file(COPY_FILE ${VYSTUP}.novy ${VYSTUP} ONLY_IF_DIFFERENT)
file(REMOVE ${VYSTUP}.novy)
