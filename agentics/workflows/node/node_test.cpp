// Node kinds, their outcomes and tool checks, the records' JSON, and the mandatory-tool node
// over tools built like the catalog's, with actors from the real registry over the test database.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agentics/tooling/test_tools_test.h"
#include "agentics/workflows/node/node.h"
#include "manage/laboratory/registry/registry_fixture_test.h"

namespace ot::node {
namespace {

using tooling::testtools::Echo;
using tooling::testtools::StatusArgs;

// The run state of these tests: Note shows whether the caller's values survive a visit, and Seen
// collects what the apply function was handed.
struct State {
  std::string Note;
  std::vector<std::string> Seen;
};

// Builds a tool that echoes the slugs it was called with, so its output shows what binding filled
// in. With `fail` set it returns a fixed error instead, which tests can match word for word.
std::shared_ptr<const tooling::Op<StatusArgs, Echo>> EchoTool(std::string name, tooling::Effect effect, bool fail) {
  return tooling::New(tooling::Spec<StatusArgs, Echo>{
      .Name = std::move(name),
      .Effect = effect,
      .Run = [fail](const Context&, const tooling::Caller&, StatusArgs a) -> Result<Echo> {
        if (fail) return Fail(Error::New("the scenario is busy"));
        return Echo{a.Slugs.Lab, a.Slugs.Workbench, a.Slugs.Scenario, "ran"};
      },
      .ModelTool = true,
  });
}

TEST(NodeTest, OutcomesAndToolsOfEachKind) {
  auto query = EchoTool("query_dataset", tooling::ReadOnly, false);
  auto check = EchoTool("check_sql", tooling::ReadOnly, false);
  // This local type hides the node::Case template inside the test, so the branch rows below build
  // their cases from bare braces.
  struct Case {
    std::string name;
    Node<State> node;
    std::vector<Outcome> outcomes;
    std::vector<std::string> tools;
  };
  // The cases can leave When and Run empty because Outcomes and ToolNames read only names, flags
  // and tool lists and call no node function. Outcome order matters: a call lists done, tools,
  // failed, and a branch lists its cases as declared with the fallback last.
  const std::vector<Case> cases = {
      {"call_plain", Call<State>{}, {"call.done"}, {}},
      {"call_tools_recoverable", Call<State>{.Tools = {query}, .Recoverable = true},
       {"call.done", "call.tools", "call.failed"}, {"query_dataset"}},
      {"compute", Compute<State>{}, {"compute.next"}, {}},
      {"branch_no_cases", Branch<State>{}, {"branch.else"}, {}},
      {"branch_cases_in_order",
       Branch<State>{.Cases = {{.Name = "rejected", .When = {}}, {.Name = "command", .When = {}}}},
       {"branch.case.rejected", "branch.case.command", "branch.else"},
       {}},
      {"pause", Pause<State>{}, {"pause.done"}, {}},
      {"mandatory", NewMandatoryTool(MandatoryTool<State, StatusArgs, Echo>{.Tool = query}),
       {"mandatory-tool.done"}, {"query_dataset"}},
      {"mandatory_routes_errors",
       NewMandatoryTool(MandatoryTool<State, StatusArgs, Echo>{.Tool = query, .Recoverable = true}),
       {"mandatory-tool.done", "mandatory-tool.error"},
       {"query_dataset"}},
      {"optional_sorted", OptionalTool<State>{.Tools = {query, check}}, {"optional-tool.done"},
       {"check_sql", "query_dataset"}},
      {"done", Done{}, {}, {}},
      {"absent", std::monostate{}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Outcomes(c.node), c.outcomes);
    EXPECT_EQ(ToolNames(c.node), c.tools);
    // ToolNames drops null entries while ToolsOf keeps them; the sizes agree here because no row
    // holds a null tool.
    EXPECT_EQ(ToolsOf(c.node).size(), c.tools.size());
  }
}

TEST(NodeTest, KindDescriptions) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"call", "Call Node: Calls the model and folds its result into the run state."},
      {"compute", "Compute Node: A pure step that replaces the run state."},
      {"branch", "Branch Node: Routes on ordered named conditions without changing state."},
      {"pause", "Pause Node: Suspends the run until a decision arrives."},
      {"mandatory-tool", "Mandatory Tool Node: Always calls one catalog tool as a graph step."},
      {"optional-tool", "Optional Tool Node: Runs the requested tool calls among the tools it names."},
      {"done", "Done Node: Ends the run."},
      {"Call", ""},
      {"", ""},
  };
  // The "Call" row pins the match as case-sensitive, and the empty row covers the kind text that
  // KindOf gives an absent node.
  for (const auto& [kind, line] : cases) EXPECT_EQ(Description(kind), line) << kind;
  EXPECT_EQ(KindOf(Node<State>{Pause<State>{}}), "pause");
  // A null pointer in the mandatory alternative counts as absent. The variant index alone would be
  // 5 and give "mandatory-tool", so KindOf has to test Absent before it indexes its table.
  EXPECT_EQ(KindOf(Node<State>{std::shared_ptr<const Mandatory<State>>{}}), "");
}

