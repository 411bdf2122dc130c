# Writes OUTPUT, a C++ source holding every file under UI_DIR as bytes, keyed by "/relative/path".
file(GLOB_RECURSE files RELATIVE ${UI_DIR} ${UI_DIR}/*)
list(SORT files)
set(body "")
foreach(name ${files})
  file(READ ${UI_DIR}/${name} hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" escaped "${hex}")
  string(APPEND body "      {\"/${name}\", std::string_view(\"${escaped}\", ${size})},\n")
endforeach()
file(WRITE ${OUTPUT}.tmp "// Generated from shell/ui by embed_assets.cmake.
#include \"shell/studio_assets.h\"

namespace ot::shell {

const std::map<std::string, std::string_view, std::less<>>& EmbeddedAssets() {
  static const std::map<std::string, std::string_view, std::less<>> assets{
${body}  };
  return assets;
}

}  // namespace ot::shell
")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
