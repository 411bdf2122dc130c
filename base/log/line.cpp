// The text of one log line.
#include <chrono>
#include <ctime>
#include <string>
#include <string_view>

#include "base/printfmt/printfmt.h"
#include "base/log/log.h"

namespace ot::log {
namespace {

std::string_view LevelName(Level level) {
  switch (level) {
    case Level::kDebug:
      return "DEBUG";
    case Level::kInfo:
      return "INFO";
    case Level::kWarn:
      return "WARN";
    case Level::kError:
      return "ERROR";
  }
  return "ERROR";  // unreachable for a valid Level
}

// Values that would be ambiguous when the line is split on blanks and '=' are quoted.
bool NeedsQuotes(std::string_view text) {
  if (text.empty()) return true;
  for (char c : text) {
    // Without the cast, a platform with signed char sees the bytes of "é" as negative, hence below
    // the blank, and would quote every non-ASCII value.
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= ' ' || byte == 0x7F || c == '=' || c == '"') return true;
  }
  return false;
}

std::string FormatTime(std::chrono::system_clock::time_point time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm utc{};
  // gmtime_r fills the caller's buffer. Logger::Log formats before taking its mutex, so a static
  // buffer shared by several threads would be overwritten.
  gmtime_r(&seconds, &utc);
  // tm_year counts from 1900 and tm_mon from 0: December 2026 is held as 126 and 11 and printed as
  // 2026/12.
  return printfmt::Sprintf("%04d/%02d/%02d %02d:%02d:%02d", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour,
                        utc.tm_min, utc.tm_sec);
}

}  // namespace

std::string FormatLine(std::chrono::system_clock::time_point time, Level level, std::string_view message,
                       std::initializer_list<Field> fields) {
  std::string line = FormatTime(time);
  line += ' ';
  line += LevelName(level);
  line += ' ';
  line += message;
  for (const Field& field : fields) {
    line += ' ';
    line += field.key;
    line += '=';
    // Quoting is decided on the formatted text, not on the type: 42 stays plain and an empty
    // string becomes "". Key and message are written as given.
    const std::string value = printfmt::Sprintf("%v", field.value);
    line += NeedsQuotes(value) ? printfmt::Quote(value) : value;
  }
  return line;
}

}  // namespace ot::log
