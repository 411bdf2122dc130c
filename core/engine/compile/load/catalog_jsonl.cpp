#include "core/engine/compile/load/catalog_jsonl.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <system_error>

#include "base/printfmt/printfmt.h"
#include "base/text/utf8.h"

namespace ot::load {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Deepest nesting of arrays and objects read. The reader recurses once per level, so the limit
// keeps a hostile file from exhausting the stack; real catalog entries are nearly flat.
constexpr int kMaxDepth = 1000;

// Where decoding failed and why.
struct SyntaxError {
  size_t offset = 0;
  std::string message;
};

// A character as decoder messages quote it: 'x', '\'', '"', '\n', '\xff'.
std::string QuoteChar(char c) {
  if (c == '\'') return "'\\''";
  if (c == '"') return "'\"'";
  const std::string quoted = printfmt::Quote(std::string_view(&c, 1));
  return "'" + quoted.substr(1, quoted.size() - 2) + "'";
}

void AppendUTF8(uint32_t cp, std::string& out) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// A strict JSON reader over one input, value after value. Numbers are kept as their text until
// the caller decides what they become.
class Reader {
 public:
  explicit Reader(std::string_view in) : in_(in) {}

  // Skips white space; false at the end of the input.
  bool MoreValues() {
    SkipSpace();
    return pos_ < in_.size();
  }
  size_t pos() const { return pos_; }
  // Whether the value at the current position is a number.
  bool AtNumber() const { return pos_ < in_.size() && (in_[pos_] == '-' || (in_[pos_] >= '0' && in_[pos_] <= '9')); }
  const SyntaxError& error() const { return error_; }

  // Reads one value at the current position. Numbers that are members of the outermost object
  // go through NumberToScalar; all others stay texts.
  bool Value(model::JSONValue& out, int depth) {
    if (pos_ >= in_.size()) return EndOfInput();
    const char c = in_[pos_];
    switch (c) {
      case '{':
        return Object(out, depth + 1);
      case '[':
        return Array(out, depth + 1);
      case '"': {
        std::string text;
        if (!String(text)) return false;
        out = model::JSONValue{std::move(text)};
        return true;
      }
      case 't':
        out = model::JSONValue{true};
        return Literal("true");
      case 'f':
        out = model::JSONValue{false};
        return Literal("false");
      case 'n':
        out = model::JSONValue{};
        return Literal("null");
      default:
        break;
    }
    if (c == '-' || (c >= '0' && c <= '9')) {
      std::string_view text;
      if (!Number(text)) return false;
      out = depth == 1 ? NumberToScalar(text) : model::JSONValue{std::string(text)};
      return true;
    }
    return Fail("looking for beginning of value");
  }

 private:
  void SkipSpace() {
    while (pos_ < in_.size() && (in_[pos_] == ' ' || in_[pos_] == '\t' || in_[pos_] == '\n' || in_[pos_] == '\r')) {
      ++pos_;
    }
  }

  bool EndOfInput() {
    error_ = {in_.size(), "unexpected end of JSON input"};
    return false;
  }
  // "invalid character <c> <where>" at the current byte.
  bool Fail(std::string_view where) {
    if (pos_ >= in_.size()) return EndOfInput();
    error_ = {pos_, "invalid character " + QuoteChar(in_[pos_]) + " " + std::string(where)};
    return false;
  }

  bool Object(model::JSONValue& out, int depth) {
    if (depth > kMaxDepth) return TooDeep();
    ++pos_;  // '{'
    model::JSONValue::Object members;
    SkipSpace();
    if (pos_ < in_.size() && in_[pos_] == '}') {
      ++pos_;
      out = model::JSONValue{std::move(members)};
      return true;
    }
    while (true) {
      if (pos_ >= in_.size() || in_[pos_] != '"') return Fail("looking for beginning of object key string");
      std::string key;
      if (!String(key)) return false;
      SkipSpace();
      if (pos_ >= in_.size() || in_[pos_] != ':') return Fail("after object key");
      ++pos_;
      SkipSpace();
      model::JSONValue member;
      if (!Value(member, depth)) return false;
      members.insert_or_assign(std::move(key), std::move(member));
      SkipSpace();
      if (pos_ < in_.size() && in_[pos_] == ',') {
        ++pos_;
        SkipSpace();
        continue;
      }
      if (pos_ < in_.size() && in_[pos_] == '}') {
        ++pos_;
        out = model::JSONValue{std::move(members)};
        return true;
      }
      return Fail("after object key:value pair");
    }
  }

