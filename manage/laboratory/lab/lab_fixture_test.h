// A lab service over a fresh application database, a scratch labs root, a secret store over an
// in-memory backend, and stand-ins for the workbench service and the key validator.
#pragma once

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/testing/scratch_dir.h"
#include "base/testing/status_matchers.h"
#include "data/pg/stores/store_fixture_test.h"
#include "manage/laboratory/contentmove/contentmove.h"
#include "manage/laboratory/lab/lab.h"
#include "manage/laboratory/labmanifest/labmanifest.h"
#include "platform/auth/principal.h"
#include "platform/auth/secrets/memory_store.h"

namespace ot::lab {

using ::ot::testing::IsOk;
using ::ot::testing::StatusIs;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// The durable side of the secret store, in memory, recording every write.
class SecretsBackend : public secrets::Store {
 public:
  Status Delete(const Context&, const secrets::Owner& owner) override {
    std::lock_guard lock(mu);
    values.erase(owner.Path());
    deletes.push_back(owner.Path());
    return {};
  }
  Result<secrets::APIKey> Get(const Context&, const secrets::Owner& owner) override {
    std::lock_guard lock(mu);
    if (fail_reads.count(owner.ID)) return Fail(Error::New("keychain unavailable"));
    auto it = values.find(owner.Path());
    return it == values.end() ? secrets::APIKey() : it->second;
  }
  Status Set(const Context&, const secrets::Owner& owner, const secrets::APIKey& key) override {
    std::lock_guard lock(mu);
    values[owner.Path()] = key;
    writes.push_back(owner.Path());
    return {};
  }
  std::mutex mu;
  std::map<std::string, secrets::APIKey> values;
  std::vector<std::string> writes;
  std::vector<std::string> deletes;
  std::set<std::string> fail_reads;  // owner ids whose reads fail
};

// The workbench service's provisioning, enough for labs: rows through the store, folders
// through the layout, and a hook that runs after each provisioning.
class WorkbenchStandIn : public WorkbenchLifecycle {
 public:
  WorkbenchStandIn(stores::Set set, std::string root) : set_(std::move(set)), layout_(root, "dev") {}

  Result<models::ResolvedWorkbench> ProvisionWorkbench(const Context& ctx, const ProvisionSource& source) override {
    models::Lab lab;
    models::CreateWorkbenchParams params;
    if (const auto* requested = std::get_if<RequestedProvision>(&source)) {
      OT_ASSIGN_OR_RETURN(lab, set_.Labs->GetByID(ctx, requested->LabID));
      params = requested->Params;
      params.LabID = lab.ID;
    } else {
      const auto& provision = std::get<LabProvision>(source);
      lab = provision.Lab;
      params = provision.Params;
    }
    calls.push_back(params.Slug.String());
    if (fail_slug == params.Slug.String()) return Fail(Error::New("workbench: provisioning refused"));
    models::Workbench row;
    auto existing = set_.Workbenches->ListByParentID(ctx, lab.ID);
    if (!existing) return Fail(existing.error());
    bool adopted = false;
    for (const models::Workbench& wb : *existing) {
      if (wb.Slug == params.Slug) row = wb, adopted = true;
    }
    if (!adopted) {
      params.LifecycleState = models::LifecycleReady;
      OT_ASSIGN_OR_RETURN(row, set_.Workbenches->Create(ctx, params));
    }
    OT_ASSIGN_OR_RETURN(std::string folder, layout_.ContentRoot(layout::WorkbenchTarget{lab, row}));
    std::filesystem::create_directories(folder);
    if (after) after(lab, row);
    return models::ResolvedWorkbench{.Lab = lab, .Workbench = row, .Permissions = {.Read = true, .Write = true}};
  }

  Result<models::Workbench> MoveWorkbench(const Context& ctx, const models::ResolvedWorkbench& workbench,
                                          const models::Slug& slug) override {
    moved.push_back(slug.String());
    return set_.Workbenches->GetByID(ctx, workbench.Workbench.ID);
  }

  std::vector<std::string> calls;
  std::vector<std::string> moved;
  std::string fail_slug;
  std::function<void(const models::Lab&, const models::Workbench&)> after;

