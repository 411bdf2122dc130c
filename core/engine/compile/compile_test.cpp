#include "core/engine/compile/compile.h"

#include <gtest/gtest.h>

#include "core/engine/compile/compile_testing.h"

#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace ot::compile {
namespace {

CompileResult CompileText(std::string text) {
  return Compile(BytesSource{.Buf = NewSourceBuffer(std::move(text), "scenarios")});
}

// Each issue as code, stage, line and message.
using Summary = std::tuple<std::string, std::string, int, std::string>;
std::vector<Summary> Summarise(const issue::IssueList& issues) {
  std::vector<Summary> out;
  for (const issue::ValidationIssue& i : issues) {
    out.emplace_back(i.Rule->Code, std::string(issue::String(i.Stage)), i.Position.Line, i.Message);
  }
  return out;
}

constexpr const char* kClean = R"(type: ostrel_scenario
name: Parcels
state_machines:
  Parcel:
    spawn: {seed: 1}
    init_state: Waiting
    states:
      Waiting:
        events:
          - name: dispatch
            actions: [{type: transition, state: Done}]
        probabilities: [[0.5, 0.5]]
      Done:
        terminal: true
)";

TEST(Compile, ACleanScenarioHasNoIssues) {
  const CompileResult r = CompileText(kClean);
  ASSERT_NE(r.Config, nullptr);
  EXPECT_EQ(r.Config->Name, "Parcels");
  EXPECT_TRUE(r.Issues.empty()) << Join(r.Issues);
  EXPECT_FALSE(r.HasError);
}

// A machine whose name takes a reserved dataset table: a validation error, and none of the loader.
constexpr const char* kReservedName = R"(type: ostrel_scenario
name: x
state_machines:
  Event Log:
    init_state: Idle
    spawn: {seed: 1}
    states: {Idle: {terminal: true}}
)";

TEST(Compile, LoaderIssuesComeFirstThenValidationsWithPositions) {
  std::string text = kReservedName;
  text.replace(text.find("init_state: Idle"), 16, "init_state: Nowhere");
  const CompileResult r = CompileText(text);
  ASSERT_NE(r.Config, nullptr) << "a config with errors is still returned";
  EXPECT_TRUE(r.HasError);
  // Without its initial state the machine's one state is unreachable: a validation warning after
  // the reserved name's error, in step order.
  ASSERT_EQ(Summarise(r.Issues).size(), 3u) << Join(r.Issues);
  EXPECT_EQ(std::get<0>(Summarise(r.Issues)[0]), "G0707");
  EXPECT_EQ(std::get<0>(Summarise(r.Issues)[2]), "B0200");
  const issue::ValidationIssue& found = r.Issues[1];
  EXPECT_EQ(found.Rule->Code, "A0133");
  EXPECT_EQ(found.Stage, issue::Stage::kValidation);
  EXPECT_EQ(found.Path, "sm=Event Log");
  EXPECT_EQ(found.Position.Line, 4);
  EXPECT_TRUE(found.String().starts_with(R"(line 4: machine "Event Log": its table "event_log")")) << found.String();
}

TEST(Compile, HasErrorFollowsTheSeverityOfTheWholeList) {
  // Validation errors alone set the flag.
  const CompileResult invalid = CompileText(kReservedName);
  EXPECT_EQ(Summarise(invalid.Issues).size(), 1u);
  EXPECT_TRUE(invalid.HasError);
  // Warnings alone (a document without `type`) do not.
  const CompileResult warned =
      CompileText(std::string(kClean).substr(std::string_view("type: ostrel_scenario\n").size()));
  ASSERT_NE(warned.Config, nullptr);
  EXPECT_EQ(ErrorIssues(warned.Issues).size(), 0u);
  EXPECT_EQ(WarningIssues(warned.Issues).size(), 1u) << Join(warned.Issues);
  EXPECT_FALSE(warned.HasError);
}

