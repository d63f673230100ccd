# Script mode: writes OUT, a C++ source that defines qel::conformance::kEmbeddedFiles, the files
# under ROOT (paths relative to ROOT's parent, slash-separated, in byte order) with their bytes.
file(GLOB_RECURSE files RELATIVE ${ROOT}/.. ${ROOT}/*)
list(SORT files)
set(body "")
set(table "")
set(i 0)
foreach(rel IN LISTS files)
  file(READ ${ROOT}/../${rel} hex HEX)
  string(LENGTH "${hex}" hexlen)
  math(EXPR size "${hexlen} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  string(APPEND body "static const char kFile${i}[] = {${bytes} 0};\n")
  string(APPEND table "    {\"${rel}\", std::string_view(kFile${i}, ${size})},\n")
  math(EXPR i "${i} + 1")
endforeach()
file(WRITE ${OUT}.tmp
"// Generated at build time from the vector files; do not edit.\n"
"#include \"conformance/embedded.h\"\n\n"
"namespace qel::conformance {\nnamespace {\n${body}}  // namespace\n\n"
"const std::vector<EmbeddedFile>& EmbeddedFiles() {\n"
"  static const std::vector<EmbeddedFile> files = {\n${table}  };\n  return files;\n}\n\n"
"}  // namespace qel::conformance\n")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
