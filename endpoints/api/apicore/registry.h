// The laboratory registry as the request core reaches it: building actors and live lab objects
// for a caller and a target, authenticating credentials, and the two listeners through which the
// registry reports changes and scenario opening progress. The types, targets and sentinels are
// the registry's own (registry::LabObjects, registry::Authentication, access::Target and the
// sentinels of registry, labruntime, lab and models).
//
//   std::shared_ptr<apicore::Laboratory> lab = apicore::AdaptRegistry(reg);   // the real registry
//   apicore::Core core(lab, "local", origins);
//   core.Lab()->ListRowScenarios(ctx, actor);                                 // any other operation
//
// Laboratory is the seam where a test (or a program with no laboratory yet) puts a fake; its
// Registry() is then null. Implementations are safe for concurrent use. The registry keeps one
// listener of each kind: registering another replaces it. Listeners are called from the
// registry's own tasks, with no registry lock held.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "base/context/context.h"
#include "base/errors/error.h"
#include "data/models/actor.h"
#include "data/models/caller.h"
#include "data/models/id.h"
#include "manage/laboratory/access/targets.h"
#include "manage/laboratory/registry/registry.h"
#include "platform/auth/credential.h"
#include "platform/auth/visitor.h"

namespace ot::apicore {

using ChangeListener = std::function<void(const models::Change&)>;
// Opening progress of a scenario: stages 1 to 3 while opening, 4 once open.
using OpenProgressListener = std::function<void(int stage, const models::ScenarioID& scenario)>;

class Laboratory {
 public:
  virtual ~Laboratory() = default;
  virtual Result<models::Actor> CreateActor(const Context& ctx, const models::Caller& caller,
                                            const access::Target& target) = 0;
  virtual Result<registry::LabObjects> NewLabObjects(const Context& ctx, const models::Actor& actor) = 0;
  virtual registry::Authentication AuthenticateCaller(const Context& ctx, const auth::Credential& credential,
                                                      const std::optional<auth::Visitor>& visitor) = 0;
  virtual void OnChange(ChangeListener listener) = 0;
  virtual void OnOpenProgress(OpenProgressListener listener) = 0;
  // The registry behind it, for every other operation of the route groups; null for a fake.
  virtual std::shared_ptr<registry::Registry> Registry() const = 0;
};

// The real registry behind the seam; every call forwards unchanged. `reg` must not be null.
std::shared_ptr<Laboratory> AdaptRegistry(std::shared_ptr<registry::Registry> reg);

}  // namespace ot::apicore
