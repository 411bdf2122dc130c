// The application facade open over a real local lab: a fresh application database, a fresh
// data folder with the shipped examples, secrets in memory, and a host that keeps every event
// line, for driving the line operations as the sidecar does.
//
//   class RunTest : public OperationsTest {};
//   TEST_F(RunTest, X) {
//     OpenApp();
//     Result<canonjson::Value> r = Run("scenario.list", R"({})");
//   }
#pragma once
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/canonjson/json.h"
#include "base/jsonrecord/record.h"
#include "core/ostrel/ostrel.h"
#include "data/pg/pg.h"
#include "runtime/local/application/facade.h"
#include "runtime/local/application/registry_lab.h"
#include "runtime/local/store/local_lab_fixture_test.h"

namespace ot::application {

// Keeps the event lines the facade sends, as their JSON text.
class RecordingHost final : public Host {
 public:
  void Event(const application::Event& event) override {
    Result<std::string> line = jsonrecord::Marshal(event);
    std::lock_guard lock(mu_);
    events_.push_back(line.ok() ? *line : "unencodable: " + line.error().message());
  }
  std::vector<std::string> Events() const {
    std::lock_guard lock(mu_);
    return events_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> events_;
};

// Boots the local lab the way the sidecar does, with the fixture's secrets backend in place of
// the keychain.
class FixtureBoot final : public LabBoot {
 public:
  explicit FixtureBoot(std::shared_ptr<lab::SecretsBackend> secrets) : secrets_(std::move(secrets)) {}
  Result<OpenedLab> OpenLab(const Context& ctx, const Records& records) override {
    const stores::Set& set = records.Database->Stores();
    OT_ASSIGN_OR_RETURN(localstore::Opened opened,
                        localstore::OpenLab(ctx, set, records.Root,
                                            localstore::Examples{.Fingerprint = records.Examples.Fingerprint,
                                                                 .Install = records.Examples.Install},
                                            ostrel::NativeDataset(), secrets::LoadOnNeed{secrets_}));
    registry = opened.Registry;
    OpenedLab lab{.Lab = std::make_unique<RegistryLab>(opened.Registry, set)};
    if (opened.Reinstall) {
      lab.Reinstall = [reinstall = std::move(opened.Reinstall)] { return reinstall(Context::Background()); };
    }
    return lab;
  }
  Result<auth::Principal> Operator(const Context& ctx, Lab& lab) override {
    return localstore::Operator(ctx, *lab.Laboratory());
  }

  // The registry of the last lab opened, for tests that wait for its runs or prepare what
  // they read through it.
  std::shared_ptr<registry::Registry> registry;

 private:
  std::shared_ptr<lab::SecretsBackend> secrets_;
};

class OperationsTest : public localstore::LocalLabTest {
 protected:
  void TearDown() override {
    if (app) {
      if (opened) (void)app->Close(ctx);
      app.reset();
    }
    localstore::LocalLabTest::TearDown();
  }

  // Opens the facade over the database the fixture made; `examples` false starts the lab empty.
  void OpenApp(bool examples = true) {
    app = std::make_unique<Application>(&host, boot);
    database = std::make_unique<pg::Database>(db_);
    Records records{.Database = database.get(), .Root = root, .Version = "desktop"};
    if (examples) {
      localstore::Examples shipped = Shipped();
      records.Examples = Examples{.Fingerprint = shipped.Fingerprint, .Install = shipped.Install};
    }
    Result<std::string> owner = app->Open(ctx, records);
    ASSERT_TRUE(owner.ok()) << owner.error().message();
    opened = true;
  }

  // Runs one operation with the request line `payload`.
  Result<canonjson::Value> Run(std::string_view operation, std::string_view payload = "{}") {
    return app->Execute(ctx, operation, payload);
  }

  RecordingHost host;
  FixtureBoot boot{secret_backend};
  std::unique_ptr<pg::Database> database;
  std::unique_ptr<Application> app;
  bool opened = false;
};

}  // namespace ot::application
