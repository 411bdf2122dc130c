/*
 * Supplies the non-template leaves behind the codec templates of record.h. On writing, the Append
 * helpers add encoded text to the caller's output string; on reading, FindMember picks the value
 * for a field and the error builders word what went wrong. Text, floats and free-form values all
 * pass through canonjson, so escaping and number format are decided in one place.
 */
#include "base/jsonrecord/record.h"

#include "base/printfmt/printfmt.h"
#include "base/text/base64.h"

namespace ot::jsonrecord {

std::string Described(const canonjson::Value& value) {
  // The case numbers are positions in the variant and must follow the order of its alternatives.
  // An integer literal and a float are separate cases: 1e2 arrives as a double and reads "the
  // number 100".
  switch (value.V.index()) {
    case 0:
      return "null";
    case 1:
      return std::get<bool>(value.V) ? "true" : "false";
    case 2:
      return "the number " + std::to_string(std::get<int64_t>(value.V));
    case 3:
      return "the number " + printfmt::FormatG(std::get<double>(value.V));
    case 4:
      return "a string";
    case 5:
      return "a list";
    case 6:
      return "an object";
  }
  return "a value";
}

Error WantError(std::string_view member, std::string_view wanted, std::string_view got) {
  std::string text = member.empty() ? std::string() : std::string(member) + ": ";
  text += "want " + std::string(wanted);
  if (!got.empty()) text += ", got " + std::string(got);
  return Error::New(text);
}

}  // namespace ot::jsonrecord

namespace ot::jsonrecord::internal {

Status AppendString(std::string_view text, std::string& out) {
  // Encoding goes to a separate string first, so a failure returns before out is touched.
  OT_ASSIGN_OR_RETURN(std::string encoded, canonjson::Encode(canonjson::Value{std::string(text)}));
  out += encoded;
  return {};
}

Status AppendFloat(double value, std::string& out) {
  // An infinity fails here, and the encoder's error goes up as it is, without the member's path.
  OT_ASSIGN_OR_RETURN(std::string encoded, canonjson::Encode(canonjson::Value{value}));
  out += encoded;
  return {};
}

Status AppendAny(const canonjson::Value& value, std::string& out) {
  OT_ASSIGN_OR_RETURN(std::string encoded, canonjson::Encode(value));
  out += encoded;
  return {};
}

void AppendBase64(std::string_view bytes, std::string& out) {
  out.push_back('"');
  out += text::Base64Encode(bytes);  // the alphabet and padding need no JSON escapes
  out.push_back('"');
}

std::optional<std::string> DecodeBase64(std::string_view text) { return text::Base64Decode(text); }

// Go's `any` holds every JSON number as a float64; holding them so here keeps a value read and
// written again the same as Go writes it (integers beyond 2^53 round as they do there).
canonjson::Value AnyFromParsed(canonjson::Value value) {
  // Changes the tree in place, which is the by-value parameter, so the caller's parsed value keeps
  // its integers. It calls itself on list items and object members, so in [1,{"a":2}] both numbers
  // become doubles.
  struct Converter {
    void operator()(canonjson::Value& v) const {
      if (const auto* i = std::get_if<int64_t>(&v.V)) {
        v.V = static_cast<double>(*i);
      } else if (auto* array = std::get_if<canonjson::Value::Array>(&v.V)) {
        for (canonjson::Value& item : *array) (*this)(item);
      } else if (auto* object = std::get_if<canonjson::Value::Object>(&v.V)) {
        for (auto& [key, item] : *object) (*this)(item);
      }
    }
  };
  Converter{}(value);
  return value;
}

// Gives a member's own UnmarshalJSON the text it expects, since by then only the parsed value is
// at hand.
Result<std::string> Reencode(const canonjson::Value& value) { return canonjson::Encode(value, canonjson::HTML::kKeep); }

Error TypeError(const canonjson::Value& value, std::string_view path, std::string_view wanted) {
  return WantError(path, wanted, Described(value));
}

Error Base64Error(std::string_view path) { return WantError(path, "Base64 text"); }

Error UnknownFieldError(std::string_view key) { return Error::New(printfmt::Sprintf("json: unknown field %q", key)); }

// The result points into the object, so it is valid only while the object lives unchanged; nullptr
// means the key is absent, which differs from a member holding null.
const canonjson::Value* FindMember(const canonjson::Value::Object& object, std::string_view key, Members members) {
  // The exact key goes first: with both "name" and "NAME" present, "name" wins whatever their
  // order.
  if (auto it = object.find(std::string(key)); it != object.end()) return &it->second;
  if (members == Members::kStrict) return nullptr;
  const auto fold = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  // Without an exact match, the first folded match in the object's iteration order is taken.
  for (const auto& [name, value] : object) {
    // Folding changes single ASCII letters and keeps the length, so keys of unequal length cannot
    // match. Other bytes must be equal as they stand.
    if (name.size() != key.size()) continue;
    bool same = true;
    for (size_t i = 0; i < name.size() && same; ++i) same = fold(name[i]) == fold(key[i]);
    if (same) return &value;
  }
  return nullptr;
}

}  // namespace ot::jsonrecord::internal
