/*
 * Converts between C++ values and the text forms PostgreSQL takes and returns. Typed column reads
 * go through Row::Text, which turns NULL into an empty string, so each read rejects NULL by its
 * own check or by finding empty text unreadable. ParseTimestamp folds the offset into UTC and
 * FormatTimestamp writes +00, so a time with a four-digit year reads back as the same microsecond.
 */
#include "data/pg/backend/value.h"

#include <charconv>

#include "base/printfmt/printfmt.h"

namespace ot::backend {
namespace {

// All or nothing: out is written only once count digits have been read. The bounds check comes
// first, so callers may ask for a position at or past the end.
bool Digits(std::string_view text, size_t at, size_t count, int& out) {
  if (at + count > text.size()) return false;
  int value = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  out = value;
  return true;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

Param::Param(Micros time) : text_(FormatTimestamp(time)) {}

Param Bytes(std::span<const unsigned char> bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text = "\\x";
  text.reserve(2 + bytes.size() * 2);
  for (unsigned char b : bytes) {
    text.push_back(kHex[b >> 4]);
    text.push_back(kHex[b & 15]);
  }
  return Param(std::move(text));
}

// The shared static gives NULL something to refer to, since the result is a reference. at() throws
// std::out_of_range for a column the row lacks.
const std::string& Row::Text(size_t column) const {
  static const std::string kEmpty;
  const auto& value = values_.at(column);
  return value ? *value : kEmpty;
}

Result<int64_t> Row::Int64(size_t column) const {
  const std::string& text = Text(column);
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Parsing must consume the whole text: "4x" yields 4 but stops before the x, so it fails.
  if (IsNull(column) || ec != std::errc() || end != text.data() + text.size()) {
    return Fail(printfmt::Sprintf("cannot read %q as an integer", text));
  }
  return value;
}

// NULL arrives as empty text, matches neither letter and fails.
Result<bool> Row::Bool(size_t column) const {
  const std::string& text = Text(column);
  if (text == "t") return true;
  if (text == "f") return false;
  return Fail(printfmt::Sprintf("cannot read %q as a boolean", text));
}

Result<Micros> Row::Time(size_t column) const {
  if (IsNull(column)) return Fail("cannot read NULL as a time");
  return ParseTimestamp(Text(column));
}

Result<std::string> Row::Bytes(size_t column) const {
  const std::string& text = Text(column);
  // The prefix check guarantees at least two characters, so the reserve below cannot wrap around,
  // and the even length keeps text[i + 1] in range.
  if (IsNull(column) || text.size() % 2 != 0 || text.rfind("\\x", 0) != 0) {
    return Fail("cannot read a column as bytes in hex form");
  }
  std::string out;
  out.reserve(text.size() / 2 - 1);
  for (size_t i = 2; i < text.size(); i += 2) {
    const int hi = HexDigit(text[i]), lo = HexDigit(text[i + 1]);
    if (hi < 0 || lo < 0) return Fail("cannot read a column as bytes in hex form");
    out.push_back(static_cast<char>(hi * 16 + lo));
  }
  return out;
}

Result<Micros> ParseTimestamp(std::string_view text) {
  // YYYY-MM-DD HH:MM:SS[.ffffff]{+|-}HH[:MM[:SS]]
  auto bad = [&] { return Fail(printfmt::Sprintf("cannot read %q as a time", text)); };
  int y, mo, d, h, mi, s;
  // The length test must come before the first index into text; after it, every fixed position up
  // to 18 exists.
  if (!Digits(text, 0, 4, y) || text.size() < 19 || text[4] != '-' || !Digits(text, 5, 2, mo) || text[7] != '-' ||
      !Digits(text, 8, 2, d) || text[10] != ' ' || !Digits(text, 11, 2, h) || text[13] != ':' ||
      !Digits(text, 14, 2, mi) || text[16] != ':' || !Digits(text, 17, 2, s)) {
    return bad();
  }
  size_t at = 19;
  int64_t micros = 0;
  if (at < text.size() && text[at] == '.') {
    ++at;
    int digits = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      // Digits past the sixth are skipped, not rounded: .1234567 gives 123456. The loop after this
      // one pads short fractions, so .5 becomes 500000.
      if (digits < 6) micros = micros * 10 + (text[at] - '0');
      ++digits;
      ++at;
    }
    if (digits == 0) return bad();
    for (; digits < 6; ++digits) micros *= 10;
  }
  if (at >= text.size() || (text[at] != '+' && text[at] != '-')) return bad();
  const int sign = text[at] == '-' ? -1 : 1;
  int oh = 0, om = 0, os = 0;
  if (!Digits(text, at + 1, 2, oh)) return bad();
  at += 3;
  if (at < text.size()) {
    if (text[at] != ':' || !Digits(text, at + 1, 2, om)) return bad();
    at += 3;
  }
  if (at < text.size()) {
    if (text[at] != ':' || !Digits(text, at + 1, 2, os)) return bad();
    at += 3;
  }
  if (at != text.size()) return bad();
  const std::chrono::year_month_day date{std::chrono::year(y), std::chrono::month(mo), std::chrono::day(d)};
  if (!date.ok()) return bad();
  const auto day = std::chrono::sys_days(date);
  // The sign covers hours, minutes and seconds together. Subtracting the offset reaches UTC:
  // 22:11:07-05 has an offset of -18000 s and becomes 03:11:07 the next day.
  const auto offset = std::chrono::seconds(sign * (oh * 3600 + om * 60 + os));
  return Micros(day) + std::chrono::hours(h) + std::chrono::minutes(mi) + std::chrono::seconds(s) - offset +
         std::chrono::microseconds(micros);
}

std::chrono::sys_time<std::chrono::nanoseconds> ToNanos(Micros time) {
  using Nanos = std::chrono::sys_time<std::chrono::nanoseconds>;
  // The comparison is made in microseconds, before the cast multiplies by 1000 and could overflow.
  constexpr auto kLimit = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::nanoseconds::max());
  const auto since = time.time_since_epoch();
  if (since > kLimit || since < -kLimit) return Nanos{};
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(time);
}

std::string FormatTimestamp(Micros time) {
  // Floor, not truncation, keeps the time of day non-negative before 1970: -1 microsecond is
  // 1969-12-31 23:59:59.999999.
  const auto day = std::chrono::floor<std::chrono::days>(time);
  const std::chrono::year_month_day date{day};
  const std::chrono::hh_mm_ss<std::chrono::microseconds> clock{time - day};
  return printfmt::Sprintf("%04d-%02d-%02d %02d:%02d:%02d.%06d+00", static_cast<int>(date.year()),
                        static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                        static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                        static_cast<long long>(clock.seconds().count()),
                        static_cast<long long>(clock.subseconds().count()));
}

}  // namespace ot::backend
