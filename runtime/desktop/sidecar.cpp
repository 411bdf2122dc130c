#include "runtime/desktop/sidecar.h"

#include <unistd.h>

#include <cerrno>
#include <exception>
#include <functional>
#include <memory>
#include <tuple>
#include <utility>

#include "base/files/read_file.h"
#include "base/printfmt/printfmt.h"
#include "base/jsonrecord/record.h"
#include "base/log/log.h"
#include "base/sync/bounded_pool.h"
#include "base/text/utf8.h"
#include "runtime/desktop/system_error.h"
#include "runtime/local/application/encode.h"

namespace ot::desktop {
namespace {

// The request line as the reader sees it; the operation reads its own members from the line.
struct Request {
  std::string ID{};
  std::string Operation{};
  std::string Path{};
};

// Only the id: how far a line that fails to decode still names its request.
struct RequestID {
  std::string ID{};
};

struct Reply {
  std::string ID{};
  canonjson::Value Result{};
  std::optional<application::Fault> Error{};
};

}  // namespace
}  // namespace ot::desktop

template <>
struct ot::jsonrecord::Record<ot::desktop::Request> {
  static constexpr std::string_view kName = "request";
  static constexpr auto kFields = std::tuple{jsonrecord::Field("id", &ot::desktop::Request::ID),
                                             jsonrecord::Field("operation", &ot::desktop::Request::Operation),
                                             jsonrecord::Field("path", &ot::desktop::Request::Path, kOmitEmpty)};
};

template <>
struct ot::jsonrecord::Record<ot::desktop::RequestID> {
  static constexpr std::string_view kName = "request";
  static constexpr auto kFields = std::tuple{jsonrecord::Field("id", &ot::desktop::RequestID::ID)};
};

template <>
struct ot::jsonrecord::Record<ot::desktop::Reply> {
  static constexpr std::string_view kName = "reply";
  static constexpr auto kFields = std::tuple{jsonrecord::Field("id", &ot::desktop::Reply::ID),
                                             jsonrecord::Field("result", &ot::desktop::Reply::Result, kOmitEmpty),
                                             jsonrecord::Field("error", &ot::desktop::Reply::Error, kOmitEmpty)};
};

