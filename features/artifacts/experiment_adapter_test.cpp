/*
 * Compiles a small scenario, runs it as a real experiment and reads the result through FacadeView,
 * first directly and then by rendering a document. The fixture finishes one turn before a test
 * body starts, so both tests see the same three members. The expected values come from the
 * scenario text, so editing it means editing the assertions too.
 */
#include "features/artifacts/experiment_adapter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/testing/scratch_dir.h"
#include "core/engine/compile/compile.h"
#include "core/experiment/native_dataset.h"

namespace ot::artifacts {
namespace {

using ::testing::HasSubstr;

// Three seeded members, each with a name, a counter and a balance, active after the first turn.
constexpr const char* kClub = R"(type: ostrel_scenario
name: Club
run_seed: 3
timing: {turn_duration: 24h, start_time: "2024-05-01T00:00:00Z"}
state_machines:
  Member:
    init_state: active
    spawn: {seed: 3}
    fields:
      counters: [{name: visits, init: 4}]
      measures: [{name: balance, init: 12.5}]
      dimensions: [{name: nickname, init: Kit}]
    states:
      active:
        events:
          - name: rest
            actions: [{type: transition, state: active}]
        probabilities: {0: [0.5, 0.5]}
)";

class FacadeViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    compile::CompileResult r =
        compile::Compile(compile::BytesSource{.Buf = load::NewSourceBuffer(kClub, dir_.path().string())});
    // A fatal assertion here ends SetUp, so no experiment is built from a configuration that did
    // not compile, and gtest skips the test body.
    ASSERT_FALSE(r.HasError) << compile::Join(r.Issues);
    auto e = experiment::New(experiment::Options{.Config = r.Config,
                                                 .Population = experiment::Seeded{},
                                                 .Root = dir_.path().string(),
                                                 .ScenarioID = "s1",
                                                 .ExperimentID = "e1",
                                                 .ScenarioName = "club"},
                             experiment::NativeDataset());
    ASSERT_TRUE(e.ok()) << e.error().message();
    exp_ = std::move(*e);
    ASSERT_TRUE(exp_->Run(Context::Background(), 1, std::nullopt, 0).ok());
    // Waiting comes before the first read, so the tests look at members after the turn and not in
    // the middle of it.
    ASSERT_TRUE(exp_->Wait(Context::Background()).ok());
  }
  void TearDown() override {
    // gtest calls TearDown even when SetUp stopped at a fatal assertion, possibly before exp_ was
    // set, hence the null check.
    if (exp_ != nullptr) (void)exp_->Close();
  }

  // Declared before exp_ and therefore destroyed after it, so the folder exists for as long as the
  // experiment does.
  ot::testing::ScratchDir dir_{"ot-artifacts-view"};
  std::unique_ptr<experiment::Experiment> exp_;
};

TEST_F(FacadeViewTest, ForwardsFoldersConfigAndEntityReads) {
  FacadeView view(*exp_);
  EXPECT_EQ(view.Dir(), exp_->Dir());
  EXPECT_EQ(view.ScenarioDir(), exp_->ScenarioDir());
  EXPECT_FALSE(view.ReadOnly());
  ASSERT_NE(view.Scenario(), nullptr);
  EXPECT_EQ(view.Scenario()->StateMachines.size(), 1u);

  auto all = view.LiveInstances("Member", 10);
  ASSERT_TRUE(all.ok()) << all.error().message();
  ASSERT_EQ(all->size(), 3u);
  // Three members exist, so a limit of 10 returns all of them and a limit of 2 cuts the list.
  auto few = view.LiveInstances("Member", 2);
  ASSERT_TRUE(few.ok());
  EXPECT_EQ(few->size(), 2u);

  const docgen::Instance& first = all->front();
  std::string id = tmpl::Print(first.at("ID"));
  EXPECT_THAT(id, HasSubstr("Member-"));
  // Values keep their kinds, so templates compare and format them as numbers.
  EXPECT_EQ(tmpl::TypeName(first.at("visits")), tmpl::TypeName(tmpl::Value(int64_t{4})));
  // The only event in the scenario moves a member from active back to active and touches no field,
  // so visits, balance and nickname still have their init values, and the state is active whether
  // or not the event was drawn.
  EXPECT_EQ(tmpl::Print(first.at("visits")), "4");
  EXPECT_EQ(tmpl::Print(first.at("balance")), "12.5");
  EXPECT_EQ(tmpl::Print(first.at("nickname")), "Kit");

  // Uses the id taken from the list, which shows that ids from one read are accepted by the other.
  auto detail = view.EntityDetail("Member", id);
  ASSERT_TRUE(detail.ok()) << detail.error().message();
  EXPECT_EQ(tmpl::Print(detail->at("current_state")), "active");
  EXPECT_EQ(tmpl::Print(detail->at("ID")), id);

  // An unknown id in a known machine and an unknown machine both have to be errors, not empty
  // results.
  EXPECT_FALSE(view.EntityDetail("Member", "Member-00000099").ok());
  EXPECT_FALSE(view.LiveInstances("Nobody", 5).ok());
}

TEST_F(FacadeViewTest, RendersAPreviewOfARealEntity) {
  FacadeView view(*exp_);
  // The template is stored under "card", without the extension that template_ref carries. Discard
  // renders without saving, which is why Path is expected to be empty below.
  DocumentRequest req{
      .Experiment = &view,
      .Spec = docgen::DocSpec{.name = "card", .entity = "Member", .template_ref = "card.md"},
      .Templates = {{"card", "member {{index .Fields \"ID\"}} has {{index .Fields \"visits\"}} visits"}},
      .Narrative = docgen::PromptNarrative{},
      .Persistence = Discard{}};
  auto doc = RenderDocument(Context::Background(), req);
  ASSERT_TRUE(doc.ok()) << doc.error().message();
  EXPECT_TRUE(doc->Path.empty());
  EXPECT_EQ(doc->Format, "md");
  EXPECT_THAT(doc->Document.markdown, HasSubstr("has 4 visits"));
  EXPECT_THAT(doc->Document.markdown, HasSubstr("member Member-"));
}

}  // namespace
}  // namespace ot::artifacts
