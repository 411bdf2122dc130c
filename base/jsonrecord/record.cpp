#include "base/jsonrecord/record.h"

#include "base/gofmt/gofmt.h"
#include "base/text/base64.h"

namespace ot::jsonrecord::internal {

Status AppendString(std::string_view text, std::string& out) {
  OT_ASSIGN_OR_RETURN(std::string encoded, gojson::Encode(gojson::Value{std::string(text)}));
  out += encoded;
  return {};
}

Status AppendFloat(double value, std::string& out) {
  OT_ASSIGN_OR_RETURN(std::string encoded, gojson::Encode(gojson::Value{value}));
  out += encoded;
  return {};
}

Status AppendAny(const gojson::Value& value, std::string& out) {
  OT_ASSIGN_OR_RETURN(std::string encoded, gojson::Encode(value));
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
gojson::Value AnyFromParsed(gojson::Value value) {
  struct Converter {
    void operator()(gojson::Value& v) const {
      if (const auto* i = std::get_if<int64_t>(&v.V)) {
        v.V = static_cast<double>(*i);
      } else if (auto* array = std::get_if<gojson::Value::Array>(&v.V)) {
        for (gojson::Value& item : *array) (*this)(item);
      } else if (auto* object = std::get_if<gojson::Value::Object>(&v.V)) {
        for (auto& [key, item] : *object) (*this)(item);
      }
    }
  };
  Converter{}(value);
  return value;
}

Result<std::string> Reencode(const gojson::Value& value) { return gojson::Encode(value, gojson::HTML::kKeep); }

Error TypeError(const gojson::Value& value, std::string_view path, std::string_view type) {
  std::string what(KindName(value));
  if (const auto* i = std::get_if<int64_t>(&value.V)) {
    what += " " + std::to_string(*i);
  } else if (const auto* d = std::get_if<double>(&value.V)) {
    what += " " + gofmt::FormatG(*d);
  }
  if (path.empty()) {
    return Error::New(gofmt::Sprintf("json: cannot unmarshal %s into Go value of type %s", what, type));
  }
  return Error::New(gofmt::Sprintf("json: cannot unmarshal %s into Go struct field %s of type %s", what, path, type));
}

Error Base64Error(std::string_view path) {
  return Error::New(gofmt::Sprintf("json: illegal base64 data in Go struct field %s", path));
}

const gojson::Value* FindMember(const gojson::Value::Object& object, std::string_view key) {
  if (auto it = object.find(std::string(key)); it != object.end()) return &it->second;
  const auto fold = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  for (const auto& [name, value] : object) {
    if (name.size() != key.size()) continue;
    bool same = true;
    for (size_t i = 0; i < name.size() && same; ++i) same = fold(name[i]) == fold(key[i]);
    if (same) return &value;
  }
  return nullptr;
}

}  // namespace ot::jsonrecord::internal
