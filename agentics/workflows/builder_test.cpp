// Authoring errors of the builder and the catalog entry of a built graph.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "agentics/workflows/builder.h"
#include "agentics/workflows/graph_info.h"

namespace ot::workflows::testbuilder {
// The smallest state that serves a graph here. It stands ahead of the tests because its Record
// specialization, which sits in another namespace, has to name it and must be declared before any
// use that would instantiate it.
struct State {
  int64_t N = 0;
};
}  // namespace ot::workflows::testbuilder

namespace ot::jsonrecord {
template <>
struct Record<workflows::testbuilder::State> {
  static constexpr std::string_view kName = "testbuilder.State";
  static constexpr auto kFields = std::tuple{Field("n", &workflows::testbuilder::State::N)};
};
}  // namespace ot::jsonrecord

namespace ot::workflows {
namespace {

using testbuilder::State;

// Hands the state back unchanged, which is enough because these graphs are only built and never
// run.
node::Compute<State> Step() {
  return {.Run = [](State s) -> Result<State> { return s; }};
}

// Each case writes its faults into a fresh builder named g and compares the whole message, so the
// "graph g: " prefix is checked as well.
TEST(BuilderTest, AuthoringErrorsStopTheBuild) {
  struct Case {
    std::string name;
    std::function<void(Builder<State>&)> author;
    std::string want;
  };
  // Edge does not look its endpoints up, so the two_edge_descriptions case may name undeclared
  // nodes and still gets the error about descriptions. In validation_follows the builder itself
  // has nothing to report, and the message comes from the validation in graph::New.
  const std::vector<Case> cases = {
      {"declared_twice",
       [](Builder<State>& b) {
         // The second "a" sets the builder's error. The empty name after it is a fault too, but
         // only the first one is kept, so Build reports the duplicate.
         b.Node("a", Step());
         b.Node("a", node::Done{});
         b.Node("", node::Done{});  // later faults change nothing
         b.Edge("a", "compute.next", "a");
       },
       "graph g: node \"a\" is declared twice"},
      {"empty_name", [](Builder<State>& b) { b.Node("", Step()); }, "graph g: a node has no name"},
      {"absent_node", [](Builder<State>& b) { b.Node("a", std::monostate{}); }, "graph g: node \"a\" is nil"},
      {"two_node_descriptions", [](Builder<State>& b) { b.Node("a", Step(), "one", "two"); },
       "graph g: node \"a\" has 2 descriptions"},
      {"two_edge_descriptions", [](Builder<State>& b) { b.Edge("a", "compute.next", "b", "one", "two"); },
       "graph g: edge a compute.next has 2 descriptions"},
      {"two_reopens",
       [](Builder<State>& b) {
         // The two actions differ in kind on purpose: a second Reopen is refused whatever it
         // holds.
         b.Reopen(graph::ReopenReview{.Label = "Resume Review"});
         b.Reopen(graph::ReopenConversation{.Label = "Reopen Conversation"});
       },
       "graph g: the graph declares more than one reopen action"},
      {"validation_follows", [](Builder<State>& b) { b.Node("a", Step()); }, "graph g: no start node"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Builder<State> b("g", 1);
    c.author(b);
    Result<graph::Graph<State>> got = b.Build();
    // An ASSERT, since the next line reads the error, which a successful result does not have.
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message(), c.want);
  }
}

TEST(BuilderTest, BuildsAndDescribesTheCatalogEntry) {
  Builder<State> b("g", 3);
  // Node returns the name it was given, so the edge and the start below can be written against the
  // returned IDs.
  node::NodeID wait = b.Node("wait", node::Pause<State>{}, "waits for the user");
  node::NodeID end = b.Node("end", node::Done{});
  b.Edge(wait, "pause.done", end, "answered");
  b.Start(wait);
  b.MaxStep(10);
  b.Reopen(graph::ReopenReview{.Label = "Resume Review"});
  Result<graph::Graph<State>> g = b.Build();
  ASSERT_TRUE(g.ok()) << g.error().message();
  EXPECT_EQ(g->MaxStep(), 10);
  GraphInfo info = NewGraphInfo(*g, "a short wait");
  EXPECT_EQ(info.Reopen, std::optional<graph::Reopen>(graph::ReopenReview{.Label = "Resume Review"}));
  // "end" comes before "wait" although it was declared later: the builder keeps nodes in a map
  // ordered by ID, not in order of declaration.
  EXPECT_EQ(info.Diagram,
            "flowchart TD\n    end([end: done])\n    wait([wait: pause])\n    wait -->|pause.done| end\n");
  // The reopen action is present in the entry, as checked above, but the expected JSON has no
  // member for it, nor one for the step limit.
  EXPECT_EQ(*jsonrecord::Marshal(info),
            R"({"name":"g","version":3,"description":"a short wait","shape":{"name":"g","version":3,"start":"wait",)"
            R"("nodes":[{"id":"end","kind":"done","kind_description":"Done Node: Ends the run.","terminal":true},)"
            R"({"id":"wait","kind":"pause","kind_description":"Pause Node: Suspends the run until a decision arrives.",)"
            R"("description":"waits for the user"}],"edges":[{"from":"wait","on":"pause.done","to":"end",)"
            R"("description":"answered"}]},"diagram":"flowchart TD\n    end([end: done])\n    wait([wait: pause])\n)"
            R"(    wait --\u003e|pause.done| end\n"})");  // ">" escaped as every JSON text of ours escapes it
}

}  // namespace
}  // namespace ot::workflows
