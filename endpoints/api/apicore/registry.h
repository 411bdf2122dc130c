// What the request core needs of the laboratory registry: building actors and live lab objects
// for a caller and a target, authenticating credentials, and the two listeners through which
// the registry reports changes and scenario opening progress. The registry itself implements
// this; tests use a small implementation of their own.
//
// The sentinels below are the registry's and the lab hierarchy's; the status maps of
// respond.h test for them by identity.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "base/context/context.h"
#include "base/errors/status.h"
#include "data/models/actor.h"
#include "data/models/caller.h"
#include "data/models/id.h"
#include "data/models/slug.h"
#include "platform/auth/credential.h"
#include "platform/auth/principal.h"
#include "platform/auth/visitor.h"

namespace ot::registry {
// The live objects the registry hands out; only pointers to them pass through the core.
class Lab;
class Workbench;
class Scenario;
class Experiment;
}  // namespace ot::registry

namespace ot::apicore {

inline constexpr Sentinel ErrShuttingDown{"the server is shutting down; try again in a moment"};
// Also matched through any LimitError ("experiment limit reached: at most %d experiments ...").
inline constexpr Sentinel ErrExperimentLimit{"experiment limit reached"};
inline constexpr Sentinel ErrCheckpointNotLoadable{"this checkpoint cannot be loaded; the experiment is unchanged"};
inline constexpr Sentinel ErrLabNotFound{"unknown lab"};
inline constexpr Sentinel ErrLabExists{"a lab with this id already exists"};
inline constexpr Sentinel ErrLabReadOnly{"lab is read-only for this caller"};
inline constexpr Sentinel ErrNoVerifiedEmail{"a verified email is required to create a lab"};
inline constexpr Sentinel ErrDomainMismatch{"lab domain must match your email domain or a subdomain of it"};

// The scenario named by three slugs.
struct FriendlyScenario {
  models::Slug LabSlug{};
  models::Slug WorkbenchSlug{};
  models::Slug ScenarioSlug{};
  auth::Principal Caller{};  // left empty by the target functions of targets.h
};
// That scenario's default experiment, made live by NewLabObjects.
struct FriendlyExperiment {
  FriendlyScenario Scenario{};
};
// That scenario's default experiment's record only.
struct FriendlyExperimentRecord {
  FriendlyScenario Scenario{};
};
// The caller alone.
struct CallerOnly {};
using Target = std::variant<FriendlyScenario, FriendlyExperiment, FriendlyExperimentRecord, CallerOnly>;

// The live objects of an actor; each null when the actor lacks that level.
struct LabObjects {
  std::shared_ptr<registry::Lab> Lab{};
  std::shared_ptr<registry::Workbench> Workbench{};
  std::shared_ptr<registry::Scenario> Scenario{};
  std::shared_ptr<registry::Experiment> Experiment{};
};

// What AuthenticateCaller vouches for: always a principal (the anonymous one when nothing was
// verified), and the error of a credential that could not be checked or was refused.
struct Authentication {
  auth::Principal Principal{};
  std::optional<Error> Err{};
};

using ChangeListener = std::function<void(const models::Change&)>;
// Opening progress of a scenario: stages 1 to 3 while opening, 4 once open.
using OpenProgressListener = std::function<void(int stage, const models::ScenarioID& scenario)>;

// Implementations are safe for concurrent use. The registry keeps one listener of each kind:
// registering another replaces it. Listeners are called from the registry's own tasks.
class Registry {
 public:
  virtual ~Registry() = default;
  virtual Result<models::Actor> CreateActor(const Context& ctx, const models::Caller& caller, const Target& target) = 0;
  virtual Result<LabObjects> NewLabObjects(const Context& ctx, const models::Actor& actor) = 0;
  virtual Authentication AuthenticateCaller(const Context& ctx, const auth::Credential& credential,
                                            const std::optional<auth::Visitor>& visitor) = 0;
  virtual void OnChange(ChangeListener listener) = 0;
  virtual void OnOpenProgress(OpenProgressListener listener) = 0;
};

}  // namespace ot::apicore
