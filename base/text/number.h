// Reading whole numbers written in decimal, strictly.
//
//   ParseInt64("-42");     // -42
//   ParseInt64("+7");      // 7
//   ParseInt64("+-5");     // error invalid_argument: one sign at most
//   ParseInt64(" 5");      // error invalid_argument: nothing but a sign and digits
//   ParseInt64("9223372036854775808");  // error result_out_of_range
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>
#include <system_error>

namespace ot::text {

// An optional sign and decimal digits, nothing else, within 64 bits. The error is
// std::errc::invalid_argument for any other text and std::errc::result_out_of_range for
// digits beyond the 64-bit range.
std::expected<int64_t, std::errc> ParseInt64(std::string_view text);

}  // namespace ot::text
