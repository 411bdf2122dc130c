// What the application facade needs of the local laboratory: the registry the REST server
// serves, the resolution of an operation's target for the operator, the one live experiment,
// and closing.
//
//   OT_ASSIGN_OR_RETURN(application::OpenedLab opened, boot.OpenLab(ctx, records));
//   OT_ASSIGN_OR_RETURN(auth::Principal op, boot.Operator(ctx, *opened.Lab));
//
// The local lab boot implements LabBoot; tests use small implementations of their own.
// Implementations of Lab are safe for concurrent use.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "base/context/context.h"
#include "base/errors/error.h"
#include "data/models/actor.h"
#include "data/models/id.h"
#include "data/models/slug.h"
#include "endpoints/api/apicore/registry.h"
#include "endpoints/mcp/mcp.h"
#include "platform/auth/principal.h"
#include "runtime/local/application/event.h"

namespace ot::pg {
class Database;
}
namespace ot::registry {
class Registry;
}

namespace ot::application {

// The operator's home workbench.
struct HomeWorkbench {};
// A scenario by its id.
struct ScenarioByID {
  models::ScenarioID Scenario{};
};
// A scenario by the slugs of its lab, workbench and scenario.
struct FriendlyScenario {
  models::Slug Lab{};
  models::Slug Workbench{};
  models::Slug Scenario{};
};
// An experiment of a scenario.
struct ExperimentTarget {
  models::ScenarioID Scenario{};
  models::ExperimentID Experiment{};
};
using Target = std::variant<HomeWorkbench, ScenarioByID, FriendlyScenario, ExperimentTarget>;

// The live objects of a target with the actor built for them. The ids and the REST path are
// set when a scenario (an experiment) was resolved.
struct Resolved {
  models::Actor Actor{};
  registry::LabObjects Objects{};
  std::string ScenarioID{};        // 36 characters; empty: no scenario resolved
  std::string ExperimentID{};      // empty: no experiment resolved
  std::string ScenarioRESTPath{};  // "/scenarios/<lab>/<workbench>/<scenario>"
};

class Lab {
 public:
  virtual ~Lab() = default;
  // The registry the REST server is built over (apicore::AdaptRegistry of the lab's registry);
  // it outlives the Lab's Close.
  virtual std::shared_ptr<apicore::Laboratory> Registry() = 0;
  // The laboratory itself, for the operations that reach past the REST seam; null in labs
  // that have none (tests of the facade alone).
  virtual std::shared_ptr<registry::Registry> Laboratory() { return nullptr; }
  // The target's live objects as the operator sees them.
  virtual Result<Resolved> Resolve(const Context& ctx, const auth::Principal& op, const Target& target) = 0;
  // The scenario and experiment of the one live experiment; nothing when none or several are.
  virtual Result<std::optional<Address>> ActiveExperiment(const Context& ctx) = 0;
  // No new admissions; the lab's tasks drained and awaited.
  virtual Status Close() = 0;
};

// The examples shipped with the application.
struct Examples {
  std::string Fingerprint{};
  std::function<Status(const std::string& destination)> Install{};
};

// The inputs of Open.
struct Records {
  pg::Database* Database = nullptr;  // not owned; outlives the facade's open state
  std::string Root{};
  application::Examples Examples{};
  std::string ChatDocs{};
  std::string Version{};
  // The tool entries the MCP endpoint serves, in catalog order, made once over the opened
  // registry (null over a fake) and the chat documentation folder; none when not set.
  std::function<mcp::Entries(std::shared_ptr<registry::Registry> lab, const std::string& chat_docs)> Tools{};
  mcp::Settings MCP{};
};

struct OpenedLab {
  std::unique_ptr<application::Lab> Lab{};
  std::function<Status()> Reinstall{};  // set when the installed examples are stale
  // The operator token: the request lines' REST requests present it, so they act as the
  // operator while anonymous REST callers may only read. Empty: they go as anonymous.
  std::string OperatorToken{};
};

class LabBoot {
 public:
  virtual ~LabBoot() = default;
  // Boots the lab over the records.
  virtual Result<OpenedLab> OpenLab(const Context& ctx, const Records& records) = 0;
  // The operator principal, for whom every line operation acts.
  virtual Result<auth::Principal> Operator(const Context& ctx, Lab& lab) = 0;
};

}  // namespace ot::application
