// Reading what a user pasted: a project and dataset reference, or a console address.
#include <re2/re2.h>

#include <optional>
#include <string>

#include "base/printfmt/printfmt.h"
#include "base/text/trim.h"
#include "features/bq/bq.h"

namespace ot::bq {
namespace {

constexpr std::string_view kConsoleHost = "console.cloud.google.com";

// Returns -1 for anything but a hex digit, so 0 remains a valid value.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A query value decoded: "+" as a space, %XX as its byte; empty when an escape is malformed.
std::optional<std::string> QueryUnescape(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%') {
      // A cut-off escape counts as malformed: the bounds checks give -1 when the text ends too
      // soon. For "%21" the digits 2 and 1 give 2 * 16 + 1 = 33, which is `!`.
      const int hi = i + 1 < text.size() ? HexValue(text[i + 1]) : -1;
      const int lo = i + 2 < text.size() ? HexValue(text[i + 2]) : -1;
      if (hi < 0 || lo < 0) return std::nullopt;
      out += static_cast<char>(hi * 16 + lo);
      // Skips the two digits; the loop's own step passes the percent sign.
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The first well-formed value of the query parameter `name`.
std::optional<std::string> FirstQueryValue(std::string_view url, std::string_view name) {
  const size_t q = url.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  std::string_view query = url.substr(q + 1);
  // Without a `#`, find gives npos and substr keeps the whole query.
  query = query.substr(0, query.find('#'));
  while (!query.empty()) {
    const size_t amp = query.find('&');
    // Pairs are split before decoding, so an escaped `&` or `=` stays inside its key or value.
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    const size_t eq = pair.find('=');
    const std::optional<std::string> key = QueryUnescape(pair.substr(0, eq));
    if (!key || *key != name) continue;
    // A name without `=` has an empty value. A value with a bad escape is passed over, and the
    // search goes on to the next parameter of that name.
    std::optional<std::string> value = QueryUnescape(eq == std::string_view::npos ? "" : pair.substr(eq + 1));
    if (value) return value;
  }
  return std::nullopt;
}

Result<Reference> ParseConsoleURL(std::string_view url) {
  // Read as unsigned, since bytes above 0x7f could otherwise be negative and be taken for control
  // characters.
  for (unsigned char c : url) {
    if (c < 0x20 || c == 0x7f) return Fail("bq: invalid URL: the address holds a control character");
  }
  // The console keeps the open resource in `ws`: "...!1s<project>!2s<dataset>...".
  static const RE2 kWorkspace("!1s([^!]+)!2s([^!&]+)");
  std::string project, dataset;
  const std::optional<std::string> ws = FirstQueryValue(url, "ws");
  // The `!2s` part must directly follow the `!1s` part. In "!1m4!1sacme!2sorders" the match skips
  // "!1m4" and gives "acme" and "orders". RE2 matches in time linear in the input, however long
  // the paste.
  if (!ws || !RE2::PartialMatch(*ws, kWorkspace, &project, &dataset)) {
    return Fail("bq: cannot extract project/dataset from BigQuery Console URL");
  }
  return Reference{std::move(project), std::move(dataset)};
}

}  // namespace

bool ValidID(std::string_view id) {
  if (id.empty() || id.size() > 1024 || id == "." || id == "..") return false;
  for (unsigned char c : id) {
    // Rejecting `%` keeps out ids that are already escaped, such as "t%2F".
    if (c < 0x20 || c == 0x7f || std::string_view("/\\?#%").find(static_cast<char>(c)) != std::string_view::npos) {
      return false;
    }
  }
  return true;
}

Result<Reference> Parse(std::string_view reference) {
  const std::string_view ref = text::TrimSpace(reference);
  if (ref.empty()) return Fail("bq: empty reference");
  // Tested before the separators, because an address contains dots and colons and would otherwise
  // be split like a plain reference.
  if (ref.find(kConsoleHost) != std::string_view::npos || ref.starts_with("https://") || ref.starts_with("http://")) {
    return ParseConsoleURL(ref);
  }
  // The dot is tried over the whole text before the colon. Only the first occurrence splits, so
  // "a.b.c" gives "a" and "b.c"; one at position 0 leaves no project and does not count.
  for (char separator : {'.', ':'}) {
    const size_t at = ref.find(separator);
    if (at != std::string_view::npos && at > 0) return Reference{std::string(ref.substr(0, at)), std::string(ref.substr(at + 1))};
  }
  return Fail(printfmt::Sprintf("bq: cannot parse %q \u2014 use project.dataset or paste a BigQuery Console URL", ref));
}

}  // namespace ot::bq
