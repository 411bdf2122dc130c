/*
 * Masks key texts for output: the stream and test printers and WithoutKey all take their text from
 * APIKey::String, so the masking rule lives in one place.
 */
#include "platform/auth/secrets/secrets.h"

#include <ostream>

namespace ot::secrets {

std::string APIKey::String() const {
  static constexpr std::string_view kEllipsis = "\u2026";
  if (text_.empty()) return {};
  if (text_.size() <= 8) return std::string(kEllipsis);
  return std::string(kEllipsis) + text_.substr(text_.size() - 4);
}

std::string WithoutKey(std::string text, std::string_view key) {
  if (key.empty()) return text;
  const std::string mask = APIKey(std::string(key)).String();
  // The search goes on behind the inserted mask, so a key equal to the mask itself is not found
  // again without end.
  for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + mask.size())) {
    text.replace(at, key.size(), mask);
  }
  return text;
}

std::ostream& operator<<(std::ostream& out, const APIKey& key) { return out << key.String(); }

void PrintTo(const APIKey& key, std::ostream* out) { *out << key.String(); }

}  // namespace ot::secrets
