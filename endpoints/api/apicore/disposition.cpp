/*
 * Builds an ASCII fallback and a percent-encoded form of an arbitrary name and joins both into one
 * header value. ContentDisposition decodes the name rune by rune for the extended form and calls
 * SafeFileName for the quoted one. Both loops advance by the length the decoder reports, so a
 * multi-byte character is handled once in either form.
 */
#include "endpoints/api/apicore/disposition.h"

#include "base/text/utf8.h"

namespace ot::apicore {
namespace {

// The quote and the backslash must stay out of this set, because ContentDisposition puts the
// fallback between quotes without escaping it.
bool KeptInFallback(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  constexpr std::string_view kSigns = " !#$&'()+,-.;=@[]^_{}~";
  return kSigns.find(c) != std::string_view::npos;
}

// The attr-char set of an extended header value: these go out as they are, all else as %XX.
bool AttrChar(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  constexpr std::string_view kSigns = "!#$&+-.^_`|~";
  return kSigns.find(static_cast<char>(c)) != std::string_view::npos;
}

bool IsControl(char32_t c) { return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029; }

}  // namespace

std::string SafeFileName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (size_t at = 0; at < name.size();) {
    size_t length = 1;
    if (static_cast<unsigned char>(name[at]) < 0x80) {
      out.push_back(KeptInFallback(name[at]) ? name[at] : '_');
    } else {
      (void)text::DecodeRuneAt(name, at, length);
      out.push_back('_');
    }
    at += length;
  }
  if (out.empty() || out == "." || out == "..") return "_";
  return out;
}

std::string ContentDisposition(std::string_view name) {
  constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  for (size_t at = 0; at < name.size();) {
    size_t length = 1;
    char32_t c = text::DecodeRuneAt(name, at, length);
    std::string rune;
    // The swap comes before the encoding, so U+2028 goes out as a single "_" and not as %E2%80%A8.
    text::AppendRune(IsControl(c) ? U'_' : c, rune);
    for (char byte : rune) {
      auto b = static_cast<unsigned char>(byte);
      if (AttrChar(b)) {
        encoded.push_back(static_cast<char>(b));
      } else {
        encoded.push_back('%');
        // High half first: byte 0xC3 gives "C" and "3", so "%C3".
        encoded.push_back(kHex[b >> 4]);
        encoded.push_back(kHex[b & 0xf]);
      }
    }
    at += length;
  }
  return "attachment; filename=\"" + SafeFileName(name) + "\"; filename*=UTF-8''" + encoded;
}

}  // namespace ot::apicore
