/*
 * Converts durations and RFC 3339 times to and from text. Dates pass through a count of days since
 * 1970-01-01: parsing joins days, time of day and offset into UTC seconds, and formatting adds the
 * offset back and splits the sum. The parsers consume a view from its front while their errors
 * quote the untouched original. Durations are handled as an unsigned magnitude with the sign
 * applied last, and their text is built from its right end.
 */
#include "base/timetext/time.h"

#include <array>
#include <cstdint>
#include <limits>
#include <optional>

namespace ot::timetext {
namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;

constexpr int64_t kNanosPerSecond = 1'000'000'000;
constexpr int64_t kSecondsPerDay = 86'400;
// Quoted in error messages only; the parser's steps are written out in ParseRFC3339 and do not
// read it.
constexpr std::string_view kRFC3339Layout = "2006-01-02T15:04:05Z07:00";

// ---- calendar arithmetic on the proleptic Gregorian calendar, any 64-bit day count ----

int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0); }

// Days since 1970-01-01 of a civil date.
int64_t daysFromCivil(int64_t y, int64_t m, int64_t d) {
  // Years are counted from March here, so January and February belong to the year before and a
  // leap day is the last day of its year.
  y -= m <= 2 ? 1 : 0;
  // An era is 400 years or 146097 days, after which the calendar repeats. Flooring keeps yoe
  // within 0 to 399 for negative years too.
  const int64_t era = floorDiv(y, 400);
  const int64_t yoe = y - era * 400;
  // Days since March 1, which itself gives 0; January 1 gives (153 * 10 + 2) / 5 = 306.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 is the number of days from 0000-03-01 to 1970-01-01. For 1970-01-01 the era is 4 and
  // doe 135080, so 584388 + 135080 - 719468 = 0.
  return era * 146097 + doe - 719468;
}

// A calendar date with months from 1 to 12 and days from 1.
struct Civil {
  int64_t Year, Month, Day;
};

// The inverse of daysFromCivil: moves the origin to 0000-03-01, then peels off era, year, month
// and day.
Civil civilFromDays(int64_t z) {
  z += 719468;
  const int64_t era = floorDiv(z, 146097);
  const int64_t doe = z - era * 146097;
  // The corrections remove leap days so that dividing by 365 gives the year. On the era's last
  // day, 146096, the final term matters: 145999 / 365 is 399, while 146000 / 365 would be 400.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months counted from March: 0 is March, 11 is February.
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const int64_t m = mp < 10 ? mp + 3 : mp - 9;
  return {yoe + era * 400 + (m <= 2 ? 1 : 0), m, d};
}

bool isLeap(int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

// `month` must be 1 to 12, since it indexes the table; ParseRFC3339 checks it before calling.
int64_t daysIn(int64_t month, int64_t year) {
  static constexpr std::array<int64_t, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && isLeap(year)) return 29;
  return kDays[static_cast<size_t>(month - 1)];
}

// ---- texts of errors ----

// The quoting of time texts in their error messages: non-ASCII and control bytes as \xNN.
std::string quoteTime(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (unsigned char c : s) {
    // A line feed comes out as \x0a, and each byte of a multi-byte character gets its own escape.
    if (c >= 0x80 || c < ' ') {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
      continue;
    }
    if (c == '"' || c == '\\') out += '\\';
    out += static_cast<char>(c);
  }
  return out + "\"";
}

Error invalidDuration(std::string_view orig) { return Error::New("time: invalid duration " + quoteTime(orig)); }

// ---- durations ----

constexpr uint64_t kDurationLimit = uint64_t{1} << 63;

// The leading decimal digits of s as a number; nullopt on overflow.
std::optional<uint64_t> leadingInt(std::string_view& s) {
  uint64_t x = 0;
  size_t i = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    // Testing before the multiplication keeps x * 10 plus a digit within 64 unsigned bits.
    if (x > kDurationLimit / 10) return std::nullopt;
    x = x * 10 + static_cast<uint64_t>(s[i] - '0');
    // 2^63 itself passes, one more than int64_t holds, because the most negative duration has that
    // magnitude.
    if (x > kDurationLimit) return std::nullopt;
  }
  s.remove_prefix(i);
  // Without digits the result is 0 and s is unchanged; ParseDuration tells this from a written
  // zero by comparing sizes.
  return x;
}

