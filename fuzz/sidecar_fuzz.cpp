// Fuzz target for the sidecar's request lines: the input is what the shell writes to the
// sidecar's standard input, read by the line reader and decoded line by line, each run through
// an executor that reads its payload as an operation input and echoes it. Errors returned as
// values are expected; a crash, a hang, a sanitizer report, or an output line that is not one
// JSON object naming its request ("id" a text, a "result" or an "error" with "code" and
// "message", never both) is a bug. A second pass hands the whole input to Handle as one line.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>

#include "base/jsonrecord/parse.h"
#include "runtime/desktop/lines.h"
#include "runtime/desktop/sidecar.h"
#include "runtime/desktop/signals.h"
#include "runtime/local/application/payload.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

struct Input {
  ot::application::Address Identity{};
  ot::canonjson::Value Value{};
  std::string Name{};
};

}  // namespace

template <>
struct ot::jsonrecord::Record<Input> {
  static constexpr std::string_view kName = "fuzz.Input";
  static constexpr auto kFields =
      std::tuple{jsonrecord::Field("identity", &Input::Identity), jsonrecord::Field("value", &Input::Value),
                 jsonrecord::Field("name", &Input::Name, kOmitEmpty | kBase64)};
};

namespace {

class Echo : public ot::desktop::Executor {
 public:
  ot::Result<ot::canonjson::Value> Execute(const ot::Context&, std::string_view operation,
                                        std::string_view payload) override {
    Input input;
    OT_RETURN_IF_ERROR(ot::application::DecodeCommandPayload(payload, input));
    if (operation == "none") return ot::canonjson::Value{};
    return ot::canonjson::Value::Object{{"operation", std::string(operation)},
                                     {"scenario", input.Identity.ScenarioID},
                                     {"value", input.Value},
                                     {"name", input.Name}};
  }
  ot::Result<ot::application::Address> OpenSource(const ot::Context&, std::string_view path) override {
    return ot::application::Address{.ScenarioID = std::string(path)};
  }
};

void CheckReply(std::string_view line) {
  ot::Result<ot::canonjson::Value> parsed = ot::jsonrecord::Parse(line);
  Check(parsed.ok());
  const auto* object = std::get_if<ot::canonjson::Value::Object>(&parsed->V);
  Check(object != nullptr);
  Check(object->count("id") == 1 && std::holds_alternative<std::string>(object->at("id").V));
  const bool has_result = object->count("result") == 1;
  const bool has_error = object->count("error") == 1;
  Check(!(has_result && has_error));
  if (has_error) {
    const auto* fault = std::get_if<ot::canonjson::Value::Object>(&object->at("error").V);
    Check(fault != nullptr && fault->size() == 2 && fault->count("code") == 1 && fault->count("message") == 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool caught = ot::desktop::SurviveClosedPipes().ok();
  Check(caught);
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const int in = ::memfd_create("sidecar-in", MFD_CLOEXEC);
  const int out = ::memfd_create("sidecar-out", MFD_CLOEXEC);
  Check(in >= 0 && out >= 0);
  Check(ot::desktop::WriteAll(in, bytes, "input").ok());
  Check(::lseek(in, 0, SEEK_SET) == 0);

  Echo app;
  ot::desktop::Lines lines(out);
  ot::desktop::Sidecar sidecar(app, "/data", lines);
  Check(sidecar.Serve(in).ok());

  std::string written;
  Check(::lseek(out, 0, SEEK_SET) == 0);
  char buffer[65536];
  for (ssize_t n; (n = ::read(out, buffer, sizeof buffer)) > 0;) written.append(buffer, static_cast<size_t>(n));
  ::close(in);
  ::close(out);
  Check(written.empty() || written.back() == '\n');
  for (size_t start = 0, feed; (feed = written.find('\n', start)) != std::string::npos; start = feed + 1) {
    CheckReply(std::string_view(written).substr(start, feed - start));
  }

  CheckReply(ot::desktop::Sidecar::EncodeReply(sidecar.Handle(ot::Context::Background(), bytes)));
  return 0;
}
