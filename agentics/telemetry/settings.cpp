#include "agentics/telemetry/settings.h"

#include <array>
#include <cstdlib>

#include "base/printfmt/printfmt.h"

namespace ot::tracing {
namespace {

std::optional<bool> ParseBoolean(std::string_view text) {
  static constexpr auto kTrue = std::to_array<std::string_view>({"1", "t", "T", "TRUE", "true", "True"});
  static constexpr auto kFalse = std::to_array<std::string_view>({"0", "f", "F", "FALSE", "false", "False"});
  for (std::string_view word : kTrue) {
    if (text == word) return true;
  }
  for (std::string_view word : kFalse) {
    if (text == word) return false;
  }
  return std::nullopt;
}

std::optional<std::string> ProcessEnv(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());  // NOLINT(concurrency-mt-unsafe): read before threads start
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace

Result<Settings> SettingsFromEnv(std::string_view release, const EnvLookup& lookup) {
  const EnvLookup& read = lookup ? lookup : EnvLookup(ProcessEnv);
  auto value = [&](std::string_view name, std::string_view fallback) {
    std::optional<std::string> v = read(name);
    return v && !v->empty() ? *v : std::string(fallback);
  };
  Settings settings;
  if (const std::string enabled = value("OT_LANGFUSE_ENABLED", ""); !enabled.empty()) {
    const std::optional<bool> parsed = ParseBoolean(enabled);
    if (!parsed) {
      return Fail(printfmt::Errorf("OT_LANGFUSE_ENABLED: %q is not a boolean (use true or false)", enabled));
    }
    settings.Enabled = *parsed;
  }
  settings.Endpoint = value("OTEL_EXPORTER_OTLP_TRACES_ENDPOINT", kDefaultEndpoint);
  settings.Environment = value("OT_LANGFUSE_ENVIRONMENT", "dev");
  settings.Branch = value("OT_LANGFUSE_SOURCE_BRANCH", "");
  settings.Commit = value("OT_LANGFUSE_SOURCE_COMMIT", "");
  settings.Release = std::string(release);
  return settings;
}

}  // namespace ot::tracing