// The leading fraction digits of s, as a number and its scale; digits past the precision
// are consumed but ignored.
void leadingFraction(std::string_view& s, uint64_t& x, double& scale) {
  size_t i = 0;
  bool overflow = false;
  x = 0;
  scale = 1;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    // The loop keeps running after overflow so that the surplus digits are still consumed and the
    // unit comes next.
    if (overflow) continue;
    if (x > (kDurationLimit - 1) / 10) {
      overflow = true;
      continue;
    }
    const uint64_t y = x * 10 + static_cast<uint64_t>(s[i] - '0');
    if (y > kDurationLimit) {
      overflow = true;
      continue;
    }
    x = y;
    // Grows only with digits that were taken, so x / scale stays the value of the fraction: "25"
    // gives 25 and 100.
    scale *= 10;
  }
  s.remove_prefix(i);
}

// Names match exactly, case included. Microseconds have three spellings: with an ASCII u, with
// U+00B5 and with U+03BC.
std::optional<uint64_t> unitNanos(std::string_view unit) {
  if (unit == "ns") return 1;
  if (unit == "us" || unit == "\u00b5s" || unit == "\u03bcs") return 1'000;
  if (unit == "ms") return 1'000'000;
  if (unit == "s") return 1'000'000'000;
  if (unit == "m") return 60'000'000'000;
  if (unit == "h") return 3'600'000'000'000;
  return std::nullopt;
}

// Writes the fraction v / 10^prec in front of `out`'s tail, trailing zeros (and a bare point)
// left out; gives v / 10^prec.
uint64_t prependFraction(std::string& out, uint64_t v, int prec) {
  // Digits are taken from the last to the first, and printing starts at the first that is not
  // zero. With v = 1500 and prec = 3, two zeros are skipped, ".5" is put in front and 1 is
  // returned.
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    const uint64_t digit = v % 10;
    print = print || digit != 0;
    if (print) out.insert(out.begin(), static_cast<char>('0' + digit));
    v /= 10;
  }
  if (print) out.insert(out.begin(), '.');
  return v;
}

void prependInt(std::string& out, uint64_t v) { out.insert(0, std::to_string(v)); }

// ---- RFC 3339 ----

struct ParseState {
  // Stays as given, for the messages, while `rest` shrinks as fields are read.
  std::string_view whole;
  std::string_view rest;

  // `value_elem` is the text left where reading stopped, `layout_elem` the piece of the layout
  // expected there.
  Error cannotParse(std::string_view value_elem, std::string_view layout_elem) const {
    return Error::New("parsing time " + quoteTime(whole) + " as " + quoteTime(kRFC3339Layout) + ": cannot parse " +
                      quoteTime(value_elem) + " as " + quoteTime(layout_elem));
  }
  Error outOfRange(std::string_view what) const {
    return Error::New("parsing time " + quoteTime(whole) + ": " + std::string(what) + " out of range");
  }
};

// False past the end, so a caller can probe an index without checking the length first.
bool isDigitAt(std::string_view s, size_t i) { return i < s.size() && s[i] >= '0' && s[i] <= '9'; }

// One or two digits (exactly two when `fixed`); nullopt when they are missing.
std::optional<int64_t> getNum(std::string_view& s, bool fixed) {
  if (!isDigitAt(s, 0)) return std::nullopt;
  if (!isDigitAt(s, 1)) {
    if (fixed) return std::nullopt;
    // Reached for the hour alone, the one field ParseRFC3339 reads with `fixed` false: "T9:" is
    // hour 9.
    const int64_t n = s[0] - '0';
    s.remove_prefix(1);
    return n;
  }
  const int64_t n = (s[0] - '0') * 10 + (s[1] - '0');
  s.remove_prefix(2);
  return n;
}

// The sign does not count towards the width: pad(-5, 4) is "-0005".
std::string pad(int64_t v, int width) {
  std::string digits = std::to_string(v < 0 ? -v : v);
  if (static_cast<int>(digits.size()) < width) digits.insert(0, static_cast<size_t>(width) - digits.size(), '0');
  return v < 0 ? "-" + digits : digits;
}

