// The logger: level filtering and serialised delivery of whole lines.
#include "base/log/log.h"

#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

namespace ot::log {
namespace {

// One write(2) per line so that lines from several processes sharing the stream stay whole.
void WriteToStandardError(std::string_view line) {
  std::string text(line);
  text += '\n';
  const char* data = text.data();
  size_t left = text.size();
  while (left > 0) {
    const ssize_t written = ::write(STDERR_FILENO, data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      return;  // nowhere left to report a failing standard error
    }
    data += written;
    left -= static_cast<size_t>(written);
  }
}

}  // namespace

Logger::Logger(Sink sink, Level min, Clock clock)
    : sink_(sink ? std::move(sink) : Sink(WriteToStandardError)),
      clock_(clock ? std::move(clock) : Clock([] { return std::chrono::system_clock::now(); })),
      min_(min) {}

void Logger::Log(Level level, std::string_view message, std::initializer_list<Field> fields) {
  if (!Enabled(level)) return;
  const std::string line = FormatLine(clock_(), level, message, fields);
  std::lock_guard lock(mutex_);
  sink_(line);
}

void Logger::Debug(std::string_view message, std::initializer_list<Field> fields) {
  Log(Level::kDebug, message, fields);
}
void Logger::Info(std::string_view message, std::initializer_list<Field> fields) { Log(Level::kInfo, message, fields); }
void Logger::Warn(std::string_view message, std::initializer_list<Field> fields) { Log(Level::kWarn, message, fields); }
void Logger::Error(std::string_view message, std::initializer_list<Field> fields) {
  Log(Level::kError, message, fields);
}

void Logger::SetMinLevel(Level min) { min_.store(min, std::memory_order_relaxed); }

bool Logger::Enabled(Level level) const { return level >= min_.load(std::memory_order_relaxed); }

Logger& Default() {
  // Leaked on purpose: code running during static destruction may still log.
  static Logger* const logger = new Logger();
  return *logger;
}

}  // namespace ot::log
