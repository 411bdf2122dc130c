// Graph validation, one case per check in its order, and the description and chart of a graph
// of every kind.
#include <gtest/gtest.h>

#include <any>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "agentics/tooling/op.h"
#include "agentics/workflows/graph/graph.h"

namespace ot::graph::testgraph {
// The tools built by Tool take and return this one type, so an echoing Run is enough to make a
// complete tooling entry.
struct Args {
  std::string Q;
};
struct State {
  int64_t N = 0;
};
// States that carry routing data of their own, or only look as if they did.
struct Steps {
  // The member name is part of what is tested: the expected message names the path to the edge as
  // "field steps".
  std::vector<node::Edge> steps;
};
struct MaybeEdge {
  std::optional<node::Edge> next;
};
struct EdgeMap {
  std::map<std::string, node::Edge> by_name;
};
// Holds no edge directly. The scan has to go through Steps to find one, which gives a path of two
// members, "field inner field steps".
struct Outer {
  Steps inner;
};
struct Hidden {
  std::any anything;  // an edge behind it is not looked at
};
// A type that contains itself and no edge. The scan of its members has to come to an end and
// accept it.
struct Tree {
  std::vector<Tree> children;
};
}  // namespace ot::graph::testgraph

namespace ot::jsonrecord {
template <>
struct Record<graph::testgraph::Args> {
  static constexpr std::string_view kName = "testgraph.Args";
  static constexpr auto kFields = std::tuple{Field("q", &graph::testgraph::Args::Q, kOmitEmpty)};
};
// With a record State already has named members, so it needs no Describes specialization like the
// states below.
template <>
struct Record<graph::testgraph::State> {
  static constexpr std::string_view kName = "testgraph.State";
  static constexpr auto kFields = std::tuple{Field("n", &graph::testgraph::State::N)};
};
}  // namespace ot::jsonrecord

// The scanned states that are no JSON records name their members themselves.
namespace ot::node {
using namespace ::ot::graph::testgraph;
// Types and kNames run in parallel: the entry at an index of kNames is the member name reported
// for the type at the same index.
template <>
struct Describes<Steps> {
  using Types = std::tuple<std::vector<Edge>>;
  static constexpr std::array<std::string_view, 1> kNames{"steps"};
};
template <>
struct Describes<MaybeEdge> {
  using Types = std::tuple<std::optional<Edge>>;
  static constexpr std::array<std::string_view, 1> kNames{"next"};
};
template <>
struct Describes<EdgeMap> {
  using Types = std::tuple<std::map<std::string, Edge>>;
  static constexpr std::array<std::string_view, 1> kNames{"by_name"};
};
// Lists Steps rather than the edges inside it. The scan gets from there to the edges through the
// specialization for Steps, so both are needed for the nested path.
template <>
struct Describes<Outer> {
  using Types = std::tuple<Steps>;
  static constexpr std::array<std::string_view, 1> kNames{"inner"};
};
template <>
struct Describes<Hidden> {
  using Types = std::tuple<std::any>;
  static constexpr std::array<std::string_view, 1> kNames{"anything"};
};
template <>
struct Describes<Tree> {
  using Types = std::tuple<std::vector<Tree>>;
  static constexpr std::array<std::string_view, 1> kNames{"children"};
};
}  // namespace ot::node

