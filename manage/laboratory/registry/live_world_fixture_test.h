// The registry fixture's world with real content: scenarios deployed through the workbench
// service into the scratch labs root, whose default experiments are real lab experiments with
// DuckDB datasets.
#pragma once

#include <optional>
#include <string>

#include "manage/laboratory/registry/registry_fixture_test.h"

namespace ot::registry {

// Failed with an error that is, or wraps, the sentinel (given by address: its identity).
MATCHER_P(FailsWith, sentinel,
          std::string(negation ? "does not fail" : "fails") + " with " + std::string(sentinel->message())) {
  const Error* err = ::ot::testing::internal::FailureOf(arg);
  if (err == nullptr) {
    *result_listener << "succeeded";
    return false;
  }
  *result_listener << "message is \"" << err->message() << "\" ";
  return Is(*err, *sentinel);
}

// A small herd; `%s` is its name, which is also the deployed scenario's slug.
inline std::string HerdText(std::string_view name, int default_turns = 0) {
  std::string text = "type: ostrel_scenario\nname: " + std::string(name) + "\nrun_seed: 11\n";
  if (default_turns > 0) text += "default_turns: " + std::to_string(default_turns) + "\n";
  text += R"(scheduling: {clock: tick, work: frame}
state_machines:
  Cow:
    init_state: idle
    spawn: {seed: 20}
    states:
      idle:
        events:
          - name: graze
            actions: [{type: transition, state: grazing}]
        probabilities: {0: [0.5, 0.5]}
        dwell: {dist: fixed, value: 1}
      grazing:
        events:
          - name: rest
            actions: [{type: transition, state: idle}]
        probabilities: {0: [0.5, 0.5]}
        dwell: {dist: fixed, value: 1}
)";
  return text;
}

class LiveWorldTest : public RegistryTest {
 protected:
  void SetUp() override {
    RegistryTest::SetUp();
    dataset = Backend();
    World();
    StartRegistry();
  }

  // The residency policy the registry starts with; none by default.
  virtual std::optional<Residency> Policy() const { return std::nullopt; }

  // A registry over the same world, started as a new process would start it.
  void StartRegistry() {
    reg = Make();
    ASSERT_TRUE(reg);
    if (std::optional<Residency> policy = Policy()) reg->SetResidency(*policy);
    // Published scenarios are readied by their open in a task of its own (seeded and run as the
    // operator); the procedures' tests count experiments exactly, so readiness stays out of them
    // and is tested on its own.
    reg->SetOpenSteps({.Ready = [](const Context&, const models::ScenarioID&) {}});
    ASSERT_THAT(reg->Start(ctx), IsOk());
    AwaitBoots();
  }

  // The datasets' backend of the registry.
  virtual ostrel::DatasetBackend Backend() const { return ostrel::NativeDataset(); }

  // Deploys the text into the workbench as `who` and returns the new scenario.
  labscenario::Scenario Deploy(const auth::Principal& who, const models::Workbench& into, const std::string& text) {
    models::Actor actor = Build(who, access::WorkbenchByID{.WorkbenchID = into.ID});
    auto live = reg->NewLabObjects(ctx, actor);
    EXPECT_TRUE(live.ok() && live->Workbench) << (live.ok() ? "no workbench" : live.error().message());
    if (!live.ok() || !live->Workbench) return {};
    auto deployed =
        live->Workbench->DeployScenario(ctx, labscenario::AuthoredSource{content::ConfigSource{.Data = text}});
    EXPECT_TRUE(deployed.ok()) << deployed.error().message();
    return deployed.value_or(labscenario::Scenario{});
  }

  models::Actor OnScenario(const auth::Principal& who, const models::ScenarioID& id) {
    return Build(who, access::ScenarioByID{.ScenarioID = id});
  }

  // The scenario's default experiment, seeded as a writer of it.
  LabExperimentPtr Seeded(const auth::Principal& who, const models::ScenarioID& id) {
    auto live = reg->NewLabObjects(ctx, OnScenario(who, id));
    EXPECT_TRUE(live.ok() && live->Scenario);
    if (!live.ok() || !live->Scenario) return nullptr;
    auto seeded = live->Scenario->SeedExperiment(ctx, {}, OnScenario(who, id));
    EXPECT_TRUE(seeded.ok()) << seeded.error().message();
    return seeded.ok() ? seeded->first : nullptr;
  }
};

}  // namespace ot::registry
