/*
 * Answers a request for a piece of content, whole or as one byte range, honouring the conditional
 * headers. ServeFile wraps a descriptor as a Content and hands it to ServeContent, which checks
 * the preconditions, then the range, then sends the headers and streams the body through
 * WriteSpan. That order matters: a 304 or 412 is settled before Range is looked at, and the status
 * is fixed before the first byte is read, so a later read failure can only be reported to the
 * caller. The date functions at the end serve both directions, writing Last-Modified and reading
 * the conditions.
 */
#include "base/http/ranges.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "base/printfmt/printfmt.h"

namespace ot::http {
namespace {

using Clock = std::chrono::system_clock;

// Bytes read and written per piece of a body.
constexpr size_t kPiece = size_t{256} << 10;

// Sunday comes first to fit weekday::c_encoding(), which indexes this table.
constexpr std::array<std::string_view, 7> kWeekdays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
// Used both ways: FormatHTTPDate indexes it by month minus one, and ParseHTTPDate searches it with
// an exact, case-sensitive comparison.
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// A time exactly at the epoch stands for "not known". It suppresses Last-Modified and makes the
// date conditions count for nothing.
bool Known(Clock::time_point t) { return t.time_since_epoch().count() != 0; }

// HTTP dates hold whole seconds. Without rounding down, content changed at 37.4 s would look newer
// than the 37 s it was announced with, and would never be answered with 304.
std::chrono::sys_seconds Seconds(Clock::time_point t) { return std::chrono::floor<std::chrono::seconds>(t); }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A run of decimal digits, saturating at the largest int64 (a larger offset is past any end).
std::optional<int64_t> Digits(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const int64_t d = c - '0';
    // The test comes before the multiplication, so nothing overflows. With n = 922337203685477580,
    // a next digit of 7 gives exactly the maximum, while 8 saturates; once there, further digits
    // leave it unchanged.
    n = n > (std::numeric_limits<int64_t>::max() - d) / 10 ? std::numeric_limits<int64_t>::max() : n * 10 + d;
  }
  return n;
}

// One byte range of a Range header.
struct ByteRange {
  std::optional<int64_t> first;  // absent: a suffix of `last` bytes
  std::optional<int64_t> last;
};

// The ranges of "bytes=..." (empty list elements skipped, as HTTP lists allow), or nullopt when
// the header is no byte-range set this server reads: another unit, a syntax error, a reversed
// range.
std::optional<std::vector<ByteRange>> ParseRangeHeader(std::string_view header) {
  header = Trim(header);
  constexpr std::string_view kUnit = "bytes=";
  if (header.size() < kUnit.size() || !EqualFold(header.substr(0, kUnit.size()), kUnit)) return std::nullopt;
  header.remove_prefix(kUnit.size());
  std::vector<ByteRange> ranges;
  while (true) {
    const size_t comma = header.find(',');
    const std::string_view spec = Trim(header.substr(0, comma));
    if (!spec.empty()) {
      const size_t dash = spec.find('-');
      if (dash == std::string_view::npos) return std::nullopt;
      const std::string_view a = Trim(spec.substr(0, dash));
      const std::string_view b = Trim(spec.substr(dash + 1));
      ByteRange range;
      // "-500" has nothing before the dash and asks for the last 500 bytes; a lone "-" fails
      // because Digits refuses an empty string.
      if (a.empty()) {
        range.last = Digits(b);
        if (!range.last) return std::nullopt;
      } else {
        range.first = Digits(a);
        if (!range.first) return std::nullopt;
        // "500-" leaves `last` absent, meaning up to the end.
        if (!b.empty()) {
          range.last = Digits(b);
          if (!range.last || *range.last < *range.first) return std::nullopt;
        }
      }
      ranges.push_back(range);
    }
    if (comma == std::string_view::npos) break;
    header.remove_prefix(comma + 1);
  }
  // "bytes=" or "bytes=," names no range, so it is treated as unreadable and not as an empty set.
  if (ranges.empty()) return std::nullopt;
  return ranges;
}

// The byte span [start, start+length) one range selects, or nullopt when it is unsatisfiable.
struct Span {
  int64_t start = 0;
  int64_t length = 0;
};
// Relies on ParseRangeHeader always setting `last` when `first` is absent. For 1000 bytes, "-200"
// gives start 800 and length 200, and "-5000" gives the whole content. "-0", or any suffix of
// empty content, selects nothing.
std::optional<Span> Resolve(const ByteRange& range, int64_t size) {
  if (!range.first) {
    const int64_t n = std::min(*range.last, size);
    if (n == 0) return std::nullopt;
    return Span{size - n, n};
  }
  if (*range.first >= size) return std::nullopt;
  // The end is inclusive and cut to the last byte: of 1000 bytes, "900-5000" gives 900 to 999, so
  // length 100. The cut also keeps a saturated end from overflowing in the sum below.
  const int64_t last = range.last ? std::min(*range.last, size - 1) : size - 1;
  return Span{*range.first, last - *range.first + 1};
}

// Whether the entity tag list of If-Match or If-None-Match matches the content: only "*" can,
// since this content has no entity tag.
bool AnyMatches(const Header& h, std::string_view name) {
  // The header may come on several lines, each of them a comma-separated list, so both levels are
  // walked.
  for (const std::string& value : h.Values(name)) {
    std::string_view rest = value;
    while (!rest.empty()) {
      const size_t comma = rest.find(',');
      if (Trim(rest.substr(0, comma)) == "*") return true;
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return false;
}

bool IsGetOrHead(const Request& r) { return r.Method == "GET" || r.Method == "HEAD"; }

void NotModified(ResponseWriter& w) {
  // A 304 carries the validators, not the body's description.
  w.Headers().Del("Content-Type");
  w.Headers().Del("Content-Length");
  w.Headers().Del("Content-Encoding");
  w.WriteHeader(304);
}

enum class Precondition { kProceed, kNotModified, kFailed };

// The entity tag headers take precedence: when If-Match is present, If-Unmodified-Since is not
// read even if the tag check passed, and likewise for If-None-Match and If-Modified-Since. A date
// that does not parse is ignored, as though its header were absent.
Precondition CheckPreconditions(const Request& r, Clock::time_point modified) {
  const Header& h = r.Headers;
  if (h.Has("If-Match")) {
    if (!AnyMatches(h, "If-Match")) return Precondition::kFailed;
  } else if (const std::string since = h.Get("If-Unmodified-Since"); !since.empty() && Known(modified)) {
    if (auto t = ParseHTTPDate(since); t && Seconds(modified) > Seconds(*t)) return Precondition::kFailed;
  }
  if (h.Has("If-None-Match")) {
    // A match means the client already has the content. That is good news for a read, hence 304,
    // but makes any other method fail with 412.
    if (AnyMatches(h, "If-None-Match")) return IsGetOrHead(r) ? Precondition::kNotModified : Precondition::kFailed;
  } else if (const std::string since = h.Get("If-Modified-Since");
             !since.empty() && Known(modified) && IsGetOrHead(r)) {
    // Equality counts as unmodified, since a client normally sends back the very Last-Modified it
    // received.
    if (auto t = ParseHTTPDate(since); t && Seconds(modified) <= Seconds(*t)) return Precondition::kNotModified;
  }
  return Precondition::kProceed;
}

// Whether If-Range lets the Range header count: absent, or the content's own time.
bool RangeStillApplies(const Request& r, Clock::time_point modified) {
  const std::string cond = std::string(Trim(r.Headers.Get("If-Range")));
  if (cond.empty()) return true;
  if (cond.front() == '"' || cond.starts_with("W/")) return false;  // an entity tag: none matches
  const auto t = ParseHTTPDate(cond);
  // Must be equal, not merely no newer: the client is joining this range to bytes it already holds
  // from that exact version. An unreadable date or unknown time gives false, and the whole content
  // is sent.
  return t && Known(modified) && Seconds(*t) == Seconds(modified);
}

// Streams through one reused buffer, so memory stays at one piece whatever the span's length.
Status WriteSpan(ResponseWriter& w, const Content& content, Span span) {
  std::string piece;
  int64_t offset = span.start;
  const int64_t end = span.start + span.length;
  while (offset < end) {
    // A span of 600 KiB goes out as pieces of 256, 256 and 88 KiB.
    piece.resize(static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(kPiece), end - offset)));
    size_t filled = 0;
    // ReadAt may return fewer bytes than asked for, so it is called until the piece is full.
    while (filled < piece.size()) {
      Result<size_t> n = content.ReadAt(offset + static_cast<int64_t>(filled),
                                        std::span<char>(piece.data() + filled, piece.size() - filled));
      if (!n) return Error::Wrap(n.error(), "reading the content");
      // Zero bytes before the span's end means the content is shorter than its stated size.
      // Content-Length has already been sent, so this must be an error and not a quiet stop; it
      // also keeps the loop from spinning.
      if (*n == 0)
        return Error::New(printfmt::Sprintf("reading the content: it ended at byte %d of %d",
                                         offset + static_cast<int64_t>(filled), content.Size));
      filled += *n;
    }
    if (Status s = w.Write(piece); !s.ok()) return s;
    offset += static_cast<int64_t>(piece.size());
  }
  return {};
}

}  // namespace

