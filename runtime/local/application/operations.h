// The operation groups of the line protocol. The facade's dispatch hands each request to the
// groups in a fixed order; a group answers the names it handles and leaves every other name to
// the next (std::nullopt).
//
//   if (Handled h = ScenarioOperation(scope, resolved, operation, payload)) return std::move(*h);
//
// Every group acts for the operator through the scope; all are safe to call from many request
// tasks at once.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "base/context/context.h"
#include "base/errors/error.h"
#include "base/canonjson/json.h"
#include "base/http/writer.h"
#include "data/models/actor.h"
#include "platform/auth/principal.h"
#include "runtime/local/application/event.h"
#include "runtime/local/application/lab.h"

namespace ot::application {

class Application;

// What an operation may use while the facade is open.
struct Scope {
  const Context& ctx;
  Application& app;
  Lab& lab;                         // the local laboratory
  const auth::Principal& operator_;  // for whom every operation acts
  const http::Handler& api;         // the REST handler (the local wrapper)
  Host* host = nullptr;             // where event lines go; null: none
};

// The answer of a group: nothing when the name is not one of the group's.
using Handled = std::optional<Result<canonjson::Value>>;

// The running registry behind the scope's lab; "local records are closed" when it has none.
Result<std::shared_ptr<registry::Registry>> RegistryOf(const Scope& scope);
// The operator's actor on the desktop's one lab, "local", for the operations that list what
// the whole lab holds.
Result<models::Actor> LocalActor(const Scope& scope, registry::Registry& reg);

// "scenario.list" and "scenario.import", handled before any target is resolved.
Handled LabScenarioOperation(const Scope& scope, std::string_view operation, std::string_view payload);
// "dataset.list" and "dataset.download" (the latter with the identity's ids), likewise.
Handled LabDatasetOperation(const Scope& scope, const Address& identity, std::string_view operation,
                            std::string_view payload);
// The scenario group: validate, the source operations, copy and rename.
Handled ScenarioOperation(const Scope& scope, const Resolved& resolved, std::string_view operation,
                          std::string_view payload);
// The experiment group's names that need no experiment: "run.start", "run.current",
// "scenario.observe", "dataset.metrics.refresh".
Handled ScenarioExperimentOperation(const Scope& scope, const Resolved& resolved, std::string_view operation,
                                    std::string_view payload);
// The experiment group's names that need one: "query", "run.status", "run.vocabulary",
// "experiment.openapi".
Handled ExperimentOperation(const Scope& scope, const Resolved& resolved, std::string_view operation,
                            std::string_view payload);
// The dataset group: pages, projections, metrics and downloads of the experiment's dataset.
Handled DatasetOperation(const Scope& scope, const Resolved& resolved, std::string_view operation,
                         std::string_view payload);
// "key.set", "key.state", "key.prefer", handled before the lab group.
Handled KeyOperation(const Scope& scope, std::string_view operation, std::string_view payload);

}  // namespace ot::application
