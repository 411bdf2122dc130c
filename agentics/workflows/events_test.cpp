// The event format's own rules: the durable table, JSON of payloads, the replay table and the
// storable forms of odd texts.
#include "agentics/workflows/events.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

namespace ot::workflows {
namespace {

using models::RawJSON;
using models::WorkflowStreamEventKind;

// The last two live-only inputs, "nonsense" and the empty kind, have no table row and test the
// fallback.
TEST(Durable, TellsLiveOnlyKindsFromLoggedOnes) {
  for (std::string_view kind : {"session", "delta", "thinking", "tool_args", "tool_call", "nonsense", ""}) {
    EXPECT_FALSE(Durable(WorkflowStreamEventKind(kind))) << kind;
  }
  for (std::string_view kind : {"phase", "prompt", "action", "tool_done", "pause", "done", "error", "control"}) {
    EXPECT_TRUE(Durable(WorkflowStreamEventKind(kind))) << kind;
  }
}

// The map literal lists "reason" first to show that key order comes from the map, not from the
// caller. An omitted model is still written, as an empty string.
TEST(MustJSON, WritesSmallMapsWithSortedKeysAndUnencodableValuesAsNull) {
  EXPECT_EQ(PhasePayload("plan").String(), R"({"model":"","node":"plan"})");
  EXPECT_EQ(MustJSON(std::map<std::string, std::string>{{"reason", "r"}, {"action", "a"}}).String(),
            R"({"action":"a","reason":"r"})");
  // NaN has no JSON form and takes the template's failure path; the RawJSON lines use the other
  // overload, which refuses broken text and compacts valid text.
  EXPECT_EQ(MustJSON(std::nan("")).String(), "null");
  EXPECT_EQ(MustJSON(RawJSON("{not json")).String(), "null");
  EXPECT_EQ(MustJSON(RawJSON(R"({ "a" : 1 })")).String(), R"({"a":1})");
}

// Seq, Node, Branch and Result hold fixed non-default values, so a field that Replayed failed to
// carry over would show.
models::WorkflowDurableEvent Stored(std::string_view kind, std::string status = "") {
  models::WorkflowDurableEvent e;
  e.Kind = models::WorkflowDurableEventKind(kind);
  e.Status = std::move(status);
  e.Seq = 7;
  e.Node = "n";
  e.Branch = "trunk";
  e.Result = RawJSON(R"({"error":"boom"})");
  return e;
}

TEST(Replayed, MapsStoredKindsByTheReplayTable) {
  struct Case {
    std::string_view kind;
    std::string status;
    std::string_view stream;
  };
  // Only "node" depends on its status: "done" ends as done, anything else as phase. "model",
  // "decision" and "unheard-of" reach the default.
  for (const Case& c : {Case{"node", "done", "done"}, Case{"node", "prompt", "phase"}, Case{"node", "", "phase"},
                        Case{"model", "error", "phase"}, Case{"tool", "ok", "tool_done"}, Case{"act", "", "action"},
                        Case{"pause", "paused", "pause"}, Case{"decision", "ok", "phase"},
                        Case{"error", "error", "error"}, Case{"control", "paused", "control"},
                        Case{"unheard-of", "", "phase"}}) {
    models::WorkflowStreamEvent got = Replayed(Stored(c.kind, c.status));
    EXPECT_EQ(got.Kind.String(), c.stream) << c.kind << "/" << c.status;
    EXPECT_EQ(got.Seq, 7);
    EXPECT_EQ(got.Branch, "trunk");
    EXPECT_EQ(got.Node, "n");
    // A failed attempt replays as a phase that still carries its error.
    EXPECT_EQ(got.Payload.String(), R"({"error":"boom"})");
  }
}

TEST(Storable, ReplacesWhatTheStoreRefusesAndKeepsTheRest) {
  struct Case {
    std::string in;
    std::string out;
  };
  // Raw literals keep the backslashes, so these inputs hold six-character escapes, not real NULs.
  // The rows cover an escaped NUL, a lone high half, a lone low half, a valid pair, an escaped
  // backslash before u0000, and plain text.
  for (const Case& c : {Case{R"({"t":"a\u0000b"})", R"({"t":"a\ufffdb"})"},
                        Case{R"(["\ud800x"])", R"(["\ufffdx"])"},
                        Case{R"(["\udc00"])", R"(["\ufffd"])"},
                        Case{R"(["\ud83d\ude00"])", R"(["\ud83d\ude00"])"},
                        Case{R"(["\\u0000"])", R"(["\\u0000"])"},
                        Case{R"({"ok":"fine"})", R"({"ok":"fine"})"}}) {
    EXPECT_EQ(StorableJSON(RawJSON(c.in)).String(), c.out) << c.in;
    EXPECT_TRUE(models::CheckStorableJSON(StorableJSON(RawJSON(c.in)).String()).ok()) << c.in;
  }
  // The length 3 keeps the text from ending at its NUL. The expected literal is split because "b"
  // is a hex digit and would otherwise join the \xBD escape.
  EXPECT_EQ(StorableText(std::string("a\0b", 3)), "a\xEF\xBF\xBD" "b");
}

}  // namespace
}  // namespace ot::workflows
