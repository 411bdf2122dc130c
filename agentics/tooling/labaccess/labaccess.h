// Lab access for tools: a tool caller and a target become an actor and live lab objects, a
// run's actor reused when it already holds what is asked; and the rules every scenario tool
// shares (a scenario named by its slugs, "your own" scenario, the visitor's studio page).
//
//   auto lab = labaccess::Over(registry);                     // once, when the catalog is built
//   OT_ASSIGN_OR_RETURN(auto target, labaccess::ScenarioTarget(args.Slugs));
//   auto [actor, live, err] = labaccess::LabObjectsForTarget(ctx, *lab, caller, target);
//   OT_ASSIGN_OR_RETURN(labaccess::Reached own, labaccess::OwnScenario(ctx, *lab, caller, args.Slugs));
//
// Stateless: every call builds or reuses actors for itself; actors are values, so reusing a
// run's actor shares nothing mutable. Whatever the caller may not see, a malformed slug and a
// scenario that is not the caller's own all unwrap to models::ErrNotFound.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agentics/tooling/caller.h"
#include "agentics/tooling/slugs.h"
#include "base/context/context.h"
#include "base/errors/error.h"
#include "data/models/actor.h"
#include "data/models/caller.h"
#include "manage/laboratory/access/targets.h"
#include "manage/laboratory/registry/registry.h"

namespace ot::labaccess {

// What tools ask of the laboratory registry: a seam, so tests can count the calls.
class LabRegistry {
 public:
  virtual ~LabRegistry() = default;
  virtual Result<models::Actor> CreateActor(const Context& ctx, const models::Caller& caller,
                                            const access::Target& target) = 0;
  virtual Result<registry::LabObjects> NewLabObjects(const Context& ctx, const models::Actor& actor) = 0;
  virtual Result<std::vector<labscenario::Scenario>> ListRowScenarios(const Context& ctx,
                                                                      const models::Actor& actor) = 0;
};

// The registry itself behind the seam; holds it shared.
std::shared_ptr<LabRegistry> Over(std::shared_ptr<registry::Registry> registry);

inline constexpr Sentinel ErrNoOwnScenario{"no deployed scenario: deploy_scenario first"};
inline constexpr Sentinel ErrAmbiguousOwnScenario{
    "multiple deployed scenarios; specify \"lab\", \"workbench\" and \"scenario\""};

// A scenario that exists but is not one of the caller's own deployed scenarios; wraps
// models::ErrNotFound (NotYourScenario builds it).
struct NotYourScenarioError {
  tooling::ScenarioSlugs Slugs;
  std::string Error() const;
};
Error NotYourScenario(const tooling::ScenarioSlugs& slugs);

// An actor and what it reaches.
struct Reached {
  models::Actor Actor{};
  registry::LabObjects Live{};
};

// An actor for the target: a Request asks the registry for its laboratory caller; a Run or
// GraphStep reuses its actor when it already holds the target's objects, a step's HomeWorkbench
// is the run's own workbench ("the Actor has no workbench" without one), and otherwise a fresh
// actor is built for the run's principal. An empty caller is "tooling: nil or unknown caller".
Result<models::Actor> CreateActor(const Context& ctx, LabRegistry& lab, const tooling::Caller& caller,
                                  const access::Target& target);

// CreateActor, then the actor's live objects. On a failure of the objects the actor is still
// given back with the error, as the caller may go on with it.
struct ReachedOrFailed {
  models::Actor Actor{};
  registry::LabObjects Live{};
  std::optional<Error> Err{};
};
ReachedOrFailed LabObjectsForTarget(const Context& ctx, LabRegistry& lab, const tooling::Caller& caller,
                                    const access::Target& target);

// The friendly-scenario target of three slugs; a malformed slug is a not-found error naming the
// three and pointing to list_scenarios.
Result<access::FriendlyScenario> ScenarioTarget(const tooling::ScenarioSlugs& slugs);

// The slugs of a live scenario: its lab's, its workbench's and its own.
tooling::ScenarioSlugs SlugsOf(const labscenario::Scenario& scenario);

// The caller's own deployed scenario: the run's scenario when it answers (slugs equal to it, or
// a step giving none), else the named scenario, which must lie in the caller's home workbench
// (NotYourScenarioError otherwise), else the home workbench's only scenario (ErrNoOwnScenario
// for none, ErrAmbiguousOwnScenario for several). Slugs in part are invalid arguments.
Result<Reached> OwnScenario(const Context& ctx, LabRegistry& lab, const tooling::Caller& caller,
                            const tooling::OptionalScenarioSlugs& slugs);

// The visitor's studio page as a target: only a Run on an "app" page with a valid scenario id;
// ScenarioByID under ScenarioScope, ExperimentTarget (both ids valid) under ExperimentScope,
// nothing under any other scope.
std::optional<access::Target> PageTarget(const tooling::Caller& caller, tooling::Scope scope);

}  // namespace ot::labaccess