 private:
  stores::Set set_;
  layout::Resolver layout_;
};

class ValidatorStandIn : public KeyValidator {
 public:
  Status Validate(const Context&, const Vendor& vendor, std::string_view key, std::string_view model) override {
    checked.push_back(vendor.Name + ":" + std::string(key) + ":" + std::string(model));
    return answer;
  }
  Status answer;
  std::vector<std::string> checked;
};

class RecordingMirrors : public MirrorManager {
 public:
  MirrorStatus EnsureMirror(const MirrorRequest& request) override {
    requests.push_back(request.LabID + "|" + request.Bucket);
    ensured.push_back(request);
    return request.Bucket.empty() ? MirrorStatus::kNotConfigured : MirrorStatus::kStarted;
  }
  Status ChangeScope(const Context&, std::string_view lab_id, const labsync::ScopeChange& change) override {
    scopes.emplace_back(std::string(lab_id), change);
    return {};
  }
  MirrorHealthReport MirrorHealth(std::string_view) override { return health; }
  std::unique_lock<std::mutex> HoldLab(std::string_view) override { return std::unique_lock(hold); }
  std::vector<std::string> requests;
  std::vector<MirrorRequest> ensured;
  std::vector<std::pair<std::string, labsync::ScopeChange>> scopes;
  MirrorHealthReport health;
  std::mutex hold;
};

class LabTest : public stores::StoreTest {
 protected:
  void SetUp() override {
    stores::StoreTest::SetUp();
    root = (scratch.path() / "labs").string();
    backend = std::make_shared<SecretsBackend>();
    secrets = *secrets::NewMemoryStore(secrets::LoadOnNeed{backend});
    workbenches = std::make_shared<WorkbenchStandIn>(set, root);
    validator = std::make_shared<ValidatorStandIn>();
    mirrors = std::make_shared<RecordingMirrors>();
    moves =
        std::make_shared<contentmove::Service>(contentmove::New(set.Labs, set.Workbenches, set.Scenarios, set.Moves));
    service = Build(Deps());
    ASSERT_TRUE(service);
    ASSERT_THAT(service->EnsureRoot(), IsOk());
  }

  Dependencies Deps() {
    Dependencies deps;
    deps.Root = root;
    deps.Labs = set.Labs;
    deps.Workbenches = set.Workbenches;
    deps.Scenarios = set.Scenarios;
    deps.Access = set.Access;
    deps.GuestLinks = set.GuestLinks;
    deps.Experiments = set.Experiments;
    deps.Secrets = secrets;
    deps.Mirrors = mirrors;
    deps.Evict = [this](const models::ExperimentID& id) {
      evicted.push_back(id.String());
      evicted_with_folder.push_back(std::filesystem::exists(evict_probe));
    };
    deps.Changed = [this](const Change& change) { changes.push_back(std::get<ProviderKeysChanged>(change).Lab); };
    deps.Users = set.Users;
    deps.KeyValidator = validator;
    deps.WorkbenchLifecycle = workbenches;
    deps.ContentMoves = moves;
    deps.Environment = "dev";
    deps.Env = [this](std::string_view name) -> std::optional<std::string> {
      auto it = env.find(std::string(name));
      if (it == env.end()) return std::nullopt;
      return it->second;
    };
    deps.Logger = &logger;
    return deps;
  }

  std::shared_ptr<Service> Build(Dependencies deps) {
    auto made = New(std::move(deps));
    EXPECT_TRUE(made.ok()) << made.error().message();
    return made.value_or(nullptr);
  }

  static models::Actor Of(const auth::Principal& principal) { return models::NewActor(principal); }
  static models::Actor Member(std::string_view email, std::string_view uid = "u-1", auth::Tier tier = auth::TierFree) {
    return Of(auth::NewPrincipal(uid, tier, email));
  }
  static models::Actor Admin() { return Of(auth::AdminPrincipal("root@ops.example")); }
  static models::Actor Anonymous() { return Of(auth::AnonymousPrincipal()); }

  // A ready lab row, made through the store.
  models::Lab ReadyLab(std::string_view slug, std::string_view domain, bool is_public = false) {
    models::CreateLabParams params;
    params.Slug = stores::S(slug);
    params.Domain = std::string(domain);
    params.RootDomain = auth::RootDomain(domain);
    params.AllowPublicAccess = is_public;
    params.LifecycleState = models::LifecycleReady;
    auto made = set.Labs->Create(ctx, params);
    EXPECT_TRUE(made.ok()) << made.error().message();
    return made.value_or(models::Lab{});
  }

  std::string FolderOf(const models::Lab& lab) const { return root + "/" + lab.Slug.String(); }

  std::vector<std::string> Lines() {
    std::lock_guard lock(lines_mu);
    return lines;
  }

  ot::testing::ScratchDir scratch{"ot-lab"};
  std::string root;
  std::shared_ptr<SecretsBackend> backend;
  std::shared_ptr<secrets::MemoryStore> secrets;
  std::shared_ptr<WorkbenchStandIn> workbenches;
  std::shared_ptr<ValidatorStandIn> validator;
  std::shared_ptr<RecordingMirrors> mirrors;
  std::shared_ptr<contentmove::Service> moves;
  std::map<std::string, std::string> env;
  std::vector<std::string> evicted;
  std::vector<bool> evicted_with_folder;
  std::string evict_probe;
  std::vector<models::LabID> changes;
  std::mutex lines_mu;
  std::vector<std::string> lines;
  log::Logger logger{[this](std::string_view line) {
                       std::lock_guard lock(lines_mu);
                       lines.emplace_back(line);
                     },
                     log::Level::kDebug};
  std::shared_ptr<Service> service;
};

}  // namespace ot::lab
