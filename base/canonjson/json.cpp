/*
 * Serialises a value tree to compact JSON, appending to one output string as it walks. Write picks
 * the form for each alternative of the value and recurses through arrays itself and through
 * objects by way of AppendObject. The only failure raised here is a float that is not finite, and
 * it stops the walk.
 */
#include "base/canonjson/json.h"

#include <charconv>
#include <cmath>

#include "base/printfmt/printfmt.h"
#include "base/text/utf8.h"

namespace ot::canonjson {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// An ASCII character written without escaping: printable, not a quote or backslash, and not
// one of < > & when HTML escaping is on.
bool StandsAsIs(unsigned char c, HTML html) {
  // Bytes from 0x80 up are held back because they must be checked as UTF-8 sequences first.
  if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') return false;
  return html != HTML::kEscape || (c != '<' && c != '>' && c != '&');
}

void WriteString(std::string_view text, std::string& out, HTML html) {
  out.push_back('"');
  size_t i = 0;
  while (i < text.size()) {
    // Characters that stand as they are go out as one run rather than one by one.
    const size_t run_start = i;
    while (i < text.size() && StandsAsIs(static_cast<unsigned char>(text[i]), html)) ++i;
    if (i > run_start) out.append(text, run_start, i - run_start);
    if (i == text.size()) break;
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        default:
          if (c < 0x20 || (html == HTML::kEscape && (c == '<' || c == '>' || c == '&'))) {
            out += "\\u00";
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
          } else {
            out.push_back(static_cast<char>(c));
          }
      }
      ++i;
      continue;
    }
    if (!text::IsValidSequenceAt(text, i)) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    const size_t n = text::Utf8SequenceLength(text, i);
    const std::string_view seq = text.substr(i, n);
    // U+2028 and U+2029 are legal in JSON strings, but older JavaScript treats them as line ends
    // inside string literals. They are escaped whatever the HTML setting.
    if (seq == "\xE2\x80\xA8") {
      out += "\\u2028";
    } else if (seq == "\xE2\x80\xA9") {
      out += "\\u2029";
    } else {
      out += seq;
    }
    i += n;
  }
  out.push_back('"');
}

Status WriteFloat(double f, std::string& out) {
  // JSON has no notation for NaN or infinity. The check comes before anything is appended, so a
  // failure here adds nothing to the output.
  if (!std::isfinite(f)) return Fail(printfmt::Errorf("json: unsupported value: %s", printfmt::FormatG(f)));
  const double mag = std::fabs(f);
  // Zero is excluded by name, or it would count as smaller than 1e-6. The bounds make 0.000001 and
  // 100000000000000000000 print in fixed form, but 1e21 as 1e+21. Without a precision,
  // std::to_chars writes the shortest digits that read back as the same double.
  const bool exponent = mag != 0 && (mag < 1e-6 || mag >= 1e21);
  char buf[64];
  auto res =
      std::to_chars(buf, buf + sizeof buf, f, exponent ? std::chars_format::scientific : std::chars_format::fixed);
  std::string text(buf, res.ptr);
  // A two-digit negative exponent loses its leading zero: 1e-07 becomes 1e-7.
  const size_t n = text.size();
  // Positive exponents start at 21 here and so have no leading zero. 1e-10 has a 1 in the tested
  // place and stays as it is.
  if (exponent && n >= 4 && text[n - 4] == 'e' && text[n - 3] == '-' && text[n - 2] == '0') {
    text.erase(n - 2, 1);
  }
  out += text;
  return {};
}

// Declared ahead because Write and AppendObject call each other.
Status Write(const Value& value, std::string& out, HTML html);

}  // namespace

void AppendString(std::string& out, std::string_view text, HTML html) { WriteString(text, out, html); }

Status AppendFloat(std::string& out, double value) { return WriteFloat(value, out); }

// When a member fails, the text written so far stays in `out`, so the caller must discard it.
Status AppendObject(const Value::Object& object, std::string& out, HTML html) {
  out.push_back('{');
  bool first = true;
  for (const auto& [name, member] : object) {  // std::map: ascending byte order
    if (!first) out.push_back(',');
    first = false;
    WriteString(name, out, html);
    out.push_back(':');
    OT_RETURN_IF_ERROR(Write(member, out, html));
  }
  out.push_back('}');
  return {};
}

namespace {

Status Write(const Value& value, std::string& out, HTML html) {
  // Integers have their own branch and never pass through double, so 9007199254740993 keeps all
  // its digits. The final else takes the object alternative.
  return std::visit(
      [&out, html](const auto& v) -> Status {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          out += "null";
        } else if constexpr (std::is_same_v<T, bool>) {
          out += v ? "true" : "false";
        } else if constexpr (std::is_same_v<T, int64_t>) {
          out += std::to_string(v);
        } else if constexpr (std::is_same_v<T, double>) {
          return WriteFloat(v, out);
        } else if constexpr (std::is_same_v<T, std::string>) {
          WriteString(v, out, html);
        } else if constexpr (std::is_same_v<T, Value::Array>) {
          out.push_back('[');
          for (size_t i = 0; i < v.size(); ++i) {
            if (i > 0) out.push_back(',');
            OT_RETURN_IF_ERROR(Write(v[i], out, html));
          }
          out.push_back(']');
        } else {
          return AppendObject(v, out, html);
        }
        return {};
      },
      value.V);
}

}  // namespace

// Writes into a local string, so a failure returns the error alone and no partial text.
Result<std::string> Encode(const Value& value, HTML html) {
  std::string out;
  OT_RETURN_IF_ERROR(Write(value, out, html));
  return out;
}

}  // namespace ot::canonjson
