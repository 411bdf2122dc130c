#include <unicode/uchar.h>

#include "base/text/utf8.h"
#include "core/engine/compile/load/reference.h"
#include "core/engine/model/config.h"

// The loose lookup of a machine by a slot name written in another casing: reference slots
// without an entity, and update_reference targets.

namespace ot::load {
namespace {

bool IsWhiteSpace(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0; }

// The word with its first character in upper case (the simple one-to-one mapping) and the
// rest unchanged; a first byte that starts no valid sequence stays as it is.
void AppendCapitalised(std::string_view word, std::string& out) {
  size_t length = 0;
  const char32_t first = text::DecodeRuneAt(word, 0, length);
  if (text::IsValidSequenceAt(word, 0)) {
    text::AppendRune(static_cast<char32_t>(u_toupper(static_cast<UChar32>(first))), out);
  } else {
    out.append(word.substr(0, length));
  }
  out.append(word.substr(length));
}

}  // namespace

std::string TitleCase(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t at = 0;
  while (at < s.size()) {
    // Skip a run of white space, then take the word up to the next one.
    size_t length = 0;
    if (IsWhiteSpace(text::DecodeRuneAt(s, at, length))) {
      at += length;
      continue;
    }
    size_t end = at;
    while (end < s.size() && !IsWhiteSpace(text::DecodeRuneAt(s, end, length))) end += length;
    if (!out.empty()) out += ' ';
    AppendCapitalised(s.substr(at, end - at), out);
    at = end;
  }
  return out;
}

std::string ResolveNameByCasing(std::string_view ref, const std::function<bool(std::string_view)>& known) {
  if (known(ref)) return std::string(ref);
  std::string titled = TitleCase(ref);
  if (known(titled)) return titled;
  std::string underscores_as_spaces(ref);
  for (char& c : underscores_as_spaces) {
    if (c == '_') c = ' ';
  }
  std::string spaced = TitleCase(underscores_as_spaces);
  if (known(spaced)) return spaced;
  std::string pascal;
  for (const char c : spaced) {
    if (c != ' ') pascal += c;
  }
  if (known(pascal)) return pascal;
  return {};
}

std::string ResolveReferenceName(std::string_view name, const model::Config& cfg) {
  return ResolveNameByCasing(name,
                             [&](std::string_view candidate) { return cfg.StateMachineIndex.contains(candidate); });
}

}  // namespace ot::load
