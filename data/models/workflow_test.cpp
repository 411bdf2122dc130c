/*
 * Pins the exact JSON text that workflow records marshal to, the rule for which raw JSON may be
 * stored, and the type names given to variant values. The session tests start from the same
 * minimal record and either compare the whole text or look for fragments of it, so field order,
 * omitted fields and time formatting all count. A change to any of these shows up here as a text
 * mismatch.
 */
#include "data/models/workflow.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/testing/status_matchers.h"

namespace ot::models {
namespace {

using ::ot::testing::IsOk;
using ::ot::testing::StatusIs;
using ::testing::HasSubstr;
using ::testing::Optional;

constexpr std::string_view kLab = "11111111-1111-4111-8111-111111111111";
constexpr std::string_view kBench = "22222222-2222-4222-8222-222222222222";
constexpr std::string_view kSession = "33333333-3333-4333-8333-333333333333";

// Builds a time by feeding the text through WorkflowTime's own JSON parser, hence the added
// quotes. A parse failure is recorded with EXPECT, so the test carries on with whatever time t
// holds.
Time At(std::string_view rfc3339) {
  WorkflowTime t;
  EXPECT_THAT(t.UnmarshalJSON("\"" + std::string(rfc3339) + "\""), IsOk());
  return t.At;
}

// Sets just the fields that the leaner expected text needs; optional ones such as Node, Error and
// FinishedAt keep their defaults. The parsed IDs are dereferenced without a check, so the
// constants above must stay parseable.
WorkflowSession BareSession() {
  WorkflowSession s;
  s.ID = *ParseWorkflowSessionID(kSession);
  s.Scope.LabID = *ParseLabID(kLab);
  s.Scope.WorkbenchID = *ParseWorkbenchID(kBench);
  s.PrincipalID = "user-1";
  s.PrincipalTier = "free";
  s.Graph = "plan";
  s.GraphVersion = 2;
  s.Status = WorkflowRunning;
  s.CreatedAt.At = At("2026-03-01T10:00:00.120Z");
  s.UpdatedAt.At = At("2026-03-01T10:00:01Z");
  return s;
}

// Compares the complete text, which separates two kinds of empty field. Zero counters, seq and the
// ask object with its empty id are still written, while scenario_id, requested_control, node,
// error, the lease fields and finished_at vanish. Fractions of a second lose their trailing zeros:
// .120 becomes .12.
TEST(WorkflowJSON, SessionLeavesOutWhatIsEmpty) {
  EXPECT_THAT(jsonrecord::Marshal(BareSession()),
              Optional(std::string(R"({"id":"33333333-3333-4333-8333-333333333333",)"
                                   R"("scope":{"lab_id":"11111111-1111-4111-8111-111111111111",)"
                                   R"("workbench_id":"22222222-2222-4222-8222-222222222222"},)"
                                   R"("principal_id":"user-1","principal_tier":"free","graph":"plan",)"
                                   R"("graph_version":2,"status":"running","seq":0,"ask":{"id":""},)"
                                   R"("input_tokens":0,"output_tokens":0,"cache_create":0,"cache_read":0,)"
                                   R"("model_calls":0,"created_at":"2026-03-01T10:00:00.12Z",)"
                                   R"("updated_at":"2026-03-01T10:00:01Z"})")));
}

TEST(WorkflowJSON, SessionWritesWhatIsSet) {
  WorkflowSession s = BareSession();
  s.Scope.ScenarioID = *ParseScenarioID("44444444-4444-4444-8444-444444444444");
  s.Control = WorkflowControlCancel;
  s.Node = "ask";
  // The payload has spaces on purpose: it must come out compacted, as {"a":[1,2]}.
  s.Ask = {"q1", "why", RawJSON("{ \"a\" : [1, 2] }")};
  s.Error = "boom";
  s.LeaseOwner = "runner";
  // One nanosecond past the second checks that all nine fractional digits survive both writing and
  // reading back.
  s.LeaseExpires = WorkflowTime{At("2026-03-01T10:00:30.000000001Z")};
  s.FinishedAt = WorkflowTime{At("2026-03-01T10:01:00Z")};
  auto text = jsonrecord::Marshal(s);
  ASSERT_THAT(text, IsOk());
  EXPECT_THAT(*text, HasSubstr(R"("scope":{"lab_id":"11111111-1111-4111-8111-111111111111",)"
                               R"("workbench_id":"22222222-2222-4222-8222-222222222222",)"
                               R"("scenario_id":"44444444-4444-4444-8444-444444444444"})"));
  EXPECT_THAT(*text, HasSubstr(R"("requested_control":"cancel","seq":0,"node":"ask",)"
                               R"("ask":{"id":"q1","reason":"why","payload":{"a":[1,2]}},"error":"boom",)"
                               R"("lease_owner":"runner","lease_expires":"2026-03-01T10:00:30.000000001Z")"));
  EXPECT_THAT(*text, HasSubstr(R"("finished_at":"2026-03-01T10:01:00Z"})"));

  // Reads the text back to show that nothing is lost on the way; the payload returns in its
  // compact form, not with the spacing it was given.
  WorkflowSession back;
  ASSERT_THAT(jsonrecord::Unmarshal(*text, back), IsOk());
  EXPECT_EQ(back.Scope, s.Scope);
  EXPECT_EQ(back.LeaseExpires, s.LeaseExpires);
  EXPECT_EQ(back.Ask.Payload.String(), R"({"a":[1,2]})");
}

// Accounting fields appear only when non-zero, unlike the session's counters, which are written
// even at 0.
TEST(WorkflowJSON, EventsLeaveOutZeroAccounting) {
  WorkflowDurableEvent e;
  e.SessionID = *ParseWorkflowSessionID(kSession);
  e.Seq = 3;
  e.Branch = "trunk";
  e.Kind = WorkflowEventTool;
  e.At.At = At("2026-03-01T10:00:00Z");
  EXPECT_THAT(jsonrecord::Marshal(e), Optional(std::string(R"({"session_id":"33333333-3333-4333-8333-333333333333",)"
                                                           R"("seq":3,"branch":"trunk","kind":"tool",)"
                                                           R"("at":"2026-03-01T10:00:00Z"})")));
  e.Result = RawJSON("\"<ok>\"");
  e.Turn = 1;
  e.InputTokens = 9;
  e.DurationMS = 12;
  EXPECT_THAT(jsonrecord::Marshal(e),
              Optional(HasSubstr(R"("result":"<ok>","turn":1,"input_tokens":9,"duration_ms":12)")));
}

TEST(WorkflowJSON, SweptAndStreamEvents) {
  // The third member, the list of names, is set here but must not reach the JSON.
  EXPECT_THAT(jsonrecord::Marshal(WorkflowSwept{2, 7, {"a", "b"}}),
              Optional(std::string(R"({"sessions":2,"events":7})")));
  WorkflowStreamEvent live;
  live.Kind = WorkflowStreamEventKind("delta");
  live.Seq = 4;
  live.Payload = RawJSON(R"({"text":"hi"})");
  EXPECT_THAT(jsonrecord::Marshal(live), Optional(std::string(R"({"kind":"delta","seq":4,"payload":{"text":"hi"}})")));
}

TEST(WorkflowJSON, RawJSONThatCannotBeStored) {
  struct Case {
    std::string name;
    std::string text;
    std::string error;  // empty: storable
  };
  const std::vector<Case> cases = {
      {"object", R"({"a": "\u00e9\ud83d\ude00"})", ""},
      {"escaped backslash before u0000", R"(["\\u0000"])", ""},
      {"not json", "{", "json: "},
      {"two values", "1 2", "json: "},
      {"nul escape", R"(["a\u0000"])", "json: \\u0000 cannot be stored"},
      {"upper-case nul escape", R"({"\U0000": 1, "k": "\u0000"})", "json: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.error.empty()) {
      EXPECT_THAT(CheckStorableJSON(c.text), IsOk());
    } else {
      // Only the start of the message is compared, so parser wording after "json: " is free to
      // change.
      EXPECT_THAT(CheckStorableJSON(c.text), StatusIs(::testing::StartsWith(c.error)));
    }
  }
  // Unparsable raw JSON cannot be marshalled either.
  EXPECT_THAT(jsonrecord::Marshal(RawJSON("{")), StatusIs(::testing::StartsWith("json: ")));
  // A default RawJSON counts as null, while text that is present but malformed is an error.
  EXPECT_THAT(jsonrecord::Marshal(RawJSON()), Optional(std::string("null")));
}

// An empty variant is named "<nil>"; otherwise the name is that of the alternative it holds, with
// a "models." prefix.
TEST(WorkflowTypeNames, NilAndVariants) {
  EXPECT_EQ(TypeName(WorkflowAccess{}), "<nil>");
  EXPECT_EQ(TypeName(WorkflowAccess{ByOwner{"x"}}), "models.ByOwner");
  EXPECT_EQ(TypeName(WorkflowTransition{}), "<nil>");
  EXPECT_EQ(TypeName(WorkflowTransition{WorkflowComplete{}}), "models.WorkflowComplete");
}

}  // namespace
}  // namespace ot::models
