#include "base/jsonschema/derive.h"

#include "base/printfmt/printfmt.h"
#include "base/text/split.h"

namespace ot::jsonschema::internal {

namespace {

bool IsWordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

// A description of the older "key=value" annotation form would be shown to models as its
// literal text; refusing it keeps such a slip out of every schema.
Status CheckDescription(std::string_view key, std::string_view description) {
  if (description.empty()) return Error::New(printfmt::Sprintf("field %s has an empty description", key));
  size_t word = 0;
  while (word < description.size() && IsWordChar(description[word])) ++word;
  if (word > 0 && word < description.size() && description[word] == '=') {
    return Error::New(
        printfmt::Sprintf("field %s has description %q; want a description, not key=value", key, description));
  }
  return {};
}

Result<std::vector<std::string>> SplitEnum(std::string_view key, std::string_view values, bool text) {
  if (!text || values.empty()) {
    return Fail(printfmt::Sprintf("field %s has enum tag %q; want values on a string", key, values));
  }
  std::vector<std::string> out;
  for (std::string_view value : text::Split(values, ',')) out.emplace_back(value);
  return out;
}

Error HoldsItself(std::string_view record) {
  return Error::New(printfmt::Sprintf("record %s holds itself; a schema cannot be derived for it", record));
}

}  // namespace ot::jsonschema::internal