Status ServeContent(ResponseWriter& w, const Request& r, Clock::time_point modified, const Content& content) {
  // Set before the preconditions are checked, so that a 304 carries it too.
  if (Known(modified)) w.Headers().Set("Last-Modified", FormatHTTPDate(modified));
  switch (CheckPreconditions(r, modified)) {
    case Precondition::kProceed:
      break;
    case Precondition::kNotModified:
      NotModified(w);
      return {};
    case Precondition::kFailed:
      // A length the caller set describes the content, not the short error text that follows.
      w.Headers().Del("Content-Length");
      PlainError(w, "precondition failed", 412);
      return {};
  }
  w.Headers().Set("Accept-Ranges", "bytes");
  if (!w.Headers().Has("Content-Type")) w.Headers().Set("Content-Type", "application/octet-stream");

  // A negative size is served as empty content.
  const int64_t size = std::max<int64_t>(content.Size, 0);
  Span span{0, size};
  int status = 200;
  const std::vector<std::string> headers = r.Headers.Values("Range");
  // If any of these fails, the Range header is ignored and the answer is a plain 200, not an
  // error.
  if (headers.size() == 1 && IsGetOrHead(r) && RangeStillApplies(r, modified)) {
    // Several ranges, or a header this server does not read, serve the whole content.
    if (auto ranges = ParseRangeHeader(headers.front()); ranges && ranges->size() == 1) {
      const std::optional<Span> chosen = Resolve(ranges->front(), size);
      if (!chosen) {
        // The "*" form tells the client the real size, so it can ask again within bounds.
        w.Headers().Set("Content-Range", printfmt::Sprintf("bytes */%d", size));
        w.Headers().Del("Content-Length");
        PlainError(w, "invalid range: failed to overlap", 416);
        return {};
      }
      span = *chosen;
      status = 206;
      // Content-Range names the last byte, not the one after it: start 0 and length 500 of 1000
      // gives "bytes 0-499/1000".
      w.Headers().Set("Content-Range",
                      printfmt::Sprintf("bytes %d-%d/%d", span.start, span.start + span.length - 1, size));
    }
  }
  w.Headers().Set("Content-Length", std::to_string(span.length));
  w.WriteHeader(status);
  // HEAD stops here, after the same status and headers a GET would get.
  if (r.Method == "HEAD" || span.length == 0) return {};
  return WriteSpan(w, content, span);
}

