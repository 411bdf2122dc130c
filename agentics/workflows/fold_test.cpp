// The replay fold and the transcript readers over logs written by hand, and random logs.
#include "agentics/workflows/fold.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>

#include "agentics/workflows/builder.h"
#include "agentics/workflows/transcript.h"

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace ot::workflows {
namespace {

// The state folded in these tests: Note shows which callback wrote last, and Fixes counts the runs
// of the compute node.
struct Chat {
  std::string Note{};
  int64_t Fixes = 0;
};

}  // namespace
}  // namespace ot::workflows

namespace ot::jsonrecord {
// The specialization has to stand in jsonrecord's own namespace and ahead of DecodeChat, whose
// Unmarshal call uses it; that is why the test namespaces close and reopen around it.
template <>
struct Record<workflows::Chat> {
  using R = workflows::Chat;
  static constexpr std::string_view kName = "testing.Chat";
  static constexpr auto kFields = std::tuple{Field("note", &R::Note), Field("fixes", &R::Fixes)};
};
}  // namespace ot::jsonrecord

namespace ot::workflows {
namespace {

using models::RawJSON;
using models::WorkflowDurableEvent;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A bad input is returned as an error, which Fold wraps with "decoding the run input: ".
Result<Chat> DecodeChat(const RawJSON& input) {
  Chat chat;
  OT_RETURN_IF_ERROR(jsonrecord::Unmarshal(input.String(), chat));
  return chat;
}

// "talk" is a recoverable call whose model and results write one field; a failed call is fixed
// by "fix", which throws when the note says so.
graph::Graph<Chat> ChatGraph() {
  Builder<Chat> b("f", 1);
  b.Node("talk", node::Call<Chat>{.Recoverable = true,
                                  .ApplyResults = [](Chat c, provider::Result r) {
                                    // Both callbacks overwrite the whole note with their own
                                    // prefix, so after a fold the prefix tells which of them ran
                                    // last.
                                    c.Note = "result:" + r.Text;
                                    return c;
                                  },
                                  .ApplyModel = [](Chat c, std::string model) {
                                    c.Note = "model:" + model;
                                    return c;
                                  }});
  b.Node("fix", node::Compute<Chat>{.Run = [](Chat c) -> Result<Chat> {
           // The exception is thrown on purpose: Fold runs this function through Guarded, which
           // turns it into an error of the event. A run input of {"note":"throw"} triggers it.
           if (c.Note == "throw") throw std::runtime_error("the fix broke");
           c.Fixes += 1;
           return c;
         }});
  b.Node("end", node::Done{});
  b.Edge("talk", "call.done", "end");
  // This edge is what lets a log with a failed call go on at "fix"; without it Dispatch would find
  // no next node and the fold would fail.
  b.Edge("talk", "call.failed", "fix");
  b.Edge("fix", "compute.next", "end");
  b.Start("talk");
  return *b.Build();
}

// Builds an event from the members Fold reads: Node, Edge, Result and Model. The fold does not
// look at the kind, so that only labels the row.
WorkflowDurableEvent Ev(std::string_view kind, std::string node, std::string edge, std::string result = "",
                        std::string model = "") {
  WorkflowDurableEvent e;
  e.Kind = models::WorkflowDurableEventKind(kind);
  e.Node = std::move(node);
  e.Edge = std::move(edge);
  // An empty string leaves Result unset, which MergeCall takes as "no recorded result" and so
  // skips ApplyResults; "model_only_without_a_result" depends on this.
  if (!result.empty()) e.Result = RawJSON(std::move(result));
  e.Model = std::move(model);
  return e;
}

// Every case starts from the same input, so a note of "start" at the end means that no callback
// wrote to it.
TEST(Fold, FollowsRecordedEdgesAndReappliesResults) {
  const graph::Graph<Chat> g = ChatGraph();
  const RawJSON input(R"({"note":"start"})");
  struct Case {
    std::string name;
    std::vector<WorkflowDurableEvent> events;
    std::string at;
    std::string note;
    int64_t fixes;
  };
  // In "compute_runs_again" the failed call moves the fold to "fix" with the state unchanged, the
  // compute node raises Fixes from 0 to 1 and leads to "end", and the last event is skipped for
  // its empty edge. That skip comes before the node lookup, so its empty node name is no error.
  const std::vector<Case> cases = {
      {"empty_log_is_the_start_and_the_input", {}, "talk", "start", 0},
      {"events_without_edges_pass_through",
       {Ev("node", "", "", R"({"note":"x"})"), Ev("tool", "talk", "", R"({"tool":"t","error":"no"})")},
       "talk",
       "start",
       0},
      // The fold applies the model first and the results second, so the results win.
      {"model_then_results", {Ev("model", "talk", "call.done", R"({"text":"hi"})", "m1")}, "end", "result:hi", 0},
      {"model_only_without_a_result", {Ev("model", "talk", "call.done", "", "m1")}, "end", "model:m1", 0},
      // A recovered failure routes to the fix but leaves the state as it was.
      {"recovered_failure_routes_without_changing_the_state",
       {Ev("node", "talk", "call.failed", R"({"error":"down"})")},
       "fix",
       "start",
       0},
      {"compute_runs_again",
       {Ev("node", "talk", "call.failed"), Ev("node", "fix", "compute.next"), Ev("node", "", "")},
       "end",
       "start",
       1},
  };
  for (const Case& c : cases) {
    Result<Folded<Chat>> folded = Fold<Chat>(g, input, DecodeChat, c.events);
    // Stops the test here on failure, since the lines below read the folded value.
    ASSERT_TRUE(folded.ok()) << c.name << ": " << folded.error().message();
    EXPECT_EQ(folded->at, c.at) << c.name;
    EXPECT_EQ(folded->state.Note, c.note) << c.name;
    EXPECT_EQ(folded->state.Fixes, c.fixes) << c.name;
  }
}

// The input note is "throw" for the sake of the last case; the other cases fail before "fix" could
// run.
TEST(Fold, NamesWhatTheLogHasAndTheGraphLacks) {
  const graph::Graph<Chat> g = ChatGraph();
  const RawJSON input(R"({"note":"throw"})");
  struct Case {
    std::vector<WorkflowDurableEvent> events;
    std::string message;
  };
  // The cases follow the order of work in Fold: the node is looked up, the event is merged, and
  // only then is the edge followed. The "call.tools" event therefore merges without trouble and
  // fails at Dispatch. In the last case the failed call leaves the note alone, so "fix" still sees
  // "throw".
  for (const Case& c : std::vector<Case>{
           {{Ev("node", "gone", "compute.next")}, R"(the log names node "gone", which graph f does not have)"},
           {{Ev("model", "talk", "call.tools")},
            R"(the log records edge "call.tools" out of node "talk", which graph f does not have)"},
           {{Ev("model", "talk", "call.done", "[1]")},
            R"(folding node "talk": decoding the recorded model result: the result is not an object)"},
           {{Ev("node", "talk", "call.failed"), Ev("node", "fix", "compute.next")},
            R"(folding node "fix": the fix broke)"},
       }) {
    Result<Folded<Chat>> folded = Fold<Chat>(g, input, DecodeChat, c.events);
    ASSERT_FALSE(folded.ok()) << c.message;
    // Comparing the full text also pins the wrapping, which names the node first and the cause
    // after it.
    EXPECT_EQ(folded.error().message(), c.message);
  }
  // An array cannot fill a Chat. Only the prefix is compared, because the rest of the message is
  // jsonrecord's own wording.
  Result<Folded<Chat>> undecodable = Fold<Chat>(g, RawJSON("[]"), DecodeChat, {});
  ASSERT_FALSE(undecodable.ok());
  EXPECT_THAT(undecodable.error().message(), ::testing::StartsWith("decoding the run input: "));
}

// Stored logs are outside input: whatever they hold, the fold answers without ending the process.
TEST(Fold, RandomLogsNeverCrash) {
  const graph::Graph<Chat> g = ChatGraph();
  // The fixed seed gives the same logs on each run, so a failing round can be repeated.
  std::mt19937 random(17);
  // The lists mix names the graph has with an empty one and ones it lacks, so rounds can reach the
  // skip, the lookup failure, the merge and the missing edge. Five nodes, six edges and seven
  // results make 210 different events.
  const std::vector<std::string> nodes = {"talk", "fix", "end", "", "gone"};
  const std::vector<std::string> edges = {"call.done", "call.failed", "compute.next", "", "branch.else", "pause.done"};
  const std::vector<std::string> results = {"", "{}", R"({"text":"a","tools":[{"id":"1"}]})", "[", "null",
                                            R"({"tools":"x"})", R"({"note":"throw"})"};
  for (int round = 0; round < 500; ++round) {
    std::vector<WorkflowDurableEvent> events;
    // Gives 0 to 5 events, so the empty log is covered too.
    const int count = static_cast<int>(random() % 6);
    for (int i = 0; i < count; ++i) {
      events.push_back(Ev("model", nodes[random() % nodes.size()], edges[random() % edges.size()],
                          results[random() % results.size()], "m"));
    }
    (void)Fold<Chat>(g, RawJSON(results[random() % results.size()]), DecodeChat, events);
    (void)PendingToolCallsOf(events);
  }
}

// The counterpart of Ev for transcript tests: it fills Role, Content and Turn and leaves Node,
// Edge and Result empty. The content need not be valid JSON, which the "not json" row uses.
WorkflowDurableEvent Message(std::string_view kind, std::string role, std::string content, int64_t turn) {
  WorkflowDurableEvent e;
  e.Kind = models::WorkflowDurableEventKind(kind);
  e.Role = std::move(role);
  e.Content = RawJSON(std::move(content));
  e.Turn = turn;
  return e;
}

// Eight events become three messages: the user's request, the assistant's three tool calls, and
// one user message with results a, b and c. The unreadable row between a and b adds no block and
// does not split the results, and neither the turn 1 row nor the system row adds a message of its
// own.
TEST(Continuation, GathersTheToolResultsOfOneStepIntoOneUserMessage) {
  const std::vector<WorkflowDurableEvent> events = {
      Message("node", "user", R"([{"type":"text","text":"old"}])", 1),
      Message("node", "system", R"([{"type":"text","text":"rules"}])", 2),
      Message("node", "user", R"([{"type":"text","text":"list the files"}])", 2),
      Message("model", "assistant",
              R"([{"type":"tool_use","id":"a","name":"ls","input":{}},{"type":"tool_use","id":"b","name":"ls","input":{}},)"
              R"({"type":"tool_use","id":"c","name":"ls","input":{}}])",
              2),
      Message("tool", "user", R"([{"type":"tool_result","tool_use_id":"a","content":"1"}])", 2),
      Message("tool", "user", "not json", 2),
      Message("tool", "user", R"([{"type":"tool_result","tool_use_id":"b","content":"2"}])", 2),
      Message("tool", "user", R"([{"type":"tool_result","tool_use_id":"c","content":"3"}])", 2),
  };
  std::vector<provider::Message> messages = ContinuationOf(events);
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0].Role, "user");
  EXPECT_EQ(messages[1].Role, "assistant");
  EXPECT_EQ(messages[1].Content.size(), 3u);
  EXPECT_EQ(messages[2].Role, "user");
  ASSERT_EQ(messages[2].Content.size(), 3u);
  // Block "c" in third place shows that the results keep their log order. std::get would throw if
  // the block were of another type.
  EXPECT_EQ(std::get<provider::ToolResultBlock>(messages[2].Content[2]).ToolUseID, "c");

