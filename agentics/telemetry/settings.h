// The tracing settings, read once from the environment at start-up.
//
//   OT_ASSIGN_OR_RETURN(tracing::Settings settings, tracing::SettingsFromEnv(release));
//
// Plain value; read-only once a Provider is made from it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/errors/error.h"

namespace ot::tracing {

inline constexpr std::string_view kDefaultEndpoint = "http://127.0.0.1:4318/v1/traces";

struct Settings {
  bool Enabled = false;   // whether spans are exported at all
  std::string Endpoint;   // the full URL spans are posted to
  std::string Environment;
  std::string Branch;     // source branch and commit, written on every span even when empty
  std::string Commit;
  std::string Release;    // written only when not empty
  bool MarkedOnly = false;  // trace only runs whose context carries the mark (sandbox runs)
};

// Looks up one environment variable; nullopt when unset.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The settings from OT_LANGFUSE_ENABLED, OTEL_EXPORTER_OTLP_TRACES_ENDPOINT,
// OT_LANGFUSE_ENVIRONMENT, OT_LANGFUSE_SOURCE_BRANCH and OT_LANGFUSE_SOURCE_COMMIT (an empty
// variable counts as unset; defaults: disabled, kDefaultEndpoint, "dev", empty, empty) and the
// release given. An OT_LANGFUSE_ENABLED that is no boolean (1, t, T, TRUE, true, True and the
// same for false) fails with "OT_LANGFUSE_ENABLED: ...". Read the process environment (the
// default lookup) before threads start; tests pass a lookup of their own.
Result<Settings> SettingsFromEnv(std::string_view release, const EnvLookup& lookup = {});

}  // namespace ot::tracing