// The descriptor is borrowed: it is not closed here and must stay open until this returns.
Status ServeFile(ResponseWriter& w, const Request& r, int fd, Clock::time_point modified) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Error::New(printfmt::Sprintf("reading the file's size: %s", std::strerror(errno)));
  if (!S_ISREG(st.st_mode)) return Error::New("serving a file: not a regular file");
  Content content{.Size = static_cast<int64_t>(st.st_size),
                  .ReadAt = [fd](int64_t offset, std::span<char> out) -> Result<size_t> {
                    while (true) {
                      // pread takes its own offset and leaves the descriptor's position alone, so
                      // earlier reads through the descriptor do not affect what is sent.
                      const ssize_t n = ::pread(fd, out.data(), out.size(), static_cast<off_t>(offset));
                      if (n >= 0) return static_cast<size_t>(n);
                      // A signal that interrupts the read is no failure; the same read is tried
                      // again.
                      if (errno != EINTR) return Fail(printfmt::Sprintf("reading the file: %s", std::strerror(errno)));
                    }
                  }};
  return ServeContent(w, r, modified, content);
}

// Works in UTC, which is what "GMT" means here, and drops fractions of a second.
std::string FormatHTTPDate(Clock::time_point t) {
  const std::chrono::sys_seconds secs = Seconds(t);
  const std::chrono::sys_days day = std::chrono::floor<std::chrono::days>(secs);
  const std::chrono::year_month_day ymd{day};
  const std::chrono::hh_mm_ss hms{secs - day};
  const unsigned weekday = std::chrono::weekday{day}.c_encoding();
  return printfmt::Sprintf("%s, %02d %s %04d %02d:%02d:%02d GMT", kWeekdays[weekday], static_cast<unsigned>(ymd.day()),
                        kMonths[static_cast<unsigned>(ymd.month()) - 1], static_cast<int>(ymd.year()),
                        hms.hours().count(), hms.minutes().count(), hms.seconds().count());
}

