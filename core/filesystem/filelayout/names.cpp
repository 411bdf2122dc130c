/*
 * Turns scenario and machine names into names for files and tables. Both name cleaners share one
 * lower-casing pass over code points, and SanitizeName then filters its result. ArtifactStem
 * checks and cuts instead of rewriting: it lower-cases a copy of the extension for the comparison
 * and returns the stem in its own case.
 */
#include "core/filesystem/filelayout/names.h"

#include <unicode/uchar.h>

#include "base/printfmt/printfmt.h"
#include "base/text/utf8.h"
#include "core/filesystem/filelayout/paths.h"

namespace ot::filelayout {
namespace {

// The simple (one code point to one) lower-case mapping of the Unicode character database.
char32_t Lower(char32_t c) { return static_cast<char32_t>(u_tolower(static_cast<UChar32>(c))); }

// The text in lower case, with spaces as "_" when asked.
std::string LowerText(std::string_view text, bool spaces_to_underscores) {
  std::string out;
  // A starting size, not a limit: a byte that is not UTF-8 grows into the three bytes of U+FFFD.
  out.reserve(text.size());
  for (size_t at = 0, length = 0; at < text.size(); at += length) {
    const char32_t c = Lower(text::DecodeRuneAt(text, at, length));
    text::AppendRune(spaces_to_underscores && c == ' ' ? U'_' : c, out);
  }
  return out;
}

bool IsControl(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

bool SafeStem(std::string_view stem) {
  if (!localSegment(stem) || stem.ends_with('.') || stem.ends_with(' ')) return false;
  bool blank = true;
  for (size_t at = 0, length = 0; at < stem.size(); at += length) {
    const char32_t c = text::DecodeRuneAt(stem, at, length);
    if (IsControl(c)) return false;
    if (!text::IsSpaceRune(c)) blank = false;
  }
  return !blank;
}

}  // namespace

std::string SanitizeName(std::string_view name) {
  std::string out;
  // Lower-casing must come before the filter, or capitals would be dropped. Testing single bytes
  // is enough because no byte of a multi-byte UTF-8 character falls in the ASCII ranges.
  for (const char c : LowerText(name, true)) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-') out += c;
  }
  return out;
}

std::string SafeTableName(std::string_view name) { return LowerText(name, true); }

Result<std::string> ArtifactStem(std::string_view source_file, std::string_view scenario_name) {
  std::string_view stem = scenario_name;
  if (!source_file.empty()) {
    if (!localSegment(source_file)) return Fail(printfmt::Sprintf("invalid scenario filename %q", source_file));
    const size_t dot = source_file.rfind('.');
    const std::string extension =
        dot == std::string_view::npos ? std::string() : LowerText(source_file.substr(dot), false);
    if (extension != ".yaml" && extension != ".yml") {
      return Fail(printfmt::Sprintf("scenario filename %q must end in .yaml or .yml", source_file));
    }
    // Without a dot the extension was empty and already refused, so dot is a real position here.
    // ".yaml" leaves an empty stem, which SafeStem refuses.
    stem = source_file.substr(0, dot);
  }
  if (!SafeStem(stem)) {
    return Fail(printfmt::Sprintf("invalid scenario artifact name %q: expected a safe nonempty filename component", stem));
  }
  return std::string(stem);
}

}  // namespace ot::filelayout