std::string formatRFC3339(const TimePoint& t, bool with_fraction) {
  // Adding the offset before splitting gives the date and time of day as read on the local clock.
  const int64_t local = t.Seconds.time_since_epoch().count() + t.Offset.count();
  // Flooring puts times before 1970 on the right day: -1 becomes day -1 and second 86399, which is
  // 1969-12-31T23:59:59.
  const int64_t days = floorDiv(local, kSecondsPerDay);
  const int64_t secs = local - days * kSecondsPerDay;
  const Civil date = civilFromDays(days);
  std::string out = pad(date.Year, 4) + "-" + pad(date.Month, 2) + "-" + pad(date.Day, 2) + "T" + pad(secs / 3600, 2) +
                    ":" + pad(secs / 60 % 60, 2) + ":" + pad(secs % 60, 2);
  if (with_fraction && t.Nanos.count() != 0) {
    std::string frac;
    // The whole part that prependFraction returns is not used, so Nanos must be from 0 to
    // 999999999. 500000000 gives ".5".
    prependFraction(frac, static_cast<uint64_t>(t.Nanos.count()), 9);
    out += frac;
  }
  const int64_t offset_minutes = t.Offset.count() / 60;
  // A time parsed with "+00:00" is therefore written back with "Z".
  if (offset_minutes == 0) return out + "Z";
  // The sign is split off first because / and % on a negative count would give negative parts.
  // -330 minutes gives "-05:30".
  const int64_t abs_minutes = offset_minutes < 0 ? -offset_minutes : offset_minutes;
  return out + (offset_minutes < 0 ? "-" : "+") + pad(abs_minutes / 60, 2) + ":" + pad(abs_minutes % 60, 2);
}

}  // namespace

// Midnight UTC of the date. The day is not checked but simply added, so January 32 is February 1.
TimePoint Date(int64_t year, int64_t month, int64_t day) {
  return TimePoint{.Seconds = std::chrono::sys_seconds(seconds(daysFromCivil(year, month, day) * kSecondsPerDay))};
}

int64_t Sub(const TimePoint& a, const TimePoint& b) {
  // The seconds are widened to 128 bits because a gap of about 292 years already exceeds int64_t
  // in nanoseconds. Offsets take no part: the same instant under two offsets differs by 0.
  const __int128 delta = static_cast<__int128>(a.Seconds.time_since_epoch().count() -
                                               static_cast<__int128>(b.Seconds.time_since_epoch().count())) *
                             kNanosPerSecond +
                         (a.Nanos.count() - b.Nanos.count());
  // Gaps too large for the result are clamped to the nearest limit instead of wrapping.
  if (delta > std::numeric_limits<int64_t>::max()) return std::numeric_limits<int64_t>::max();
  if (delta < std::numeric_limits<int64_t>::min()) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(delta);
}

