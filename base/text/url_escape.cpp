/*
 * Both escapers share the unreserved set and the %XX writer and differ in what else they keep.
 * They work byte by byte, so a two-byte character becomes two escapes.
 */
#include "base/text/url_escape.h"

namespace ot::text {
namespace {

bool Unreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~';
}

// For '/', 0x2F, the high half gives '2' and the low half 'F'.
void AppendEscaped(unsigned char c, std::string& out) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 15];
}

}  // namespace

std::string PathEscape(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (Unreserved(c) || c == '$' || c == '&' || c == '+' || c == ':' || c == '=' || c == '@') {
      out += static_cast<char>(c);
    } else {
      AppendEscaped(c, out);
    }
  }
  return out;
}

std::string QueryEscape(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (Unreserved(c)) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      // A literal '+' is escaped as %2B here, so it stays distinct from a space.
      out += '+';
    } else {
      AppendEscaped(c, out);
    }
  }
  return out;
}

}  // namespace ot::text
