#include "runtime/desktop/local_lab.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "base/gofmt/gofmt.h"
#include "core/ostrel/ostrel.h"
#include "data/models/errors.h"
#include "data/pg/pg.h"
#include "endpoints/api/apicore/registry.h"
#include "manage/laboratory/access/targets.h"
#include "manage/laboratory/registry/registry.h"
#include "runtime/desktop/keychain/keychain.h"
#include "runtime/local/store/store.h"

namespace ot::desktop {

namespace {

struct FacadeTargetToAccess {
  access::Target operator()(const application::HomeWorkbench&) const { return access::HomeWorkbench{}; }
  access::Target operator()(const application::ScenarioByID& t) const {
    return access::ScenarioByID{.ScenarioID = t.Scenario};
  }
  access::Target operator()(const application::ExperimentTarget& t) const {
    return access::ExperimentTarget{.ScenarioID = t.Scenario, .ExperimentID = t.Experiment};
  }
};

class LocalLab final : public application::Lab {
 public:
  LocalLab(std::shared_ptr<registry::Registry> reg, stores::Set set)
      : reg_(std::move(reg)), lab_(apicore::AdaptRegistry(reg_)), set_(std::move(set)) {}
  ~LocalLab() override { reg_->Close(); }

  std::shared_ptr<apicore::Laboratory> Registry() override { return lab_; }

  registry::Registry& Inner() { return *reg_; }

  Result<application::Resolved> Resolve(const Context& ctx, const auth::Principal& op,
                                        const application::Target& target) override {
    OT_ASSIGN_OR_RETURN(models::Actor actor,
                        reg_->CreateActor(ctx, models::ByToken{op}, std::visit(FacadeTargetToAccess{}, target)));
    OT_ASSIGN_OR_RETURN(registry::LabObjects live, reg_->NewLabObjects(ctx, actor));
    application::Resolved resolved{.Actor = actor, .Objects = std::move(live)};
    models::ActorObjects objects = actor.Objects();
    if (objects.Scenario) {
      const models::ResolvedScenario& s = *objects.Scenario;
      resolved.ScenarioID = s.Scenario.ID.String();
      resolved.ScenarioRESTPath =
          "/scenarios/" + s.Lab.Slug.String() + "/" + s.Workbench.Slug.String() + "/" + s.Scenario.Slug.String();
    }
    if (objects.Experiment) resolved.ExperimentID = objects.Experiment->ID.String();
    return resolved;
  }

  // The experiment whose run is under way, when exactly one is: with one resident experiment
  // at a time, that is the one the user is working with.
  Result<std::optional<application::Address>> ActiveExperiment(const Context& ctx) override {
    OT_ASSIGN_OR_RETURN(std::vector<models::ResolvedExperiment> running,
                        set_.Experiments->ListByStatus(ctx, {std::string(models::ExperimentRunning)}));
    if (running.size() != 1) return std::optional<application::Address>{};
    return std::optional<application::Address>{
        application::Address{.ScenarioID = running[0].ScenarioID.String(), .ExperimentID = running[0].ID.String()}};
  }

  // Closing again (the destructor does) waits for nothing new.
  Status Close() override {
    reg_->Close();
    return {};
  }

 private:
  std::shared_ptr<registry::Registry> reg_;
  std::shared_ptr<apicore::Laboratory> lab_;
  stores::Set set_;
};

}  // namespace

Result<application::OpenedLab> LocalLabBoot::OpenLab(const Context& ctx, const application::Records& records) {
  if (records.Database == nullptr) return Fail("opening the lab: no application database");
  // The keychain is only named here; the secret store reaches it when a key is first needed.
  OT_ASSIGN_OR_RETURN(std::shared_ptr<keychain::Keychain> chain, keychain::New(keychain_service_));
  const stores::Set& set = records.Database->Stores();
  OT_ASSIGN_OR_RETURN(localstore::Opened opened,
                      localstore::OpenLab(ctx, set, records.Root,
                                          localstore::Examples{.Fingerprint = records.Examples.Fingerprint,
                                                               .Install = records.Examples.Install},
                                          ostrel::NativeDataset(), secrets::LoadOnNeed{chain}));
  application::OpenedLab lab{.Lab = std::make_unique<LocalLab>(opened.Registry, set)};
  if (opened.Reinstall) {
    lab.Reinstall = [reinstall = std::move(opened.Reinstall)] { return reinstall(Context::Background()); };
  }
  return lab;
}

Result<auth::Principal> LocalLabBoot::Operator(const Context& ctx, application::Lab& lab) {
  auto* local = dynamic_cast<LocalLab*>(&lab);
  if (local == nullptr) return Fail("the operator: not the local lab");
  return localstore::Operator(ctx, local->Inner());
}

}  // namespace ot::desktop