// Sums pairs of number and unit such as "1h15m30.5s"; units may come in any order and may repeat.
Result<std::chrono::nanoseconds> ParseDuration(std::string_view text) {
  const std::string_view orig = text;
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  // Zero is the one number accepted without a unit. The sign is already gone, so "-0" and "+0"
  // pass as well.
  if (s == "0") return nanoseconds(0);
  if (s.empty()) return Fail(invalidDuration(orig));
  uint64_t total = 0;
  while (!s.empty()) {
    if (!(s[0] == '.' || (s[0] >= '0' && s[0] <= '9'))) return Fail(invalidDuration(orig));
    const size_t before_int = s.size();
    const auto whole = leadingInt(s);
    if (!whole) return Fail(invalidDuration(orig));
    uint64_t v = *whole;
    const bool pre = before_int != s.size();
    uint64_t frac = 0;
    double scale = 1;
    bool post = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      const size_t before_frac = s.size();
      leadingFraction(s, frac, scale);
      post = before_frac != s.size();
    }
    // Digits on one side of the point are enough: "5.s" and ".5s" pass, ".s" does not.
    if (!pre && !post) return Fail(invalidDuration(orig));
    // The unit runs up to the next digit or point, so "1h30m" yields "h" first, and a stray
    // character is reported as part of an unknown unit.
    size_t i = 0;
    while (i < s.size() && s[i] != '.' && !(s[i] >= '0' && s[i] <= '9')) ++i;
    if (i == 0) return Fail(Error::New("time: missing unit in duration " + quoteTime(orig)));
    const std::string_view unit_text = s.substr(0, i);
    s.remove_prefix(i);
    const auto unit = unitNanos(unit_text);
    if (!unit) {
      return Fail(Error::New("time: unknown unit " + quoteTime(unit_text) + " in duration " + quoteTime(orig)));
    }
    // Comparing by division avoids forming a product that could wrap.
    if (v > kDurationLimit / *unit) return Fail(invalidDuration(orig));
    v *= *unit;
    if (frac > 0) {
      // For "1.5h" this adds 5 * (3.6e12 / 10) = 1.8e12 ns, half an hour. The cast drops any part
      // of a nanosecond.
      v += static_cast<uint64_t>(static_cast<double>(frac) * (static_cast<double>(*unit) / scale));
      if (v > kDurationLimit) return Fail(invalidDuration(orig));
    }
    total += v;
    if (total > kDurationLimit) return Fail(invalidDuration(orig));
  }
  if (negative) return nanoseconds(static_cast<int64_t>(0 - total));  // -2^63 wraps onto itself
  // The magnitude 2^63 is allowed only with a minus sign; a positive duration ends at 2^63 - 1.
  if (total > kDurationLimit - 1) return Fail(invalidDuration(orig));
  return nanoseconds(static_cast<int64_t>(total));
}

std::string FormatDuration(std::chrono::nanoseconds d) {
  const int64_t n = d.count();
  const bool negative = n < 0;
  uint64_t u = static_cast<uint64_t>(n);
  // Negating as unsigned also works for the smallest int64_t, which has no positive counterpart:
  // it becomes 2^63.
  if (negative) u = 0 - u;
  std::string out;
  if (u < static_cast<uint64_t>(kNanosPerSecond)) {
    if (u == 0) return "0s";
    int prec = 0;
    if (u < 1'000) {
      out = "ns";
    } else if (u < 1'000'000) {
      prec = 3;
      out = "\u00b5s";
    } else {
      prec = 6;
      out = "ms";
    }
    u = prependFraction(out, u, prec);
    prependInt(out, u);
  } else {
    // Each part goes in front of the last. For 5400 s the text grows from "0s" to "30m0s" to
    // "1h30m0s".
    out = "s";
    u = prependFraction(out, u, 9);
    prependInt(out, u % 60);
    u /= 60;
    // Larger units appear only when needed, but the smaller ones then stay, even at zero.
    if (u > 0) {
      out.insert(out.begin(), 'm');
      prependInt(out, u % 60);
      u /= 60;
      if (u > 0) {
        out.insert(out.begin(), 'h');
        // Hours are the largest unit, so they are not reduced: two days print as "48h0m0s".
        prependInt(out, u);
      }
    }
  }
  if (negative) out.insert(out.begin(), '-');
  return out;
}

