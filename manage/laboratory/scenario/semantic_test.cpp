// The semantic model file beside the scenario file, with and without the curated overlay.
#include "manage/laboratory/scenario/package_dir.h"
#include "manage/laboratory/scenario/scenario_fixture_test.h"

namespace ot::labscenario {
namespace {

// One metric, named cows. The tests look for that name in the model and offer it again as a
// duplicate.
constexpr std::string_view kOverlay = R"(metrics:
  - name: cows
    expression:
      dialects:
        - dialect: ANSI_SQL
          expression: COUNT(*)
)";

// Puts the scenario file in place for each test, since regenerating compiles it.
class SemanticTest : public ScenarioTest {
 protected:
  void SetUp() override {
    ScenarioTest::SetUp();
    Put("acme/dev/herd/herd.yaml", kHerd);
  }
};

TEST_F(SemanticTest, RegenerateWritesTheModelNamedAfterTheScenarioFile) {
  Put("acme/dev/herd/osi.yaml", kOverlay);
  auto result = Herd().SemanticModel(ctx, OSIRegenerate{});
  ASSERT_THAT(result, IsOk());
  EXPECT_FALSE(result->OverlayError.has_value());
  const std::string model = Get("acme/dev/herd/herd.osi.yaml");
  // The scenario text has no "cows" of its own, so finding it shows that the overlay was merged.
  EXPECT_THAT(model, HasSubstr("cows"));

  // A rename of the scenario keeps the model named after the file.
  ASSERT_THAT(db_->Exec(ctx, "UPDATE scenarios SET name = 'cattle' WHERE id = $1", {herd.ID.String()}), IsOk());
  ASSERT_THAT(Herd().SemanticModel(ctx, OSIRegenerate{}), IsOk());
  EXPECT_FALSE(Exists("acme/dev/herd/cattle.osi.yaml"));
  EXPECT_TRUE(Exists("acme/dev/herd/herd.osi.yaml"));
}

TEST_F(SemanticTest, AMalformedOverlayIsReportedAndLeftOut) {
  // The list is never closed, so the YAML does not parse.
  Put("acme/dev/herd/osi.yaml", "metrics: [unclosed\n");
  auto result = Herd().SemanticModel(ctx, OSIRegenerate{});
  ASSERT_THAT(result, IsOk());
  ASSERT_TRUE(result->OverlayError.has_value());
  EXPECT_THAT(result->OverlayError->message(), HasSubstr("parsing OSI overlay"));
  EXPECT_TRUE(Exists("acme/dev/herd/herd.osi.yaml"));
  // The broken overlay stays byte for byte, so its curator can still mend it.
  EXPECT_EQ(Get("acme/dev/herd/osi.yaml"), "metrics: [unclosed\n");
}

TEST_F(SemanticTest, AddingMetricsRegeneratesOnlyWhenSomethingWasAdded) {
  Put("acme/dev/herd/osi.yaml", kOverlay);
  auto none = Herd().SemanticModel(ctx, OSIAddMetrics{{{"cows", "", "COUNT(*)"}}});
  ASSERT_THAT(none, IsOk());
  EXPECT_EQ(none->Added, 0);
  // Nothing has generated a model in this test yet, so its absence shows that the call returned
  // before writing.
  EXPECT_FALSE(Exists("acme/dev/herd/herd.osi.yaml"));
  EXPECT_EQ(Get("acme/dev/herd/osi.yaml"), kOverlay);

  // Two metrics are asked for and one is new: cows is already in the overlay, so Added is 1.
  auto added = Herd().SemanticModel(ctx, OSIAddMetrics{{{"cows", "", "COUNT(*)"}, {"grazers", "Grazing", "SUM(1)"}}});
  ASSERT_THAT(added, IsOk());
  EXPECT_EQ(added->Added, 1);
  EXPECT_THAT(Get("acme/dev/herd/herd.osi.yaml"), HasSubstr("grazers"));
}

TEST_F(SemanticTest, RefusalsWriteNothing) {
  // A change that holds neither kind is refused before the config is compiled.
  EXPECT_THAT(Herd().SemanticModel(ctx, OSIModelChange{}), StatusIs("unknown semantic model change <nil>"));
  // An overlay that is a link is not written through.
  Put("outside/osi.yaml", kOverlay);
  fs::create_symlink(Root() + "/outside/osi.yaml", Folder() + "/osi.yaml");
  // The metric is a new one, so an append that followed the link would show up in the outside
  // file.
  EXPECT_THAT(Herd().SemanticModel(ctx, OSIAddMetrics{{{"grazers", "", "SUM(1)"}}}),
              StatusIs(std::string(kCrossesSymlink)));
  EXPECT_EQ(Get("outside/osi.yaml"), kOverlay);
  // The link goes away so that the next part meets only the invalid scenario.
  fs::remove(Folder() + "/osi.yaml");
  // A scenario that no longer validates answers with its issues.
  Put("acme/dev/herd/herd.yaml", "type: ostrel_scenario\nname: herd\nstate_machines: {Cow: {init_state: nowhere}}\n");
  auto invalid = Herd().SemanticModel(ctx, OSIRegenerate{});
  ASSERT_FALSE(invalid.ok());
  EXPECT_NE(As<ValidationError>(invalid.error()), nullptr);
  EXPECT_THAT(invalid.error().message(), StartsWith("config validation failed with "));
  // No call in this test should have written a model, so this check covers the earlier refusals as
  // well.
  EXPECT_FALSE(Exists("acme/dev/herd/herd.osi.yaml"));
  EXPECT_TRUE(recorder.With("changed").empty());
}

}  // namespace
}  // namespace ot::labscenario