TEST(Compile, AStoppedBuildOrAnUndecodableTextGetsTheLoadersIssuesOnly) {
  // A duplicate field stops the build early: the reserved machine name is not reported.
  std::string stopped = kReservedName;
  stopped.replace(stopped.find("    states:"), 0, "    fields:\n      counters: [{name: a}, {name: a}]\n");
  const CompileResult r = CompileText(stopped);
  ASSERT_NE(r.Config, nullptr);
  EXPECT_TRUE(r.HasError);
  EXPECT_EQ(
      Summarise(r.Issues),
      (std::vector<Summary>{{"A0107", "reference", 4, R"(duplicate field name "a" in state machine "Event Log")"}}));

  const CompileResult empty = CompileText("");
  EXPECT_EQ(empty.Config, nullptr);
  EXPECT_TRUE(empty.HasError);
  EXPECT_EQ(Summarise(empty.Issues), (std::vector<Summary>{{"A0128", "parse", 0, "EOF"}}));
}

TEST(Model, ViewsEveryTextThatDecodes) {
  const Result<ModelResult> clean = Model(NewSourceBuffer(kClean, "scenarios"), ModelFormAuthored);
  ASSERT_TRUE(clean.has_value()) << clean.error().message();
  ASSERT_NE(clean->Config, nullptr);
  EXPECT_EQ(clean->View.Name, "Parcels");
  ASSERT_EQ(clean->View.Entities.size(), 1u);
  const projection::ModelEntity& parcel = clean->View.Entities[0];
  EXPECT_EQ(parcel.Name, "Parcel");
  EXPECT_EQ(parcel.InitState, "Waiting");
  ASSERT_EQ(parcel.States.size(), 2u);
  EXPECT_EQ(parcel.States[0].Name, "Waiting");
  ASSERT_EQ(parcel.States[0].Events.size(), 1u);
  EXPECT_EQ(parcel.States[0].Events[0].Name, "dispatch");
  EXPECT_EQ(parcel.States[0].Events[0].Position.value_or(provenance::Position{}).Line > 0, true);
  EXPECT_TRUE(parcel.States[1].Terminal);

  // A duplicate field stops the build before the machines are converted: the view shows the
  // partial config, whatever the form.
  std::string stopped = kClean;
  stopped.replace(stopped.find("    states:"), 0, "    fields:\n      counters: [{name: a}, {name: a}]\n");
  const Result<ModelResult> partial = Model(NewSourceBuffer(stopped, "scenarios"), ModelFormLowered);
  ASSERT_TRUE(partial.has_value()) << partial.error().message();
  ASSERT_NE(partial->Config, nullptr);
  EXPECT_EQ(partial->View.Name, "Parcels");
  EXPECT_EQ(partial->View.Entities.size(), partial->Config->StateMachines.size());

  const Result<ModelResult> broken = Model(NewSourceBuffer("name: [unclosed", ""), ModelFormAuthored);
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().message(), "compile model: config does not parse");
}

// A scenario folder with its seed files, compiled as a lab opens it; every issue with its line.
TEST(CompileFolder, ListsEveryIssueWithItsLine) {
  const Result<CompileResult> r = testing::CompileFolder(OT_TESTDATA_DIR "/front_desk");
  ASSERT_TRUE(r.has_value()) << r.error().message();
  ASSERT_NE(r->Config, nullptr);
  EXPECT_TRUE(r->HasError);
  // The clerks' desk reference is written by their seed file, so emitting through it is fine.
  EXPECT_EQ(testing::Listing(r->Issues),
            "error S1937 line 21: machine \"Clerk\", state \"Working\", event \"ask\": a passivate action must run "
            "in a terminal state \u2014 either \"Working\" is terminal, or a preceding transition action must move "
            "the entity into a terminal state\n"
            "warning F0600 line 4: machine \"Desk\" emits message \"reply\" to sender \"Clerk\", but \"Clerk\" has "
            "no handler for it (the message will always be dropped)\n");

  const Result<CompileResult> none = testing::CompileFolder(OT_TESTDATA_DIR "/missing");
  ASSERT_FALSE(none.has_value());
}

}  // namespace
}  // namespace ot::compile