Result<TimePoint> ParseRFC3339(std::string_view text) {
  ParseState st{.whole = text, .rest = text};
  std::string_view& s = st.rest;

  // Consumes the text only on a match, so an error quotes the rest from the point of the mismatch.
  auto literal = [&](std::string_view lit) -> bool {
    if (s.substr(0, lit.size()) != lit) return false;
    s.remove_prefix(lit.size());
    return true;
  };

  // Year: four digits.
  if (s.size() < 4 || !isDigitAt(s, 0) || !isDigitAt(s, 1) || !isDigitAt(s, 2) || !isDigitAt(s, 3)) {
    return Fail(st.cannotParse(s, "2006"));
  }
  const int64_t year = (s[0] - '0') * 1000 + (s[1] - '0') * 100 + (s[2] - '0') * 10 + (s[3] - '0');
  s.remove_prefix(4);
  if (!literal("-")) return Fail(st.cannotParse(s, "-"));

  // Marks where the field begins, for the message if it cannot be read.
  std::string_view hold = s;
  const auto month = getNum(s, true);
  if (!month) return Fail(st.cannotParse(hold, "01"));
  if (*month < 1 || *month > 12) return Fail(st.outOfRange("month"));
  if (!literal("-")) return Fail(st.cannotParse(s, "-"));

  hold = s;
  const auto day = getNum(s, true);
  if (!day) return Fail(st.cannotParse(hold, "02"));
  // Only an upper bound for now. Day 0 and the month's real length are checked after the whole
  // text is read, so a syntax error further on is reported before "30 February".
  if (*day > 31) return Fail(st.outOfRange("day"));
  if (!literal("T")) return Fail(st.cannotParse(s, "T"));

  hold = s;
  const auto hour = getNum(s, false);
  if (!hour) return Fail(st.cannotParse(hold, "15"));
  if (*hour >= 24) return Fail(st.outOfRange("hour"));
  if (!literal(":")) return Fail(st.cannotParse(s, ":"));

  hold = s;
  const auto minute = getNum(s, true);
  if (!minute) return Fail(st.cannotParse(hold, "04"));
  if (*minute >= 60) return Fail(st.outOfRange("minute"));
  if (!literal(":")) return Fail(st.cannotParse(s, ":"));

  hold = s;
  const auto second = getNum(s, true);
  if (!second) return Fail(st.cannotParse(hold, "05"));
  // A leap second written as 60 is refused.
  if (*second >= 60) return Fail(st.outOfRange("second"));

  // A fraction of seconds: a point or comma and digits, read to nanoseconds (extra digits
  // dropped).
  int64_t nanos = 0;
  // A point without a digit after it is left in place and then fails as an offset.
  if (s.size() >= 2 && (s[0] == '.' || s[0] == ',') && isDigitAt(s, 1)) {
    size_t n = 1;
    while (isDigitAt(s, n)) ++n;
    int64_t scale = kNanosPerSecond;
    // ".25" adds 200000000 and 50000000. Digits after the ninth are passed over by n but add
    // nothing.
    for (size_t i = 1; i < n && i <= 9; ++i) {
      scale /= 10;
      nanos += (s[i] - '0') * scale;
    }
    s.remove_prefix(n);
  }

  // The offset: Z, or a sign with hh:mm.
  int64_t offset = 0;
  hold = s;
  if (!s.empty() && s[0] == 'Z') {
    s.remove_prefix(1);
  } else {
    // The size test comes first because it makes reading s[0] and s[3] valid.
    if (s.size() < 6 || s[3] != ':' || (s[0] != '+' && s[0] != '-')) return Fail(st.cannotParse(hold, "Z07:00"));
    // getNum shortens the view it is given, so it works on these two and leaves s, whose sign is
    // still needed.
    std::string_view hh = s.substr(1, 2);
    std::string_view mm = s.substr(4, 2);
    const auto oh = getNum(hh, true);
    const auto om = getNum(mm, true);
    if (!oh || !om) return Fail(st.cannotParse(hold, "Z07:00"));
    if (*oh > 24) return Fail(st.outOfRange("time zone offset hour"));
    if (*om > 60) return Fail(st.outOfRange("time zone offset minute"));
    // "-05:30" gives (5 * 60 + 30) * 60 * -1 = -19800 seconds.
    offset = (*oh * 60 + *om) * 60 * (s[0] == '-' ? -1 : 1);
    s.remove_prefix(6);
  }
  if (!s.empty()) {
    return Fail(Error::New("parsing time " + quoteTime(text) + ": extra text: " + quoteTime(s)));
  }
  if (*day < 1 || *day > daysIn(*month, year)) return Fail(st.outOfRange("day"));

  const int64_t local = daysFromCivil(year, *month, *day) * kSecondsPerDay + *hour * 3600 + *minute * 60 + *second;
  // Local time minus offset is UTC: 12:00 at +02:00 is stored as 10:00. The offset is kept beside
  // it so that formatting can restore the local clock.
  return TimePoint{.Seconds = std::chrono::sys_seconds(seconds(local - offset)),
                   .Nanos = nanoseconds(nanos),
                   .Offset = seconds(offset)};
}

// The fraction is dropped, not rounded.
std::string FormatRFC3339(const TimePoint& t) { return formatRFC3339(t, false); }
std::string FormatRFC3339Nano(const TimePoint& t) { return formatRFC3339(t, true); }

}  // namespace ot::timetext