  bool Array(model::JSONValue& out, int depth) {
    if (depth > kMaxDepth) return TooDeep();
    ++pos_;  // '['
    model::JSONValue::Array items;
    SkipSpace();
    if (pos_ < in_.size() && in_[pos_] == ']') {
      ++pos_;
      out = model::JSONValue{std::move(items)};
      return true;
    }
    while (true) {
      model::JSONValue item;
      if (!Value(item, depth)) return false;
      items.push_back(std::move(item));
      SkipSpace();
      if (pos_ < in_.size() && in_[pos_] == ',') {
        ++pos_;
        SkipSpace();
        continue;
      }
      if (pos_ < in_.size() && in_[pos_] == ']') {
        ++pos_;
        out = model::JSONValue{std::move(items)};
        return true;
      }
      return Fail("after array element");
    }
  }

  bool TooDeep() {
    error_ = {pos_, printfmt::Sprintf("exceeded max depth of %d", kMaxDepth)};
    return false;
  }

  bool Literal(std::string_view word) {
    for (size_t i = 0; i < word.size(); ++i, ++pos_) {
      if (pos_ >= in_.size()) return EndOfInput();
      if (in_[pos_] != word[i]) {
        return Fail(printfmt::Sprintf("in literal %s (expecting %s)", word, QuoteChar(word[i])));
      }
    }
    return true;
  }

  bool Digits() {
    const size_t start = pos_;
    while (pos_ < in_.size() && in_[pos_] >= '0' && in_[pos_] <= '9') ++pos_;
    return pos_ > start;
  }

  // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
  bool Number(std::string_view& text) {
    const size_t start = pos_;
    if (in_[pos_] == '-') ++pos_;
    if (pos_ >= in_.size()) return EndOfInput();
    if (in_[pos_] == '0') {
      ++pos_;
    } else if (!Digits()) {
      return Fail("in numeric literal");
    }
    if (pos_ < in_.size() && in_[pos_] == '.') {
      ++pos_;
      if (!Digits()) return Fail("after decimal point in numeric literal");
    }
    if (pos_ < in_.size() && (in_[pos_] == 'e' || in_[pos_] == 'E')) {
      ++pos_;
      if (pos_ < in_.size() && (in_[pos_] == '+' || in_[pos_] == '-')) ++pos_;
      if (!Digits()) return Fail("in exponent of numeric literal");
    }
    text = in_.substr(start, pos_ - start);
    return true;
  }

  // Four hex digits after "\u"; false (with the error set) when they are not.
  bool Hex4(uint32_t& cp) {
    cp = 0;
    for (int i = 0; i < 4; ++i, ++pos_) {
      if (pos_ >= in_.size()) return EndOfInput();
      const char c = in_[pos_];
      uint32_t digit = 0;
      if (c >= '0' && c <= '9') {
        digit = static_cast<uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        digit = static_cast<uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        digit = static_cast<uint32_t>(c - 'A' + 10);
      } else {
        return Fail("in \\u hexadecimal character escape");
      }
      cp = cp * 16 + digit;
    }
    return true;
  }

  // After "\u" and a high surrogate: the low surrogate of "\uDC00".."\uDFFF" when one follows
  // (it is then consumed), else nothing.
  std::optional<uint32_t> LowSurrogate() {
    if (pos_ + 6 > in_.size() || in_[pos_] != '\\' || in_[pos_ + 1] != 'u') return std::nullopt;
    const size_t saved = pos_;
    pos_ += 2;
    uint32_t low = 0;
    if (Hex4(low) && low >= 0xDC00 && low <= 0xDFFF) return low;
    pos_ = saved;
    error_ = {};
    return std::nullopt;
  }

  bool Escape(std::string& out) {
    ++pos_;  // '\\'
    if (pos_ >= in_.size()) return EndOfInput();
    const char c = in_[pos_];
    switch (c) {
      case '"':
        out.push_back('"');
        break;
      case '\\':
        out.push_back('\\');
        break;
      case '/':
        out.push_back('/');
        break;
      case 'b':
        out.push_back('\b');
        break;
      case 'f':
        out.push_back('\f');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'u': {
        ++pos_;
        uint32_t cp = 0;
        if (!Hex4(cp)) return false;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          std::optional<uint32_t> low = LowSurrogate();
          cp = low ? 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00) : 0xFFFD;
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
          cp = 0xFFFD;  // a lone low surrogate
        }
        AppendUTF8(cp, out);
        return true;
      }
      default:
        return Fail("in string escape code");
    }
    ++pos_;
    return true;
  }

  bool String(std::string& out) {
    ++pos_;  // '"'
    std::string raw;
    while (true) {
      if (pos_ >= in_.size()) return EndOfInput();
      const char c = in_[pos_];
      if (c == '"') {
        ++pos_;
        out = text::ToValidUTF8(raw);
        return true;
      }
      if (c == '\\') {
        if (!Escape(raw)) return false;
        continue;
      }
      if (static_cast<unsigned char>(c) < 0x20) return Fail("in string literal");
      raw.push_back(c);
      ++pos_;
    }
  }

  std::string_view in_;
  size_t pos_ = 0;
  SyntaxError error_;
};

