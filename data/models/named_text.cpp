/*
 * Holds the conversions shared by the named text types, whose template methods hand over their
 * string and the tag's word. No vocabulary is checked, so unknown words pass through.
 */
#include "data/models/named_text.h"

#include "base/printfmt/printfmt.h"
#include "base/jsonrecord/record.h"

namespace ot::models::named_text_internal {

Status scanText(std::string_view type_word, const ColumnValue& source, std::string& destination) {
  if (const auto* s = std::get_if<std::string>(&source)) {
    destination = *s;
  } else if (const auto* b = std::get_if<ColumnBytes>(&source)) {
    destination = b->data;
  } else {
    // A null or numeric column ends here, with the destination untouched.
    return Fail(
        printfmt::Sprintf("scanning %s from %T", type_word, printfmt::Arg::Named(std::string(), ColumnTypeName(source))));
  }
  return {};
}

Result<std::string> marshalText(const std::string& text) { return jsonrecord::Marshal(text); }

Status unmarshalText(std::string_view json, std::string& destination) {
  return jsonrecord::Unmarshal(json, destination);
}

}  // namespace ot::models::named_text_internal