std::optional<Clock::time_point> ParseHTTPDate(std::string_view text) {
  // Fields of the three forms, split at blanks, commas, dashes and colons:
  //   "Sun, 06 Nov 1994 08:49:37 GMT"   (preferred)
  //   "Sunday, 06-Nov-94 08:49:37 GMT"  (RFC 850)
  //   "Sun Nov  6 08:49:37 1994"        (asctime)
  std::vector<std::string_view> f;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && std::strchr(" ,-:", text[i]) != nullptr) ++i;
    const size_t start = i;
    while (i < text.size() && std::strchr(" ,-:", text[i]) == nullptr) ++i;
    if (i > start) f.push_back(text.substr(start, i - start));
  }
  // The first two forms split into eight fields ending in "GMT"; asctime has no zone and gives
  // seven, with the year last. The weekday, f[0], is never compared with the date.
  if (f.size() != 8 && f.size() != 7) return std::nullopt;
  auto month_of = [](std::string_view m) -> int {
    for (size_t k = 0; k < kMonths.size(); ++k) {
      if (m == kMonths[k]) return static_cast<int>(k) + 1;
    }
    return 0;
  };
  std::string_view day, month, year, hh, mm, ss;
  if (f.size() == 8 && f[7] == "GMT") {
    day = f[1], month = f[2], year = f[3], hh = f[4], mm = f[5], ss = f[6];
  } else if (f.size() == 7) {
    month = f[1], day = f[2], hh = f[3], mm = f[4], ss = f[5], year = f[6];
  } else {
    return std::nullopt;
  }
  const auto d = Digits(day), y = Digits(year), h = Digits(hh), m = Digits(mm), s = Digits(ss);
  const int mon = month_of(month);
  // A second of 60 is let through for leap seconds and rolls over in the sum below: 08:49:60
  // becomes 08:50:00. The limit on the year's length keeps the later cast to int in range.
  if (!d || !y || !h || !m || !s || mon == 0 || *h > 23 || *m > 59 || *s > 60 || day.size() > 2 || year.size() > 4) {
    return std::nullopt;
  }
  int64_t full_year = *y;
  // "94" becomes 1994 and "69" becomes 2069; a four-digit year is taken as it stands.
  if (year.size() == 2) full_year += full_year < 70 ? 2000 : 1900;  // RFC 850's two-digit years
  const std::chrono::year_month_day ymd{std::chrono::year{static_cast<int>(full_year)},
                                        std::chrono::month{static_cast<unsigned>(mon)},
                                        std::chrono::day{static_cast<unsigned>(*d)}};
  // Catches days the month does not have, such as 30 Feb, which the field checks above let pass.
  if (!ymd.ok()) return std::nullopt;
  return Clock::time_point{std::chrono::sys_days{ymd} + std::chrono::hours{*h} + std::chrono::minutes{*m} +
                           std::chrono::seconds{*s}};
}

}  // namespace ot::http
