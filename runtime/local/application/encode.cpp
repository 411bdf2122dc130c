#include "runtime/local/application/encode.h"

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "base/jsonrecord/parse.h"
#include "base/text/number.h"
#include "base/text/utf8.h"

namespace ot::application {
namespace {

// The largest integer a double holds together with every integer below it: 2^53 − 1.
constexpr int64_t kMaxSafeInteger = 9007199254740991;

// A JSON value whose numbers keep their literal text (canonjson's value would turn them into
// 64-bit integers or doubles, and 18446744073709551615 or 1.50 would not come back as written).
struct Generic {
  enum class Kind { kNull, kTrue, kFalse, kNumber, kText, kArray, kObject };
  Kind kind = Kind::kNull;
  std::string text{};  // the literal of a number, the value of a text
  std::vector<Generic> items{};
  std::map<std::string, Generic> members{};  // in ascending byte order of key, as the line wants
};

// Turns an integer literal outside the range a double holds exactly into a text.
void SafeNumbers(Generic& value) {
  switch (value.kind) {
    case Generic::Kind::kNumber: {
      // A fraction, an exponent or digits beyond 64 signed bits fail to parse and stay numbers.
      const auto parsed = text::ParseInt64(value.text);
      if (parsed && (*parsed > kMaxSafeInteger || *parsed < -kMaxSafeInteger)) value.kind = Generic::Kind::kText;
      return;
    }
    case Generic::Kind::kArray:
      for (Generic& item : value.items) SafeNumbers(item);
      return;
    case Generic::Kind::kObject:
      for (auto& [key, member] : value.members) SafeNumbers(member);
      return;
    case Generic::Kind::kNull:
    case Generic::Kind::kTrue:
    case Generic::Kind::kFalse:
    case Generic::Kind::kText:
      return;
  }
}

void Write(const Generic& value, std::string& out) {
  switch (value.kind) {
    case Generic::Kind::kNull:
      out += "null";
      return;
    case Generic::Kind::kTrue:
      out += "true";
      return;
    case Generic::Kind::kFalse:
      out += "false";
      return;
    case Generic::Kind::kNumber:
      out += value.text;
      return;
    case Generic::Kind::kText:
      canonjson::AppendString(out, value.text);
      return;
    case Generic::Kind::kArray:
      out.push_back('[');
      for (size_t i = 0; i < value.items.size(); ++i) {
        if (i > 0) out.push_back(',');
        Write(value.items[i], out);
      }
      out.push_back(']');
      return;
    case Generic::Kind::kObject: {
      out.push_back('{');
      bool first = true;
      for (const auto& [key, member] : value.members) {
        if (!first) out.push_back(',');
        first = false;
        canonjson::AppendString(out, key);
        out.push_back(':');
        Write(member, out);
      }
      out.push_back('}');
      return;
    }
  }
}

using Json = nlohmann::json;

// Builds the generic value from the parser's events; nlohmann hands floats over with their
// literal, and an integer's decimal form is its literal.
class Builder : public nlohmann::json_sax<Json> {
 public:
  bool null() override { return Put(Generic{}); }
  bool boolean(bool b) override { return Put(Generic{.kind = b ? Generic::Kind::kTrue : Generic::Kind::kFalse}); }
  bool number_integer(number_integer_t v) override { return Number(std::to_string(v)); }
  bool number_unsigned(number_unsigned_t v) override { return Number(std::to_string(v)); }
  bool number_float(number_float_t, const string_t& literal) override { return Number(literal); }
  bool string(string_t& s) override { return Put(Generic{.kind = Generic::Kind::kText, .text = std::move(s)}); }
  bool binary(binary_t&) override { return Stop("json: unexpected binary value"); }
  bool start_object(std::size_t) override { return Open(Generic::Kind::kObject); }
  bool key(string_t& k) override {
    keys_.back() = std::move(k);
    return true;
  }
  bool end_object() override { return Close(); }
  bool start_array(std::size_t) override { return Open(Generic::Kind::kArray); }
  bool end_array() override { return Close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    return Stop(std::string("json: ") + ex.what());
  }

  Result<Generic> Finish(bool parsed) {
    if (!error_.empty()) return Fail(error_);
    if (!parsed || !done_) return Fail("json: unexpected end of JSON input");
    return std::move(result_);
  }

