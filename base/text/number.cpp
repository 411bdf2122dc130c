/*
 * Checks the shape of the text by hand before std::from_chars converts it, which leaves overflow
 * as the failure the conversion has to report.
 */
#include "base/text/number.h"

#include <charconv>

namespace ot::text {

std::expected<int64_t, std::errc> ParseInt64(std::string_view text) {
  // One sign at most; from_chars reads a '-' itself but not a '+'.
  std::string_view body = text;
  if (body.starts_with('+')) body.remove_prefix(1);
  // The unchanged data pointer shows that no '+' was removed; in "+-5" the '-' therefore stays
  // among the digits and is refused.
  const std::string_view digits = body.data() == text.data() && body.starts_with('-') ? body.substr(1) : body;
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::unexpected(std::errc::invalid_argument);
  }
  int64_t value = 0;
  const char* end = body.data() + body.size();
  const auto [ptr, ec] = std::from_chars(body.data(), end, value);
  if (ec == std::errc::result_out_of_range) return std::unexpected(std::errc::result_out_of_range);
  if (ec != std::errc{} || ptr != end) return std::unexpected(std::errc::invalid_argument);
  return value;
}

}  // namespace ot::text
