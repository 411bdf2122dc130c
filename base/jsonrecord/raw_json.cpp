/*
 * Keeps JSON as text: UnmarshalJSON stores it unchecked, and MarshalJSON has Parse check it before
 * Compact drops the white space outside strings.
 */
#include "base/jsonrecord/raw_json.h"

#include "base/jsonrecord/parse.h"

namespace ot::jsonrecord {

std::string Compact(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      out.push_back(c);
      // The escaped character is copied along with its backslash, so an escaped quote does not end
      // the string and later spaces in it survive.
      if (c == '\\' && i + 1 < text.size()) {
        out.push_back(text[++i]);
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
    if (c == '"') in_string = true;
    out.push_back(c);
  }
  return out;
}

Result<std::string> RawJSON::MarshalJSON() const {
  // Parse refuses empty text, so this case must come first.
  if (text_.empty()) return std::string("null");
  OT_RETURN_IF_ERROR(Parse(text_));
  return Compact(text_);
}

Status RawJSON::UnmarshalJSON(std::string_view json) {
  text_ = std::string(json);
  return {};
}

}  // namespace ot::jsonrecord