namespace ot::graph {
namespace {

using testgraph::Args;
using testgraph::State;

// Builds an entry that returns its arguments. Two calls with one name give two separate entries,
// but CheckToolRouting compares tools by name, so a new Tool("check_sql") still matches an older
// one of that name.
std::shared_ptr<const tooling::Entry> Tool(std::string name) {
  return tooling::New(tooling::Spec<Args, Args>{
      .Name = std::move(name),
      .Run = [](const Context&, const tooling::Caller&, Args a) -> Result<Args> { return a; },
      .ModelTool = true});
}

// A compute node that leaves the state as it is. Its edge must be labelled "compute.next", so a
// case that swaps a node for Step() has to relabel or add that edge as well.
node::Compute<State> Step() {
  return {.Run = [](State s) -> Result<State> { return s; }};
}
// Gives a case a predicate that is set, which is what New checks. These tests build graphs without
// running them, so the answer it returns plays no part.
bool Always(State) { return true; }

// start -> ask (call with tools) -> run (optional-tool) -> ask; ask done -> end.
Spec<State> Valid() {
  // The call lists the tools as a, b and the optional-tool node as b, a. Validation compares
  // sorted names, so the different order must not count as a mismatch.
  auto a = Tool("query_dataset"), b = Tool("check_sql");
  // The tests change this spec by edge index: 0 is start to ask, 1 is ask to end, 2 is ask to run
  // and 3 is run back to ask. Reordering the edges would make those changes hit the wrong one.
  return Spec<State>{
      .Name = "g",
      .Version = 2,
      .Nodes = {{"start", Step()},
                {"ask", node::Call<State>{.Tools = {a, b}, .Scope = tooling::ScenarioScope}},
                {"run", node::OptionalTool<State>{.Tools = {b, a}, .Scope = tooling::ScenarioScope}},
                {"end", node::Done{}}},
      .Descriptions = {},
      .Edges = {{"start", "compute.next", "ask", ""},
                {"ask", "call.done", "end", ""},
                {"ask", "call.tools", "run", ""},
                {"run", "optional-tool.done", "ask", ""}},
      .Start = "start",
      .MaxStep = 0,
      .Reopen = std::nullopt};
}

// Applies one change to a valid spec per case and compares the whole message, so the wording, the
// quoting and the order of the checks are all pinned down.
TEST(GraphTest, NewReportsTheFirstFault) {
  struct Case {
    std::string name;
    std::function<void(Spec<State>&)> change;
    std::string want;
  };
  // The rows follow the order in which New checks. A change may cause a later fault too:
  // invalid_case turns start into a branch but leaves its edge on "compute.next", which routing
  // would refuse. Case names are checked before routing, so the name is what gets reported. Moving
  // a check in New can therefore change which message a row receives.
  const std::vector<Case> cases = {
      {"no_name", [](Spec<State>& s) { s.Name = ""; }, "graph: no name"},
      {"blank_reopen", [](Spec<State>& s) { s.Reopen = ReopenReview{.Label = "   "}; },
       "graph g: its reopen action has no label"},
      {"absent_node", [](Spec<State>& s) { s.Nodes["end"] = std::monostate{}; }, "graph g: node \"end\" is nil"},
      {"edge_from_undefined", [](Spec<State>& s) { s.Edges.push_back({"nowhere", "x", "end", ""}); },
       "graph g: edge from undefined node \"nowhere\""},
      {"edge_to_undefined", [](Spec<State>& s) { s.Edges[0].To = "nowhere"; },
       "graph g: edge \"start\" \u2192 undefined node \"nowhere\""},
      {"no_start", [](Spec<State>& s) { s.Start = ""; }, "graph g: no start node"},
      {"undefined_start", [](Spec<State>& s) { s.Start = "x"; }, "graph g: start node \"x\" is not defined"},
      {"invalid_case",
       [](Spec<State>& s) { s.Nodes["start"] = node::Branch<State>{.Cases = {{.Name = "Retry", .When = Always}}}; },
       "graph g: branch \"start\" has invalid case name \"Retry\" (use lower-kebab-case)"},
      {"case_without_predicate",
       [](Spec<State>& s) { s.Nodes["start"] = node::Branch<State>{.Cases = {{.Name = "retry", .When = {}}}}; },
       "graph g: branch \"start\" case \"retry\" has no predicate"},
      {"case_twice",
       [](Spec<State>& s) {
         // Both cases have a predicate because New tests for that before it looks for a repeated
         // name. The first "a" enters the set of seen names, and the second fails to insert.
         s.Nodes["start"] = node::Branch<State>{.Cases = {{.Name = "a", .When = Always}, {.Name = "a", .When = Always}}};
       },
       "graph g: branch \"start\" declares case \"a\" more than once"},
      {"outcome_not_of_kind",
       [](Spec<State>& s) {
         // With no cases the loop over case names has nothing to refuse, so the spec gets as far
         // as the routing check, where "branch.case.gone" is not an outcome of this node.
         s.Nodes["start"] = node::Branch<State>{};
         s.Edges[0].On = "branch.case.gone";
       },
       "graph g: node \"start\" (branch) has no outcome \"branch.case.gone\""},
      {"two_edges_on_one_outcome", [](Spec<State>& s) { s.Edges.push_back({"start", "compute.next", "end", ""}); },
       "graph g: node \"start\" outcome \"compute.next\" has more than one edge"},
      {"outcome_without_edge", [](Spec<State>& s) { s.Edges.erase(s.Edges.begin() + 1); },
       "graph g: node \"ask\" outcome \"call.done\" has no edge"},
      {"tools_to_compute",
       [](Spec<State>& s) {
         s.Nodes["run"] = Step();
         // A compute node has no "optional-tool.done" outcome. Without this relabelling the
         // routing check would fail first and the tool check under test would not be reached.
         s.Edges[3].On = "compute.next";
       },
       "graph g: call \"ask\" call.tools must lead to an optional-tool node"},
      {"tools_to_own_requests",
       [](Spec<State>& s) {
         // Tools and scope still match the call here. Having Requested set is enough to be
         // refused, since that check comes before the comparison of names and scopes.
         std::get<node::OptionalTool<State>>(s.Nodes["run"]).Requested = [](State) {
           return std::vector<provider::ToolCall>{};
         };
       },
       "graph g: call \"ask\" call.tools leads to optional-tool \"run\", which runs its state's calls, not the model's"},
      {"tools_differ",
       [](Spec<State>& s) { std::get<node::OptionalTool<State>>(s.Nodes["run"]).Tools = {Tool("check_sql")}; },
       "graph g: call \"ask\" advertises tools [check_sql query_dataset] but optional-tool \"run\" executes [check_sql]"},
      {"tools_in_another_scope",
       [](Spec<State>& s) { std::get<node::OptionalTool<State>>(s.Nodes["run"]).Scope = tooling::ExperimentScope; },
       "graph g: call \"ask\" offers its tools in scope 1 but optional-tool \"run\" runs them in scope 2"},
      {"tool_twice",
       [](Spec<State>& s) { std::get<node::Call<State>>(s.Nodes["ask"]).Tools.push_back(Tool("check_sql")); },
       "graph g: node \"ask\" declares tool \"check_sql\" more than once"},
      {"nil_tool", [](Spec<State>& s) { std::get<node::OptionalTool<State>>(s.Nodes["run"]).Tools.push_back(nullptr); },
       "graph g: node \"run\": a nil tool"},
      {"no_terminal",
       [](Spec<State>& s) {
         s.Nodes["end"] = Step();
         // The new compute node needs an edge for its outcome, or routing would fail first.
         // Leading back to start keeps all nodes reachable and leaves the lack of a done node as
         // the one fault.
         s.Edges.push_back({"end", "compute.next", "start", ""});
       },
       "graph g: no terminal node"},
      {"unreachable_sorted",
       [](Spec<State>& s) {
         // Inserted in reverse alphabetical order to show that the message lists the ids sorted.
         // Done nodes need no outgoing edge, so the two pass routing and fail at reachability.
         s.Nodes["zeta"] = node::Done{};
         s.Nodes["alpha"] = node::Done{};
       },
       "graph g: unreachable nodes: alpha, zeta"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh spec per case keeps one change from leaking into the next.
    Spec<State> spec = Valid();
    c.change(spec);
    Result<Graph<State>> got = New(spec);
    // A fatal assertion, since error() below has a meaning only for a failed result. It leaves the
    // whole test, so the cases after a failing one do not run.
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message(), c.want);
  }
}

TEST(GraphTest, ValidGraphsAndTheStepLimit) {
  // Zero and negative limits fall back to 64, while positive ones are kept: -5 gives 64 and 200
  // gives 200. The value 1LL << 31 is one more than a signed 32-bit integer holds, so it would
  // expose a narrowing on the way.
  for (const auto& [given, want] : std::vector<std::pair<int64_t, int64_t>>{{0, 64}, {-5, 64}, {200, 200}, {1LL << 31, 1LL << 31}}) {
    Spec<State> spec = Valid();
    spec.MaxStep = given;
    Result<Graph<State>> got = New(spec);
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(got->MaxStep(), want);
  }
  // The smallest valid graph: its start node is also its terminal node, so it is reachable and
  // needs no edge.
  Result<Graph<State>> lone = New(Spec<State>{.Name = "lone", .Nodes = {{"end", node::Done{}}}, .Start = "end"});
  ASSERT_TRUE(lone.ok()) << lone.error().message();
  EXPECT_EQ(lone->Mermaid(), "flowchart TD\n    end([end: done])\n");
  // Without edges Describe leaves the optional unset, which is written as null and not as an empty
  // list. The empty description, tools and prompts are left out altogether.
  EXPECT_EQ(*jsonrecord::Marshal(lone->Describe()),
            R"({"name":"lone","version":0,"start":"end","nodes":[{"id":"end","kind":"done",)"
            R"("kind_description":"Done Node: Ends the run.","terminal":true}],"edges":null})");
}

// A one-node graph over state T whose compute node reaches T through its function.
template <class T>
Result<Graph<T>> Over() {
  // The spec refers to T through the signature of Run, and that is where the scan finds it: the
  // expected paths begin with "field Run". No value of T is created, so the verdict depends on the
  // type alone.
  return New(Spec<T>{.Name = "g",
                     .Nodes = {{"n", node::Compute<T>{.Run = [](T s) -> Result<T> { return s; }}},
                               {"end", node::Done{}}},
                     .Edges = {{"n", "compute.next", "end", ""}},
                     .Start = "n"});
}

TEST(GraphTest, StatesMayNotHideTopology) {
  const std::string hides = "reaches node.Edge, which hides topology from Edges()";
  struct Case {
    std::string name;
    // Graph<T> is a different type for each state, so the outcome is reduced to a Result<bool>
    // that fits in one table and still carries the error.
    Result<bool> built;
    std::string want;  // empty: valid
  };
  auto built = [](auto graph) -> Result<bool> {
    if (!graph.ok()) return Fail(graph.error());
    return true;
  };
  // All six graphs are built while this table is initialized, before the loop looks at the first.
  // The nested path is read from the outside in: Run, then inner, then steps.
  const std::vector<Case> cases = {
      {"list_of_edges", built(Over<testgraph::Steps>()), "graph g: node \"n\" compute: field Run field steps " + hides},
      {"optional_edge", built(Over<testgraph::MaybeEdge>()), "graph g: node \"n\" compute: field Run field next " + hides},
      {"map_of_edges", built(Over<testgraph::EdgeMap>()), "graph g: node \"n\" compute: field Run field by_name " + hides},
      {"nested_outer_first", built(Over<testgraph::Outer>()),
       "graph g: node \"n\" compute: field Run field inner field steps " + hides},
      {"behind_any", built(Over<testgraph::Hidden>()), ""},
      {"recursive", built(Over<testgraph::Tree>()), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.want.empty()) {
      EXPECT_TRUE(c.built.ok()) << c.built.error().message();
    } else {
      ASSERT_FALSE(c.built.ok());
      EXPECT_EQ(c.built.error().message(), c.want);
    }
  }
}

TEST(GraphTest, CaseNames) {
  // The refused names break one rule apiece, such as "2nd" for its leading digit and "a--b" for
  // its double hyphen. The accented letter is lowercase but outside a to z, so it is refused too.
  for (const auto& [name, valid] : std::vector<std::pair<std::string, bool>>{
           {"ended", true}, {"retry-2", true}, {"a", true}, {"Retry", false}, {"2nd", false}, {"a--b", false},
           {"a-", false}, {"a_b", false}, {"else", false}, {"", false}, {"a b", false}, {"\u00e9", false}}) {
    EXPECT_EQ(ValidCaseName(name), valid) << name;
  }
}

TEST(GraphTest, DescribeAndChartDoNotDependOnDeclarationOrder) {
  Spec<State> spec = Valid();
  spec.Nodes["gate"] = node::Branch<State>{.Cases = {{.Name = "more", .When = Always}}};
  spec.Nodes["wait"] = node::Pause<State>{};
  // Deliberately unsorted: prompts must come out in the order given, zeta before alpha, whereas
  // tool names come out sorted.
  std::get<node::Call<State>>(spec.Nodes["ask"]).Instructions = {"zeta", "alpha"};
  // Sends start through the new branch; otherwise gate and wait would be unreachable and New would
  // refuse the spec.
  spec.Edges[0].To = "gate";
  // The fourth member describes the edge. It appears in the JSON but not in the chart.
  spec.Edges.push_back({"gate", "branch.case.more", "wait", "when more is wanted"});
  spec.Edges.push_back({"gate", "branch.else", "ask", ""});
  spec.Edges.push_back({"wait", "pause.done", "ask", ""});
  spec.Descriptions["ask"] = "asks the model";
  spec.Reopen = ReopenConversation{.Label = "Reopen Conversation"};
  Spec<State> reversed = spec;
  std::reverse(reversed.Edges.begin(), reversed.Edges.end());
  Spec<State> rotated = spec;
  // With seven edges, rotating by three puts the edge from run first and the one from start fifth,
  // an order that is neither the original nor its reverse.
  std::rotate(rotated.Edges.begin(), rotated.Edges.begin() + 3, rotated.Edges.end());

  // Nodes are listed by id and edges by from, on and to, so "branch.case.more" precedes
  // "branch.else". Start and terminal nodes get rounded ends, a branch gets braces and the others
  // get square brackets.
  const std::string chart =
      "flowchart TD\n"
      "    ask[ask: call]\n"
      "    end([end: done])\n"
      "    gate{gate: branch}\n"
      "    run[run: optional-tool]\n"
      "    start([start: compute])\n"
      "    wait[wait: pause]\n"
      "    ask -->|call.done| end\n"
      "    ask -->|call.tools| run\n"
      "    gate -->|branch.case.more| wait\n"
      "    gate -->|branch.else| ask\n"
      "    run -->|optional-tool.done| ask\n"
      "    start -->|compute.next| gate\n"
      "    wait -->|pause.done| ask\n";
  // The false terminal flags and empty lists are absent because their fields are omitted when
  // empty. The reopen action is no part of the description, so it does not show here and is
  // checked through Reopen() below.
  const std::string shape =
      R"({"name":"g","version":2,"start":"start","nodes":[)"
      R"({"id":"ask","kind":"call","kind_description":"Call Node: Calls the model and folds its result into the run state.",)"
      R"("description":"asks the model","tools":["check_sql","query_dataset"],"prompts":["zeta","alpha"]},)"
      R"({"id":"end","kind":"done","kind_description":"Done Node: Ends the run.","terminal":true},)"
      R"({"id":"gate","kind":"branch","kind_description":"Branch Node: Routes on ordered named conditions without changing state."},)"
      R"({"id":"run","kind":"optional-tool","kind_description":"Optional Tool Node: Runs the requested tool calls among the tools it names.",)"
      R"("tools":["check_sql","query_dataset"]},)"
      R"({"id":"start","kind":"compute","kind_description":"Compute Node: A pure step that replaces the run state."},)"
      R"({"id":"wait","kind":"pause","kind_description":"Pause Node: Suspends the run until a decision arrives."}],)"
      R"("edges":[{"from":"ask","on":"call.done","to":"end"},{"from":"ask","on":"call.tools","to":"run"},)"
      R"({"from":"gate","on":"branch.case.more","to":"wait","description":"when more is wanted"},)"
      R"({"from":"gate","on":"branch.else","to":"ask"},{"from":"run","on":"optional-tool.done","to":"ask"},)"
      R"({"from":"start","on":"compute.next","to":"gate"},{"from":"wait","on":"pause.done","to":"ask"}]})";
  for (const Spec<State>& s : {spec, reversed, rotated}) {
    Result<Graph<State>> g = New(s);
    ASSERT_TRUE(g.ok()) << g.error().message();
    EXPECT_EQ(g->Mermaid(), chart);
    EXPECT_EQ(*jsonrecord::Marshal(g->Describe()), shape);
    EXPECT_EQ(g->Dispatch("gate", "branch.else"), std::optional<node::NodeID>("ask"));
    // The outcome exists in the graph, but on ask. Dispatch looks an outcome up under its own
    // node, so gate has no answer for it.
    EXPECT_EQ(g->Dispatch("gate", "call.done"), std::nullopt);
    EXPECT_TRUE(g->Terminal("end"));
    EXPECT_FALSE(g->Terminal("ask"));
    EXPECT_EQ(g->Reopen(), std::optional<Reopen>(ReopenConversation{.Label = "Reopen Conversation"}));
  }
}

TEST(GraphTest, SharedByManyThreads) {
  Result<Graph<State>> g = New(Valid());
  ASSERT_TRUE(g.ok());
  const std::string chart = g->Mermaid();
  std::vector<std::thread> threads;
  // One int per thread, sized before the threads start. A vector<bool> packs its elements into
  // shared words, so writes to neighbouring elements would race.
  std::vector<int> same(32, 0);
  for (int i = 0; i < 32; ++i) {
    // The index is captured by value because the loop goes on changing i while the thread runs.
    threads.emplace_back([&, i] {
      std::vector<node::Edge> edges = g->Edges();
      edges.clear();  // a copy: the graph keeps its own
      same[i] = g->Mermaid() == chart && g->Dispatch("ask", "call.tools") == std::optional<node::NodeID>("run") &&
                g->Edges().size() == 4;
    });
  }
  // Joining first makes the writes of the threads visible to the checks that follow.
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < 32; ++i) EXPECT_TRUE(same[i]) << i;
}

}  // namespace
}  // namespace ot::graph