// The line of an offset, counted from where the last call left off, so that reading a whole
// file counts its line ends once. A line ends at "\n", "\r\n" or a lone "\r". Offsets must not
// decrease from call to call.
class LineCounter {
 public:
  explicit LineCounter(std::string_view bytes) : bytes_(bytes) {}

  int At(size_t offset) {
    for (; counted_ < offset && counted_ < bytes_.size(); ++counted_) {
      const char c = bytes_[counted_];
      if (c == '\n' || (c == '\r' && (counted_ + 1 == bytes_.size() || bytes_[counted_ + 1] != '\n'))) ++line_;
    }
    return line_;
  }

 private:
  std::string_view bytes_;
  size_t counted_ = 0;
  int line_ = 1;
};

std::string_view KindName(const model::JSONValue& value) {
  switch (value.V.index()) {
    case 1:
      return "a boolean";
    case 2:
    case 3:
      return "a number";
    case 4:
      return "a string";
    case 5:
      return "an array";
    default:
      return "an object";
  }
}

// Whether a number whose text is out of the float range is so small that it reads as zero
// (rather than so large that it reads as infinity): the power of ten of its first non-zero
// digit, exponent included, is negative.
bool RoundsToZero(std::string_view text) {
  const size_t e = text.find_first_of("eE");
  std::string_view mantissa = text.substr(0, e);
  if (!mantissa.empty() && mantissa.front() == '-') mantissa.remove_prefix(1);
  const size_t point = std::min(mantissa.find('.'), mantissa.size());
  int64_t lead = 0;
  bool found = false;
  for (size_t i = 0; i < mantissa.size() && !found; ++i) {
    if (mantissa[i] < '1' || mantissa[i] > '9') continue;
    lead = i < point ? static_cast<int64_t>(point - i - 1) : -static_cast<int64_t>(i - point);
    found = true;
  }
  int64_t exponent = 0;
  if (e != std::string_view::npos) {
    std::string_view digits = text.substr(e + 1);
    const bool negative = !digits.empty() && digits.front() == '-';
    if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) digits.remove_prefix(1);
    for (char c : digits) exponent = std::min<int64_t>(exponent * 10 + (c - '0'), int64_t{1} << 40);
    if (negative) exponent = -exponent;
  }
  return lead + exponent < 0;
}

}  // namespace

model::JSONValue NumberToScalar(std::string_view text) {
  const char* first = text.data();
  const char* last = text.data() + text.size();
  int64_t i = 0;
  if (auto [ptr, ec] = std::from_chars(first, last, i); ec == std::errc() && ptr == last) return model::JSONValue{i};
  double f = 0;
  auto [ptr, ec] = std::from_chars(first, last, f);
  if (ptr == last && ec == std::errc()) return model::JSONValue{f};
  if (ptr == last && ec == std::errc::result_out_of_range && RoundsToZero(text)) {
    return model::JSONValue{text.starts_with('-') ? -0.0 : 0.0};
  }
  return model::JSONValue{std::string(text)};
}

Status ReadJSONLCatalog(std::string_view bytes, const std::function<void(model::JSONValue::Object&&)>& take) {
  if (bytes.starts_with(kByteOrderMark)) bytes.remove_prefix(kByteOrderMark.size());
  Reader reader(bytes);
  LineCounter lines(bytes);
  while (reader.MoreValues()) {
    const bool number = reader.AtNumber();
    model::JSONValue value;
    if (!reader.Value(value, 0)) {
      const SyntaxError& err = reader.error();
      return Fail(printfmt::Errorf("line %d: %w", lines.At(err.offset), Error::New(err.message)));
    }
    const int line = lines.At(reader.pos());
    if (std::holds_alternative<std::monostate>(value.V)) {
      return Fail(printfmt::Errorf("line %d: value is null, expected a JSON object", line));
    }
    auto* object = std::get_if<model::JSONValue::Object>(&value.V);
    if (object == nullptr) {
      // A number outside an object is kept as its text, so its kind is told by how it began.
      const std::string message =
          printfmt::Sprintf("value is %s, expected a JSON object", number ? "a number" : KindName(value));
      return Fail(printfmt::Errorf("line %d: %w", line, Error::New(message)));
    }
    take(std::move(*object));
  }
  return {};
}

Result<std::vector<model::JSONValue::Object>> ParseJSONLCatalog(std::string_view bytes) {
  std::vector<model::JSONValue::Object> entries;
  Status read = ReadJSONLCatalog(bytes, [&](model::JSONValue::Object&& entry) { entries.push_back(std::move(entry)); });
  if (!read.ok()) return Fail(read.error());
  return entries;
}

}  // namespace ot::load
