#include "runtime/desktop/lines.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/printfmt/printfmt.h"
#include "base/canonjson/json.h"
#include "base/log/log.h"
#include "runtime/desktop/system_error.h"
#include "runtime/local/application/encode.h"

namespace ot::desktop {

Status WriteAll(int fd, std::string_view bytes, std::string_view name) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      const int code = errno;
      if (code == EINTR) continue;
      if (code == EAGAIN || code == EWOULDBLOCK) {
        pollfd wait{.fd = fd, .events = POLLOUT, .revents = 0};
        (void)::poll(&wait, 1, -1);
        continue;
      }
      return Fail(printfmt::Sprintf("write %s: %s", name, SystemText(code)));
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Lines::Lines(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}

void Lines::Progress(std::string_view step) {
  // A text always encodes (invalid UTF-8 becomes U+FFFD).
  WriteLine(application::Encode(canonjson::Value{canonjson::Value::Object{{"progress", std::string(step)}}}).value());
}

void Lines::Ready() { WriteLine(application::Encode(canonjson::Value{canonjson::Value::Object{{"ready", true}}}).value()); }

namespace {

struct EventLine {
  application::Event Event{};
};

}  // namespace
}  // namespace ot::desktop

template <>
struct ot::jsonrecord::Record<ot::desktop::EventLine> {
  static constexpr std::string_view kName = "main.event";
  static constexpr auto kFields = std::tuple{jsonrecord::Field("event", &ot::desktop::EventLine::Event)};
};

namespace ot::desktop {

void Lines::Event(const application::Event& event) {
  Result<std::string> line = application::Encode(EventLine{event});
  if (!line.ok()) {
    log::Default().Error("dropping an event that cannot be encoded", {{"kind", event.Kind}, {"err", line.error()}});
    return;
  }
  WriteLine(*line);
}

void Lines::WriteLine(std::string_view line) {
  // A short line goes out with its line feed in one write; a long one (a download) is not
  // copied for the sake of one byte: the feed follows it while the lock is still held, so no
  // other line can come between.
  constexpr size_t kCopyBelow = size_t{1} << 16;
  std::string whole;
  if (line.size() < kCopyBelow) {
    whole.reserve(line.size() + 1);
    whole.append(line);
    whole.push_back('\n');
  }
  std::lock_guard lock(mutex_);
  Status written = whole.empty() ? WriteAll(fd_, line, name_) : WriteAll(fd_, whole, name_);
  if (written.ok() && whole.empty()) written = WriteAll(fd_, "\n", name_);
  if (!written.ok() && !first_error_) first_error_ = written.error();
}

std::optional<ot::Error> Lines::WriteError() const {
  std::lock_guard lock(mutex_);
  return first_error_;
}

}  // namespace ot::desktop
