// The process's structured logger: one line per event, with key=value fields.
//
//   ot::log::Default().Info("catalog loaded", {{"path", path}, {"entries", 42}});
//   -> 2026/12/17 18:27:47 INFO catalog loaded path=/srv/menu.yaml entries=42
//   ot::log::Default().Error("cannot open", {{"err", err}});
//   -> 2026/12/17 18:27:48 ERROR cannot open err="database is locked"
//
// A line is the UTC date and time, the level in capitals, the message as given (lowercase by
// convention) and the fields in the order given. A value is written plain when it is
// non-empty and holds no blank, '=', '"' or control character, and quoted (printfmt::Quote)
// otherwise; numbers and truth values in their %v form, errors as their message.
//
// Thread safety: a Logger may be used from any number of threads; each line reaches the sink
// whole, in one call made under the logger's mutex.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <string>
#include <string_view>

#include "base/printfmt/printfmt.h"

namespace ot::log {

enum class Level { kDebug, kInfo, kWarn, kError };

struct Field {
  std::string key;
  printfmt::Arg value;
};

// Receives one finished line, without its line feed.
using Sink = std::function<void(std::string_view line)>;
using Clock = std::function<std::chrono::system_clock::time_point()>;

class Logger {
 public:
  // An empty sink writes to standard error (one write per line, line feed included); an empty
  // clock reads the system clock. Lines below `min` are dropped. The clock is called from the
  // logging threads without the lock held, so it must be thread-safe itself.
  explicit Logger(Sink sink = {}, Level min = Level::kInfo, Clock clock = {});

  void Log(Level level, std::string_view message, std::initializer_list<Field> fields = {});
  void Debug(std::string_view message, std::initializer_list<Field> fields = {});
  void Info(std::string_view message, std::initializer_list<Field> fields = {});
  void Warn(std::string_view message, std::initializer_list<Field> fields = {});
  void Error(std::string_view message, std::initializer_list<Field> fields = {});

  // Lowers (or raises) the level below which lines are dropped.
  void SetMinLevel(Level min);
  bool Enabled(Level level) const;

 private:
  Sink sink_;
  Clock clock_;
  std::atomic<Level> min_;
  std::mutex mutex_;  // serialises calls to sink_
};

// The process logger, writing to standard error from level info up. Never destroyed.
Logger& Default();

// One log line without its line feed; exposed for the logger's tests and for tools that
// write lines of the same shape.
std::string FormatLine(std::chrono::system_clock::time_point time, Level level, std::string_view message,
                       std::initializer_list<Field> fields);

}  // namespace ot::log
