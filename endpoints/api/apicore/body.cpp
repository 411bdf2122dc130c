/*
 * Checks request input before a handler uses it: body size, path names and integer query values.
 * ReadBody answers the request itself on failure, while QueryInt hands its error back for the
 * caller to answer.
 */
#include "endpoints/api/apicore/body.h"

#include <charconv>

#include "base/printfmt/printfmt.h"
#include "endpoints/api/apicore/respond.h"

namespace ot::apicore {

std::optional<std::string_view> ReadBody(http::ResponseWriter& w, const http::Request& r, int64_t limit) {
  // Clamped before the cast below, where -5 would become a huge unsigned limit and let any body
  // through.
  if (limit < 0) limit = 0;
  if (r.Body.size() > static_cast<uint64_t>(limit)) {
    WriteError(w, 413, printfmt::Sprintf("request body too large: http: request body too large (limit %d bytes)", limit));
    return std::nullopt;
  }
  return std::string_view(r.Body);
}

void WriteDecodeError(http::ResponseWriter& w, const Error& err) {
  WriteError(w, 400, "decoding request body: " + err.message());
}

bool ValidPathID(std::string_view text) {
  if (text.empty() || text == "." || text == "..") return false;
  return text.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

Result<int64_t> QueryInt(const http::Request& r, std::string_view name, int64_t fallback) {
  std::string text = r.Query(name);
  if (text.empty()) return fallback;
  std::string_view digits = text;
  if (digits.front() == '+') digits.remove_prefix(1);
  int64_t value = 0;
  // from_chars accepts a leading minus but no plus, hence the strip above.
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || (digits.front() == '-' && digits.size() == 1)) ec = std::errc::invalid_argument;
  if (ec == std::errc::result_out_of_range) {
    return Fail(printfmt::Sprintf("want an integer from -9223372036854775808 to 9223372036854775807, got %q", text));
  }
  // The end check refuses leftovers, as in "1.5", where parsing stops after the 1. The last test
  // refuses "+-4", which would otherwise read as -4.
  if (ec != std::errc{} || end != digits.data() + digits.size() ||
      (!digits.empty() && digits.front() == '-' && text.front() == '+')) {
    return Fail(printfmt::Sprintf("want an integer, got %q", text));
  }
  return value;
}

}  // namespace ot::apicore
