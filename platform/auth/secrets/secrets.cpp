#include "platform/auth/secrets/secrets.h"

#include <ostream>

namespace ot::secrets {

std::string APIKey::String() const {
  static constexpr std::string_view kEllipsis = "\u2026";
  if (text_.empty()) return {};
  if (text_.size() <= 8) return std::string(kEllipsis);
  return std::string(kEllipsis) + text_.substr(text_.size() - 4);
}

std::ostream& operator<<(std::ostream& out, const APIKey& key) { return out << key.String(); }

void PrintTo(const APIKey& key, std::ostream* out) { *out << key.String(); }

}  // namespace ot::secrets