  // A turn whose last message is the assistant's reply continues nothing.
  std::vector<WorkflowDurableEvent> replied(events.begin(), events.begin() + 4);
  EXPECT_THAT(ContinuationOf(replied), IsEmpty());
}

// The failed attempt before the model result and the tool event after it must not hide the call
// t1. The call's input is compared as JSON text.
TEST(PendingToolCalls, TakesTheLastRecordedModelResult) {
  std::vector<WorkflowDurableEvent> events = {
      Ev("model", "talk", "", R"({"error":"timeout"})"),
      Ev("model", "talk", "call.tools", R"({"text":"","tools":[{"id":"t1","name":"ls","input":{"path":"/"}}]})"),
      Ev("tool", "ls", "", R"({"tool":"ls"})"),
  };
  auto calls = PendingToolCallsOf(events);
  ASSERT_TRUE(calls.ok()) << calls.error().message();
  ASSERT_EQ(calls->size(), 1u);
  EXPECT_EQ((*calls)[0].ID, "t1");
  EXPECT_EQ((*calls)[0].Input, R"({"path":"/"})");
  // An empty log is a success with no calls, not an error.
  EXPECT_THAT(*PendingToolCallsOf({}), IsEmpty());
}

// The keys come out in alphabetical order within a block, so "type" is last in both, and the
// blocks keep the order in which they were given.
TEST(MessageContent, IsTheTypedBlockArrayOfTheMessage) {
  auto content = MessageContent("user", {provider::TextBlock{"hi"}, provider::ToolResultBlock{"a", "ok", true}});
  ASSERT_TRUE(content);
  EXPECT_EQ(content->String(),
            R"([{"text":"hi","type":"text"},{"content":"ok","is_error":true,"tool_use_id":"a","type":"tool_result"}])");
}

}  // namespace
}  // namespace ot::workflows
