/*
 * Talks to a child process in lines of JSON: requests go to its input, and two detached threads
 * read its output and error streams. Request files a promise under a fresh id, writes its line and
 * blocks until the output reader finds a reply with that id. When the output ends, that reader
 * fails everything still waiting with the child's last error lines. The threads share their state
 * with the Sidecar object through SidecarShared, which lives as long as its last holder.
 */
#include "shell/sidecar.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <thread>
#include <vector>

#include "base/jsonrecord/parse.h"

namespace ot::shell {

using canonjson::Value;

namespace {

constexpr size_t kRecentLines = 20;
// The error stream often still holds the sidecar's last words when its output ends.
constexpr auto kErrorTail = std::chrono::milliseconds(500);
constexpr auto kPoll = std::chrono::milliseconds(20);

// Builds the whole line first, so it goes to the error stream in one WriteAll call.
void Say(std::string_view text) {
  std::string line = "ot-desktop: " + std::string(text) + "\n";
  (void)WriteAll(2, line);
}

// Reads a descriptor line by line: a line feed ends a line and is dropped with a carriage return
// before it; a last line without a line feed counts too.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}
  bool Next(std::string& line) {
    for (;;) {
      size_t end = buffer_.find('\n', scanned_);
      if (end != std::string::npos) {
        line.assign(buffer_, 0, end);
        buffer_.erase(0, end + 1);
        scanned_ = 0;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return true;
      }
      // Remembers how far the search got, so a long line arriving in many chunks is not searched
      // from its start each time. With "ab" buffered and no line feed, the next search begins at
      // 2.
      scanned_ = buffer_.size();
      char chunk[65536];
      ssize_t n = ::read(fd_, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      // A read error counts as the end of the stream. Buffered text is returned once as the last
      // line; the following call finds the buffer empty and returns false.
      if (n <= 0) {
        if (buffer_.empty()) return false;
        line = std::move(buffer_);
        buffer_.clear();
        scanned_ = 0;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return true;
      }
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }

 private:
  int fd_;
  std::string buffer_;
  size_t scanned_ = 0;
};

}  // namespace

// The mutex guards every other field. Once stopped is set, no reader is left to answer, so nothing
// may be added to pending.
struct SidecarShared {
  std::mutex mutex;
  std::condition_variable error_ended_cv;
  bool error_ended = false;
  std::deque<std::string> recent;
  std::optional<std::string> stopped;
  std::map<std::string, std::promise<Result<Value>>> pending;
};

namespace {

// A callback that fails loses its own line only: the reader goes on with the next.
template <class F>
void Deliver(F&& call, bool present) {
  // Calling an empty std::function would throw, so a callback that was not given is skipped
  // quietly instead of being logged as a failure.
  if (!present) return;
  try {
    call();
  } catch (const std::exception& e) {
    Say(std::string("handling a sidecar line failed: ") + e.what());
  } catch (...) {
    Say("handling a sidecar line failed");
  }
}

void ReadErrors(std::shared_ptr<SidecarShared> shared, int fd) {
  try {
    LineReader reader(fd);
    std::string line;
    while (reader.Next(line)) {
      // Written before the lock is taken, so a slow error stream does not hold up the output
      // reader or requests.
      Say(line);
      std::lock_guard lock(shared->mutex);
      if (shared->recent.size() >= kRecentLines) shared->recent.pop_front();
      shared->recent.push_back(line);
    }
  } catch (const std::exception& e) {
    Say(std::string("error reader failed: ") + e.what());
  } catch (...) {
    Say("error reader failed");
  }
  ::close(fd);
  std::lock_guard lock(shared->mutex);
  // Set after a failure as well; otherwise ReadOutput would wait out the whole kErrorTail.
  shared->error_ended = true;
  shared->error_ended_cv.notify_all();
}

// Sorts each line by its keys in a fixed order: progress, event, ready, then id. A line with both
// "event" and "id" is therefore an event and answers no request.
void ReadOutput(std::shared_ptr<SidecarShared> shared, int fd, std::promise<ReadyOutcome> ready,
                Sidecar::OnStep on_step, Sidecar::OnEvent on_event) {
  bool ready_held = true;
  try {
    LineReader reader(fd);
    std::string line;
    while (reader.Next(line)) {
      Result<Value> parsed = jsonrecord::Parse(line);
      if (!parsed) {
        Say("unreadable reply line: " + line);
        continue;
      }
      const auto* object = std::get_if<Value::Object>(&parsed->V);
      if (object == nullptr) continue;
      if (auto it = object->find("progress");
          it != object->end() && std::holds_alternative<std::string>(it->second.V)) {
        Deliver([&] { on_step(std::get<std::string>(it->second.V)); }, bool(on_step));
        continue;
      }
      if (object->contains("event")) {
        Deliver([&] { on_event(*parsed); }, bool(on_event));
        continue;
      }
      if (auto it = object->find("ready"); it != object->end()) {
        const bool* flag = std::get_if<bool>(&it->second.V);
        if (flag != nullptr && *flag) {
          // A promise can be set only once, and a second "ready" line would make set_value throw
          // and end the reading loop.
          if (ready_held) {
            ready.set_value(std::nullopt);
            ready_held = false;
          }
          continue;
        }
      }
      std::string id;
      if (auto it = object->find("id"); it != object->end()) {
        if (const auto* text = std::get_if<std::string>(&it->second.V)) id = *text;
      }
      // A missing or non-text id leaves the empty string, which no request uses because ids are
      // printed numbers. Lines with an unknown id are dropped the same way.
      std::lock_guard lock(shared->mutex);
      if (auto waiting = shared->pending.find(id); waiting != shared->pending.end()) {
        waiting->second.set_value(std::move(*parsed));
        shared->pending.erase(waiting);
      }
    }
  } catch (const std::exception& e) {
    Say(std::string("output reader failed: ") + e.what());
  } catch (...) {
    Say("output reader failed");
  }
  ::close(fd);

  // Gives the error reader a moment to store the last lines before they go into the message. The
  // wait releases the mutex, which that thread needs to add them.
  std::unique_lock lock(shared->mutex);
  shared->error_ended_cv.wait_for(lock, kErrorTail, [&] { return shared->error_ended; });
  std::string message = "The native sidecar stopped.";
  if (!shared->recent.empty()) {
    message = "The native sidecar stopped:";
    for (const std::string& line : shared->recent) message += "\n" + line;
  }
  // Failing the waiting requests and setting stopped happen under one lock, so a request either is
  // in the map and fails here or sees stopped and never enters it.
  for (auto& [id, slot] : shared->pending) slot.set_value(Fail(message));
  shared->pending.clear();
  if (ready_held) ready.set_value(message);
  shared->stopped = message;
}

}  // namespace

std::pair<std::shared_ptr<Sidecar>, std::future<ReadyOutcome>> Sidecar::Start(Child child, OnStep on_step,
                                                                              OnEvent on_event) {
  auto shared = std::make_shared<SidecarShared>();
  std::thread(ReadErrors, shared, child.stderr_fd).detach();
  std::promise<ReadyOutcome> ready;
  // The future has to be taken before the promise is moved into the thread.
  std::future<ReadyOutcome> ready_wait = ready.get_future();
  std::thread(ReadOutput, shared, child.stdout_fd, std::move(ready), std::move(on_step), std::move(on_event)).detach();
  std::shared_ptr<Sidecar> sidecar(new Sidecar());
  sidecar->shared_ = std::move(shared);
  sidecar->pid_ = child.pid;
  sidecar->stdin_fd_ = child.stdin_fd;
  return {std::move(sidecar), std::move(ready_wait)};
}

Sidecar::~Sidecar() {
  // The last holder is gone: whatever Stop has not collected is closed and reaped without waiting.
  if (stdin_fd_ >= 0) ::close(stdin_fd_);
  // Stop leaves -1 here once it has taken over the child, so the process is not killed or reaped a
  // second time.
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

Result<Value> Sidecar::Request(Value::Object request) {
  const std::string id = std::to_string(next_id_.fetch_add(1));
  // Replaces any "id" the caller put in the request, since replies are matched by this one.
  request["id"] = Value(id);
  std::string line;
  if (Status encoded = canonjson::AppendObject(request, line, canonjson::HTML::kKeep); !encoded.ok()) {
    return Fail(Error::Wrap(encoded.error(), "sending to the native sidecar"));
  }
  line += '\n';

  std::promise<Result<Value>> slot;
  std::future<Result<Value>> reply = slot.get_future();
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->stopped) return Fail(*shared_->stopped);
    // Filed before the line is written, because the reply may arrive before WriteAll returns.
    shared_->pending.emplace(id, std::move(slot));
  }
  std::string write_error;
  {
    // Held for the whole write, so lines of concurrent requests do not mix and Stop cannot close
    // the descriptor halfway through.
    std::lock_guard lock(stdin_mutex_);
    if (stdin_fd_ < 0) {
      write_error = kSidecarStopped;
    } else if (!WriteAll(stdin_fd_, line)) {
      write_error = std::strerror(errno);
    }
  }
  if (!write_error.empty()) {
    std::lock_guard lock(shared_->mutex);
    // If the output reader has already settled this id, nothing is left to erase and the write
    // error is still what the caller gets.
    shared_->pending.erase(id);
    return Fail("sending to the native sidecar: " + write_error);
  }
  try {
    // Waits without a time limit: it ends with the reply or when the output reader finishes and
    // fails the slot.
    return reply.get();
  } catch (const std::future_error&) {
    return Fail(std::string(kNoReply));
  }
}

void Sidecar::Stop(std::chrono::milliseconds grace) {
  {
    std::lock_guard lock(stdin_mutex_);
    // The end of its input is what asks the sidecar to exit; a signal follows only if the grace
    // period runs out.
    if (stdin_fd_ >= 0) ::close(stdin_fd_);
    stdin_fd_ = -1;
  }
  pid_t pid;
  {
    std::lock_guard lock(child_mutex_);
    // Taking the id and leaving -1 lets one caller alone do the waiting; a second Stop returns at
    // once.
    pid = pid_;
    pid_ = -1;
  }
  if (pid <= 0) return;
  const auto deadline = std::chrono::steady_clock::now() + grace;
  for (;;) {
    pid_t done = ::waitpid(pid, nullptr, WNOHANG);
    // An error other than an interruption means there is no child to wait for, so it ends the wait
    // too.
    if (done == pid || (done < 0 && errno != EINTR)) return;
    // Checked after waitpid, so even with a grace of 0 a child that has already exited is
    // collected without being killed.
    if (std::chrono::steady_clock::now() >= deadline) {
      Say("the sidecar did not exit within " + std::to_string(grace.count()) + "ms after its input closed; killing it");
      ::kill(pid, SIGKILL);
      // SIGKILL cannot be ignored, so this wait has no deadline; it repeats only when a signal
      // interrupts it.
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
      return;
    }
    std::this_thread::sleep_for(kPoll);
  }
}

}  // namespace ot::shell