namespace ot::desktop {
namespace {

constexpr size_t kReadBuffer = 4096;

application::Fault InternalFault(std::string message) {
  return application::Fault{std::string(application::kInternal), std::move(message)};
}

}  // namespace

bool IsBlank(std::string_view line) {
  size_t i = 0;
  while (i < line.size()) {
    size_t length = 0;
    const char32_t c = text::DecodeRuneAt(line, i, length);
    if (!text::IsSpaceRune(c)) return false;  // an invalid byte reads as U+FFFD, no space
    i += length;
  }
  return true;
}

Sidecar::Sidecar(Executor& app, std::string data_dir, Lines& out)
    : app_(app), data_dir_(std::move(data_dir)), out_(out) {}

Result<canonjson::Value> Sidecar::Execute(const Context& ctx, std::string_view operation, std::string_view path,
                                       std::string_view line) {
  if (operation == "source.open") {
    OT_ASSIGN_OR_RETURN(application::Address opened, app_.OpenSource(ctx, path));
    return canonjson::Value{canonjson::Value::Object{
        {"identity", canonjson::Value::Object{{"scenarioId", opened.ScenarioID}, {"experimentId", opened.ExperimentID}}}}};
  }
  return app_.Execute(ctx, operation, line);
}

Sidecar::Handled Sidecar::Handle(const Context& ctx, std::string_view line) {
  Request request;
  if (Status decoded = jsonrecord::Unmarshal(line, request); !decoded.ok()) {
    RequestID named;
    (void)jsonrecord::Unmarshal(line, named);  // the id, when it decodes by itself
    return Handled{.ID = named.ID,
                   .Error = application::Fault{std::string(application::kInvalidRequest), decoded.error().message()}};
  }
  Handled handled{.ID = request.ID};
  try {
    Result<canonjson::Value> result = Execute(ctx, request.Operation, request.Path, line);
    if (result.ok()) {
      handled.Result = std::move(*result);
    } else {
      handled.Error = application::Classify(result.error());
    }
  } catch (const std::exception& ex) {
    handled.Error = InternalFault(printfmt::Sprintf("operation %q failed: %s", request.Operation, ex.what()));
  } catch (...) {
    handled.Error = InternalFault(printfmt::Sprintf("operation %q failed", request.Operation));
  }
  return handled;
}

std::string Sidecar::EncodeReply(Handled handled) {
  Result<std::string> line = Fail("no reply");
  if (handled.Error) {
    line = application::Encode(Reply{.ID = handled.ID, .Error = handled.Error});
  } else {
    // The result is moved into the line's value and written once: a download's Base64 text is
    // neither copied nor read back.
    canonjson::Value::Object reply{{"id", handled.ID}};
    if (!std::holds_alternative<std::monostate>(handled.Result.V)) reply.emplace("result", std::move(handled.Result));
    line = application::Encode(canonjson::Value(std::move(reply)));
  }
  if (line.ok()) return std::move(*line);
  // Written directly: texts alone always encode.
  const canonjson::Value replacement = canonjson::Value::Object{
      {"id", handled.ID},
      {"error",
       canonjson::Value::Object{{"code", std::string(application::kInternal)}, {"message", line.error().message()}}}};
  return canonjson::Encode(replacement).value();
}

void Sidecar::Answer(std::string_view line) {
  std::string reply;
  try {
    reply = EncodeReply(Handle(Context::Background(), line));
  } catch (const std::exception& ex) {
    // Out of memory while building the reply: the request cannot even be named.
    log::Default().Error("answering a request line", {{"err", std::string(ex.what())}});
    return;
  }
  out_.WriteLine(reply);
}

Status Sidecar::Serve(int fd) {
  // Lines are answered on a bounded pool: past its queue the reader waits, and so does the
  // writer on the other end of the pipe.
  sync::BoundedPool pool(sync::BoundedPool::MachineWorkers(), kQueuedLines);
  const auto dispatch = [&](std::string bytes) {
    pool.Submit([this, line = std::move(bytes)] { Answer(line); });
  };

  std::optional<ot::Error> read_error;
  try {
    read_error = ReadLines(fd, dispatch);
  } catch (const std::exception& ex) {
    // Out of memory: stop reading, but let every line in flight finish with this reader.
    read_error = Error::New(std::string("reading request lines: ") + ex.what());
  }
  pool.Close();
  if (read_error) return Fail(*read_error);
  if (std::optional<ot::Error> written = out_.WriteError()) return Fail(*written);
  return {};
}

std::optional<ot::Error> Sidecar::ReadLines(int fd, const std::function<void(std::string)>& dispatch) {
  std::optional<ot::Error> read_error;
  std::string pending;
  bool discarding = false;  // inside a line past the limit, until its line feed
  char buffer[kReadBuffer];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      read_error = Error::New(printfmt::Sprintf("read /dev/stdin: %s", SystemText(errno)));
      break;
    }
    if (n == 0) break;
    std::string_view chunk(buffer, static_cast<size_t>(n));
    while (!chunk.empty()) {
      const size_t feed = chunk.find('\n');
      const size_t take = feed == std::string_view::npos ? chunk.size() : feed + 1;
      if (!discarding) pending.append(chunk.substr(0, take));
      chunk.remove_prefix(take);
      if (!discarding && pending.size() > kMaxLineBytes) {
        out_.WriteLine(EncodeReply(
            Handled{.Error = application::Fault{std::string(application::kInvalidRequest),
                                                "request line longer than " + files::SizeText(kMaxLineBytes)}}));
        pending.clear();
        discarding = true;
      }
      if (feed == std::string_view::npos) break;
      if (discarding) {
        discarding = false;
        continue;
      }
      if (!IsBlank(pending)) dispatch(std::move(pending));
      pending.clear();
    }
  }
  // A last line without its line feed is served too.
  if (!discarding && !IsBlank(pending)) dispatch(std::move(pending));
  return read_error;
}

}  // namespace ot::desktop