 private:
  bool Number(std::string literal) { return Put(Generic{.kind = Generic::Kind::kNumber, .text = std::move(literal)}); }
  bool Stop(std::string message) {
    if (error_.empty()) error_ = std::move(message);
    return false;
  }
  bool Open(Generic::Kind kind) {
    if (open_.size() >= jsonrecord::kMaxDepth) return Stop("json: exceeded max depth");
    open_.push_back(Generic{.kind = kind});
    keys_.emplace_back();
    return true;
  }
  bool Close() {
    Generic done = std::move(open_.back());
    open_.pop_back();
    keys_.pop_back();
    return Put(std::move(done));
  }
  bool Put(Generic value) {
    if (open_.empty()) {
      result_ = std::move(value);
      done_ = true;
      return true;
    }
    Generic& parent = open_.back();
    if (parent.kind == Generic::Kind::kArray) {
      parent.items.push_back(std::move(value));
    } else {
      parent.members[keys_.back()] = std::move(value);  // a repeated name keeps its last value
    }
    return true;
  }

  std::vector<Generic> open_;
  std::vector<std::string> keys_;
  Generic result_;
  bool done_ = false;
  std::string error_;
};

}  // namespace

Result<std::string> EncodeJSON(std::string_view json) {
  Builder builder;
  bool parsed = false;
  try {
    parsed = Json::sax_parse(json, &builder, nlohmann::detail::input_format_t::json, /*strict=*/true);
  } catch (const std::exception& ex) {
    return Fail(std::string("json: ") + ex.what());
  }
  OT_ASSIGN_OR_RETURN(Generic generic, builder.Finish(parsed));
  SafeNumbers(generic);
  std::string line;
  line.reserve(json.size() + 16);
  Write(generic, line);
  return line;
}

namespace {

// A number's literal as the line writes it: the literal of an integer read back as a 64-bit
// integer is written in its plain decimal form, as a text when a double cannot hold it exactly;
// any other literal (a fraction, an exponent, beyond 64 signed bits) stands.
void WriteNumber(std::string_view literal, std::string& out) {
  const auto parsed = text::ParseInt64(literal);
  if (!parsed) {
    out += literal;
    return;
  }
  const std::string digits = std::to_string(*parsed);
  if (*parsed > kMaxSafeInteger || *parsed < -kMaxSafeInteger) {
    canonjson::AppendString(out, digits);
  } else {
    out += digits;
  }
}

// A text as the line writes it: a byte that starts no valid UTF-8 sequence becomes U+FFFD
// itself, not its escape, as a text read back from JSON and written again would.
void WriteText(const std::string& text, std::string& out) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (static_cast<unsigned char>(text[i]) < 0x80) continue;
    if (!text::IsValidSequenceAt(text, i)) {
      canonjson::AppendString(out, text::ToValidUTF8(text));
      return;
    }
    i += text::Utf8SequenceLength(text, i) - 1;
  }
  canonjson::AppendString(out, text);
}

// The same line as EncodeJSON of canonjson::Encode's text, written straight from the value: large
// texts such as a download's Base64 are escaped once, never parsed back.
Status WriteValue(const canonjson::Value& value, std::string& out) {
  if (std::holds_alternative<std::monostate>(value.V)) {
    out += "null";
  } else if (const bool* b = std::get_if<bool>(&value.V)) {
    out += *b ? "true" : "false";
  } else if (const int64_t* i = std::get_if<int64_t>(&value.V)) {
    WriteNumber(std::to_string(*i), out);
  } else if (const double* f = std::get_if<double>(&value.V)) {
    std::string literal;
    OT_RETURN_IF_ERROR(canonjson::AppendFloat(literal, *f));
    WriteNumber(literal, out);
  } else if (const std::string* s = std::get_if<std::string>(&value.V)) {
    WriteText(*s, out);
  } else if (const auto* items = std::get_if<canonjson::Value::Array>(&value.V)) {
    out.push_back('[');
    for (size_t k = 0; k < items->size(); ++k) {
      if (k > 0) out.push_back(',');
      OT_RETURN_IF_ERROR(WriteValue((*items)[k], out));
    }
    out.push_back(']');
  } else {
    const auto& members = std::get<canonjson::Value::Object>(value.V);
    out.push_back('{');
    bool first = true;
    for (const auto& [key, member] : members) {
      if (!first) out.push_back(',');
      first = false;
      WriteText(key, out);
      out.push_back(':');
      OT_RETURN_IF_ERROR(WriteValue(member, out));
    }
    out.push_back('}');
  }
  return {};
}

}  // namespace

Result<std::string> Encode(const canonjson::Value& value) {
  std::string line;
  OT_RETURN_IF_ERROR(WriteValue(value, line));
  return line;
}

}  // namespace ot::application