TEST(NodeTest, CheckToolsNamesTheFault) {
  // ModelTool is left unset, which gives an entry without a model view: a call must refuse it,
  // while an optional-tool node may hold it.
  auto hidden = tooling::New(tooling::Spec<StatusArgs, Echo>{
      .Name = "x", .Run = [](const Context&, const tooling::Caller&, StatusArgs) -> Result<Echo> { return Echo{}; }});
  struct Case {
    std::string name;
    Node<State> node;
    std::string want;  // empty: passes
  };
  // A mandatory node without a tool still yields a list of one null entry through Entry(), not an
  // empty list, and that is how the check catches it.
  const std::vector<Case> cases = {
      {"absent_entry", OptionalTool<State>{.Tools = {nullptr}}, "a nil tool"},
      {"mandatory_without_tool", NewMandatoryTool(MandatoryTool<State, StatusArgs, Echo>{}), "a nil tool"},
      {"call_without_model_view", Call<State>{.Tools = {hidden}}, "call offers x, which has no model view"},
      {"optional_needs_no_model_view", OptionalTool<State>{.Tools = {hidden}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Status status = CheckTools(c.node);
    if (c.want.empty()) {
      // The streamed message is evaluated only when the expectation fails, so error() is not read
      // from a status that is ok.
      EXPECT_TRUE(status.ok()) << status.error().message();
    } else {
      ASSERT_FALSE(status.ok());
      EXPECT_EQ(status.error().message(), c.want);
    }
  }
}

TEST(NodeTest, RecordsWriteTheirKeysAndLeaveEmptiesOut) {
  struct Case {
    std::string name;
    Result<std::string> got;
    std::string want;
  };
  // Members left at their empty or false value are omitted from the text, and the others follow a
  // fixed key order. The payload goes in as {"k": 1} and comes out as {"k":1}, so raw JSON is
  // compacted when it is written.
  const std::vector<Case> cases = {
      {"ask_bare", jsonrecord::Marshal(Ask{.ID = "a1"}), R"({"id":"a1"})"},
      {"ask_full", jsonrecord::Marshal(Ask{.ID = "a1", .Reason = "r", .Payload = jsonrecord::RawJSON(R"({"k": 1})")}),
       R"({"id":"a1","reason":"r","payload":{"k":1}})"},
      {"decision", jsonrecord::Marshal(Decision{.AskID = "a1"}), R"({"ask_id":"a1"})"},
      {"edge", jsonrecord::Marshal(Edge{.From = "a", .On = "call.done", .To = "b", .Description = "when"}),
       R"({"from":"a","on":"call.done","to":"b","description":"when"})"},
      {"tool_result_bare", jsonrecord::Marshal(ToolResult{.Tool = "t"}), R"({"tool":"t"})"},
      {"tool_result_failed", jsonrecord::Marshal(ToolResult{.Tool = "t", .Error = "no", .Mutates = true}),
       R"({"tool":"t","error":"no","mutates":true})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Stops the test before the dereference below, which needs a result that holds a value.
    ASSERT_TRUE(c.got.ok()) << c.got.error().message();
    EXPECT_EQ(*c.got, c.want);
  }
  // Failure is decided by the error text alone: a record without even a tool name counts as failed
  // once Error is set.
  EXPECT_TRUE((ToolResult{.Error = "x"}.Failed()));
  EXPECT_FALSE(ToolResult{}.Failed());
}

class MandatoryToolTest : public registry::RegistryTest {
 protected:
  // The override replaces the base SetUp, so it has to call it explicitly. The actors come last
  // because Build takes the inherited admin and the IDs of herd and open_dev.
  void SetUp() override {
    RegistryTest::SetUp();
    World();
    Started();
    on_herd = Build(admin, access::ScenarioByID{.ScenarioID = herd.ID});
    on_workbench = Build(admin, access::WorkbenchByID{.WorkbenchID = open_dev.ID});
  }
  models::Actor on_herd, on_workbench;
};

// Records what Apply was handed, in the state it returns.
Result<State> Note(State s, Echo out, std::optional<Error> failed) {
  // One line holds all three arguments. A success on herd reads "herd|ran|ok"; a failure reads
  // "||the scenario is busy", the blank parts showing that no output reached the function.
  s.Seen.push_back(out.Scenario + "|" + out.Note + "|" + (failed ? failed->message() : "ok"));
  return s;
}

TEST_F(MandatoryToolTest, RunRecordsTheCallAndFoldsIntoItsOwnCopy) {
  auto ok = EchoTool("get_status", tooling::ReadOnly, false);
  auto busy = EchoTool("save_status", tooling::Mutating, true);
  // No row that expects this input supplies Args, so the three slugs can only have come from
  // binding the empty arguments to the actor's scenario.
  const std::string herd_input = R"({"lab":"open","workbench":"dev","scenario":"herd"})";
  struct Case {
    std::string name;
    std::shared_ptr<const Mandatory<State>> node;
    models::Actor actor;
    std::string input, output, error;
    bool mutates;
    std::vector<std::string> seen;  // after the apply function
  };
  // In the refused row Run encodes the arguments before it looks at the binding error, so the
  // record keeps "flock" as it was asked for. The "*" entries leave the wording of the refusal
  // open. Mutates follows the tool's declared effect, so it is true for save_status even though
  // the call failed.
  const std::vector<Case> cases = {
      {"no_args_still_binds", NewMandatoryTool(MandatoryTool<State, StatusArgs, Echo>{
                                  .Tool = ok, .Scope = tooling::ScenarioScope, .Apply = Note}),
       on_herd, herd_input,
       R"({"lab":"open","workbench":"dev","scenario":"herd","note":"ran"})", "", false, {"herd|ran|ok"}},
      {"tool_failure", NewMandatoryTool(MandatoryTool<State, StatusArgs, Echo>{
                           .Tool = busy, .Scope = tooling::ScenarioScope, .Apply = Note}),
       on_herd, herd_input, "", "the scenario is busy", true, {"||the scenario is busy"}},
      {"binding_refused",
       NewMandatoryTool(MandatoryTool<State, StatusArgs, Echo>{
           .Tool = ok,
           .Scope = tooling::ScenarioScope,
           .Args = [](State) { return StatusArgs{.Slugs = {.Lab = "open", .Workbench = "dev", .Scenario = "flock"}}; },
           .Apply = Note}),
       on_herd, R"({"lab":"open","workbench":"dev","scenario":"flock"})", "", "*", false, {"*"}},
      {"no_apply_keeps_state", NewMandatoryTool(MandatoryTool<State, StatusArgs, Echo>{
                                   .Tool = busy, .Scope = tooling::ScenarioScope}),
       on_herd, herd_input, "", "the scenario is busy", true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    State state{.Note = "before", .Seen = {}};
    MandatoryRun<State> run = c.node->Run(Context::Background(), c.actor, state);
    // Changes the caller's state between Run and Apply. If the apply function held a reference
    // instead of its own copy, this entry would turn up in the folded Seen below.
    state.Seen.push_back("changed later");
    EXPECT_EQ(run.Record.Tool, c.node->Entry()->Name());
    EXPECT_EQ(run.Record.Input.String(), c.input);
    EXPECT_EQ(run.Record.Output.String(), c.output);
    EXPECT_EQ(run.Record.Mutates, c.mutates);
    // Run leaves ID and Step blank; it fills in only what it knows about the call itself.
    EXPECT_TRUE(run.Record.ID.empty() && run.Record.Step.empty());
    if (c.error.empty()) {
      EXPECT_FALSE(run.Failure.has_value());
      EXPECT_FALSE(run.Record.Failed());
    } else {
      ASSERT_TRUE(run.Failure.has_value());
      EXPECT_TRUE(run.Record.Failed());
      // The record's text and the failure handed to Apply must agree, since a replay rebuilds the
      // failure from the recorded text alone.
      EXPECT_EQ(run.Record.Error, run.Failure->message());
      if (c.error != "*") { EXPECT_EQ(run.Record.Error, c.error); }
    }
    // Apply succeeds for failed calls too: the fold receives the failure as an argument, and
    // without a fold the copied state comes back unchanged.
    Result<State> applied = run.Apply();
    ASSERT_TRUE(applied.ok()) << applied.error().message();
    EXPECT_EQ(applied->Note, "before");
    // With the wording left open, the expected line is built from the recorded error: "||" for the
    // blank output, then that same text.
    if (c.seen == std::vector<std::string>{"*"}) {
      ASSERT_EQ(applied->Seen.size(), 1u);
      EXPECT_EQ(applied->Seen[0], "||" + run.Record.Error);
    } else {
      EXPECT_EQ(applied->Seen, c.seen);
    }
  }
}

// The throw comes from Args, before binding and before the input is encoded, so the tool is not
// reached. Run must catch it and still return a record, with the exception's text as the error and
// no output.
TEST_F(MandatoryToolTest, ExceptionsBecomeTheFailure) {
  auto ok = EchoTool("get_status", tooling::ReadOnly, false);
  auto node = NewMandatoryTool(MandatoryTool<State, StatusArgs, Echo>{
      .Tool = ok,
      .Scope = tooling::ScenarioScope,
      .Args = [](State) -> StatusArgs { throw std::runtime_error("no arguments today"); },
      .Apply = Note});
  MandatoryRun<State> run = node->Run(Context::Background(), on_herd, State{});
  ASSERT_TRUE(run.Failure.has_value());
  EXPECT_EQ(run.Record.Error, "no arguments today");
  EXPECT_TRUE(run.Record.Output.empty());
}

// Needs no registry fixture, because Replay takes neither a context nor an actor and works from
// the recorded call alone.
TEST(MandatoryReplayTest, FoldsRecordedCallsWithoutTheTool) {
  auto ok = EchoTool("get_status", tooling::ReadOnly, false);
  // The three nodes differ in two settings: `routes` folds a recorded failure, `ends` rejects one
  // because it is not recoverable, and `bare` is recoverable but has no fold, so the state passes
  // through.
  auto routes = NewMandatoryTool(MandatoryTool<State, StatusArgs, Echo>{.Tool = ok, .Apply = Note, .Recoverable = true});
  auto ends = NewMandatoryTool(MandatoryTool<State, StatusArgs, Echo>{.Tool = ok, .Apply = Note});
  auto bare = NewMandatoryTool(MandatoryTool<State, StatusArgs, Echo>{.Tool = ok, .Recoverable = true});
  struct Case {
    std::string name;
    std::shared_ptr<const Mandatory<State>> node;
    ToolResult record;
    std::vector<std::string> seen;
    std::string error;  // prefix of the failure; empty: succeeds
  };
  // Keys missing from the recorded output leave their members blank, and an absent output decodes
  // to a blank Echo, hence "||ok". A number in the text member note fails to decode, and the error
  // then stands in place of a state.
  const std::vector<Case> cases = {
      {"success", ends,
       ToolResult{.Tool = "get_status", .Output = jsonrecord::RawJSON(R"({"scenario":"herd","note":"ran"})")},
       {"herd|ran|ok"}, ""},
      {"success_without_output_is_zero", ends, ToolResult{.Tool = "get_status"}, {"||ok"}, ""},
      {"failure_on_recoverable", routes, ToolResult{.Tool = "get_status", .Error = "busy"}, {"||busy"}, ""},
      {"failure_ends_the_run", ends, ToolResult{.Tool = "get_status", .Error = "busy"}, {},
       "a failed call of get_status, which ends the run, was recorded as a step"},
      {"undecodable_output", ends, ToolResult{.Tool = "get_status", .Output = jsonrecord::RawJSON(R"({"note":3})")},
       {}, "decoding the recorded get_status result: "},
      {"no_apply", bare, ToolResult{.Tool = "get_status", .Error = "busy"}, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<State> got = c.node->Replay(State{}, c.record);
    if (c.error.empty()) {
      ASSERT_TRUE(got.ok()) << got.error().message();
      EXPECT_EQ(got->Seen, c.seen);
    } else {
      ASSERT_FALSE(got.ok());
      // Compares only the leading part, since the decoding error goes on with the JSON decoder's
      // own wording. For the other failure the prefix is the full expected sentence.
      EXPECT_EQ(got.error().message().substr(0, c.error.size()), c.error);
    }
  }
}

// Without a key function the result is nullopt, which differs from a key that is an empty string.
// With one, the key is computed from the state passed in: Note "k" gives "k".
TEST(MandatoryStepKeyTest, KeyIsPresentOnlyWithAKeyFunction) {
  auto ok = EchoTool("get_status", tooling::ReadOnly, false);
  auto keyless = NewMandatoryTool(MandatoryTool<State, StatusArgs, Echo>{.Tool = ok});
  auto keyed = NewMandatoryTool(MandatoryTool<State, StatusArgs, Echo>{.Tool = ok, .Key = [](State s) { return s.Note; }});
  EXPECT_EQ(keyless->StepKey(State{.Note = "k"}), std::nullopt);
  EXPECT_EQ(keyed->StepKey(State{.Note = "k"}), std::optional<std::string>("k"));
  EXPECT_FALSE(keyless->RoutesErrors());
  EXPECT_EQ(keyless->KindOf(), "mandatory-tool");
}

}  // namespace
}  // namespace ot::node
