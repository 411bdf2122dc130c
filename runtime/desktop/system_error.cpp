#include "runtime/desktop/system_error.h"

#include <cctype>
#include <cstring>

namespace ot::desktop {

std::string SystemText(int code) {
  char buffer[256];
  // The GNU strerror_r returns the text, which may or may not be the buffer.
  std::string text = ::strerror_r(code, buffer, sizeof buffer);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

}  // namespace ot::desktop
