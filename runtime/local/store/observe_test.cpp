#include "manage/laboratory/layout/layout.h"
#include "runtime/local/store/local_lab_fixture_test.h"

namespace ot::localstore {
namespace {

TEST(ProviderKeysJSON, LeavesOutEmptyMembers) {
  ProviderKeys bare;
  for (const char* kind : {"anthropic", "openai", "gemini"}) bare.Keys[kind] = ProviderKey{};
  EXPECT_EQ(ToJSON(bare), R"({"keys":{"anthropic":{"environment":false},"gemini":{"environment":false},)"
                          R"("openai":{"environment":false}}})");
  ProviderKeys full = bare;
  full.Keys["openai"] = ProviderKey{.Hint = "…wxyz", .Environment = true};
  full.Preferred = "openai";
  full.Sandbox = true;
  EXPECT_EQ(ToJSON(full), R"({"keys":{"anthropic":{"environment":false},"gemini":{"environment":false},)"
                          R"("openai":{"hint":"…wxyz","environment":true}},"preferred":"openai","sandbox":true})");
}

TEST(StateJSON, LeavesOutEmptyMembers) {
  EXPECT_EQ(ToJSON(State{.Status = "running"}), R"({"state":"running","turn":0})");
  EXPECT_EQ(ToJSON(State{.Status = "failed", .Error = "boom", .Turn = 3}),
            R"({"state":"failed","error":"boom","turn":3})");
  EXPECT_EQ(ToJSON(State{.Status = "completed", .Turn = 5, .Counts = {{"Walker", 2}, {"Club", 1}}}),
            R"({"state":"completed","turn":5,"counts":{"Club":1,"Walker":2}})");
}

// The run status of experiments at rest, as their rows tell it.
class ObserveTest : public stores::StoreTest {};

TEST_F(ObserveTest, MapsRowStatuses) {
  models::Lab lab = Lab("lab");
  models::Workbench wb = Workbench(lab, "dev");
  models::Scenario scenario = Scenario(wb, "herd");
  ot::testing::ScratchDir root;
  struct Case {
    std::string slug;
    std::string status;
    std::string error;  // moved to "error" with this text when set
    State want;
  };
  const std::vector<Case> cases = {
      {"made", "ready", "", State{.Status = "completed"}},
      {"busy", "running", "", State{.Status = "running"}},
      {"new", "creating", "", State{.Status = "failed"}},
      {"broke", "ready", "the seed file is gone", State{.Status = "failed", .Error = "the seed file is gone"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.slug);
    auto row = set.Experiments->Create(
        ctx, {.ScenarioID = scenario.ID, .Slug = stores::S(c.slug), .ScenarioNameAtSeed = "herd", .Status = c.status});
    ASSERT_TRUE(row.ok()) << row.error().message();
    if (!c.error.empty()) {
      row = set.Experiments->TransitionStatus(ctx, row->ID, c.status, "error", c.error);
      ASSERT_TRUE(row.ok()) << row.error().message();
    }
    auto exp = labexperiment::LabExperiment::New(*row, layout::Resolver(root.path().string(), ""), set.Experiments,
                                                 ostrel::NativeDataset(), [](const models::Change&) {});
    ASSERT_TRUE(exp.ok()) << exp.error().message();
    EXPECT_EQ(Observe(**exp), c.want);
  }
}

}  // namespace
}  // namespace ot::localstore
