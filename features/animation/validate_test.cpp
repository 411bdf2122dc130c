/*
 * Pins the exact text a projection request produces on its way from JSON through decoding,
 * validation and SQL compilation. One table pairs requests with wanted results, and Check folds
 * the three stages into a single string. Validation messages are compared without their common
 * prefix, decode and compile messages with a stage name in front, and success is "ok". Frame and
 * Agg join the repeated JSON around one slot or aggregate.
 */
#include <gtest/gtest.h>

#include "features/animation/animation.h"

namespace ot::animation {
namespace {

std::string Check(const std::string& request) {
  auto p = DecodeProjection(request);
  if (!p) return "decode: " + p.error().message();
  // Requests have to decode to the Spec alternative: std::get throws std::bad_variant_access if
  // the variant holds something else.
  ot::Status s = ValidateSpec(std::get<Spec>(*p));
  if (!s.ok()) {
    // EXPECT_TRUE does not end the function, so an error of another kind is reported with its
    // request and the text comparison still runs.
    EXPECT_TRUE(Is(s.error(), ErrInvalidProjectionSpec)) << request;
    // Cuts 25 characters by length without comparing them, so the message has to open with exactly
    // this prefix.
    return s.error().message().substr(std::string("invalid projection spec: ").size());
  }
  // Some rules surface only here: a slot from "detail:x-y" passes ValidateSpec and is refused by
  // the compiler. That error keeps its full prefix, and the SQL text itself is not compared.
  auto sql = CompileProjectionSQL(std::get<Spec>(*p));
  if (!sql) return "compile: " + sql.error().message();
  return "ok";
}

// Both arguments are pasted in unescaped, so `slot` must be a complete JSON object and `shape`
// must need no escaping.
std::string Frame(const std::string& shape, const std::string& slot) {
  return R"({"shape":")" + shape + R"(","frame":[)" + slot + "]}";
}
// `members` follows group_by directly, so it brings its own leading comma. It may also close the
// aggregate and the list: the case with "x" does so, adds a top-level "events" block, then opens a
// list "y" whose object the closing text here completes.
std::string Agg(const std::string& members) {
  return R"({"aggregates":[{"name":"n","over":"Cow","agg":"count","group_by":"state")" + members + "}]}";
}

// Where a request breaks several rules, the wanted text fixes which check comes first, so
// reordering checks can fail a case that is still refused. The path "ref:owner" lacks a field,
// which entity-timeline reports, while global-snapshot reports the unsupported source instead.
TEST(Validate, FirstMatchInOrder) {
  // Both sides of the hop limit: the last segment is the field, those before it are hops. a to h
  // makes eight and passes, a to i makes nine and is refused.
  const std::string nine = "ref:a.b.c.d.e.f.g.h.i.x", eight = "ref:a.b.c.d.e.f.g.h.x";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"{}", "duckdb spec declares no shape, sql, or aggregates"},
      {R"({"sql":"SELECT 1","shape":"episodes"})", "sql and shape are mutually exclusive"},
      {R"({"sql":"SELECT 1","events":{"include":["update"]}})",
       "raw sql excludes the declarative blocks (events/frame/aggregates/step/episode_boundary)"},
      {R"({"sql":"SELECT 1","events":{"include":[]}})", "ok"},
      {R"({"aggregates":[{"name":"n"}],"shape":"episodes"})",
       "aggregates attached to a shape are not supported yet; declare aggregates without a shape"},
      {R"({"aggregates":[{"name":"n"}],"step":[{"name":"a","from":"turn"}]})",
       "aggregates exclude frame, step, and episode_boundary"},
      {Agg(R"(,"x":1}],"events":{"include":["update"]},"y":[{)"), "ok"},
      {R"({"shape":"film"})", "unsupported shape \"film\""},
      {R"({"shape":"episodes","frame":[{"name":"a","from":"turn"}]})",
       "shape \"episodes\" takes step slots, not frame slots"},
      {R"({"shape":"global-snapshot","step":[{"name":"a","from":"turn"}]})",
       "step slots are valid only with shape \"episodes\""},
      {R"({"shape":"entity-timeline","episode_boundary":"transition:A"})",
       "episode_boundary is valid only with shape \"episodes\""},
      {Frame("global-snapshot", R"({"name":"queue length","from":"turn"})"), "ok"},
      {Frame("global-snapshot", R"({"name":"1st","from":"turn"})"), "slot name \"1st\" is not a valid identifier"},
      {Frame("global-snapshot", R"({"name":"a-b","from":"turn"})"), "slot name \"a-b\" is not a valid identifier"},
      {Frame("global-snapshot", R"({"name":"a","from":"detail:"})"), "slot \"a\" has unknown from \"detail:\""},
      {Frame("global-snapshot", R"({"name":"a","from":"detail:x-y"})"),
       "compile: invalid projection spec: field \"x-y\" is not a valid identifier"},
      {Frame("entity-timeline", R"({"name":"a","from":"ref:owner"})"),
       "slot \"a\": ref path \"ref:owner\" needs at least one slot and a field (ref:<slot>.<field>)"},
      {Frame("entity-timeline", R"({"name":"a","from":")" + eight + R"("})"), "ok"},
      {Frame("entity-timeline", R"({"name":"a","from":")" + nine + R"("})"),
       "slot \"a\": ref path \"" + nine + "\" exceeds 8 hops"},
      {Frame("entity-timeline", R"({"name":"a","from":"ref:my owner.first name"})"), "ok"},
      {Frame("entity-timeline", R"({"name":"a","from":"ref:owner.na-me"})"),
       "slot \"a\": ref path \"ref:owner.na-me\" has invalid segment \"na-me\""},
      {Frame("global-snapshot", R"({"name":"a","from":"ref:owner"})"),
       "slot \"a\": ref: sources are supported only on shape \"entity-timeline\""},
      {Frame("entity-timeline", R"({"name":"a","from":"ref:o.x","accumulate":"sum"})"),
       "slot \"a\": ref: sources take no accumulate (the join is as-of by construction)"},
      {Frame("entity-timeline", R"({"name":"a","from":"state","accumulate":"last-write-wins","key":"instance_id"})"),
       "slot \"a\": last-write-wins is supported only on shape \"global-snapshot\""},
      {Frame("global-snapshot", R"({"name":"a","from":"state","accumulate":"last-write-wins"})"),
       "last-write-wins slot \"a\" needs a valid key (got \"\")"},
      {Frame("global-snapshot", R"({"name":"a","from":"state","accumulate":"sum"})"),
       "slot \"a\" has unknown accumulate \"sum\""},
      {Frame("global-snapshot", R"({"name":"a","from":"colour"})"), "slot \"a\" has unknown from \"colour\""},
      {R"({"shape":"episodes","step":[{"name":"a","from":"turn","accumulate":"last-write-wins"}]})",
       "step slot \"a\" has unknown accumulate \"last-write-wins\" (steps take \"\" or \"sum\")"},
      {R"({"shape":"episodes","step":[{"name":"a","from":"turn","key":"turn"}]})", "step slot \"a\" takes no key"},
      {R"({"shape":"episodes","step":[{"name":"a b","from":"ref:o.x"}]})",
       "step slot \"a b\" has unknown from \"ref:o.x\""},
      {R"({"shape":"episodes","step":[{"name":"9","from":"turn"}]})", "step slot name \"9\" is not a valid identifier"},
      {R"({"shape":"episodes","episode_boundary":"transition:"})",
       "episode_boundary \"transition:\" must be \"transition:<EventName>\""},
      {R"({"shape":"episodes","episode_boundary":"transition:Serve Customer"})", "ok"},
      {R"({"shape":"episodes"})", "ok"},
      {Agg(R"(,"filter":"state == 'busy'")"), "ok"},
      {Agg(R"(,"filter":"state=='busy'")"),
       "aggregate \"n\": filter \"state=='busy'\" must be `<from-path> == '<literal>'`"},
      {Agg(R"(,"filter":"state == busy")"), "aggregate \"n\": filter \"state == busy\": literal must be single-quoted"},
      {Agg(R"(,"filter":"state == ''")"), "ok"},
      {Agg(R"(,"filter":"state == 'a''b'")"),
       "aggregate \"n\": filter \"state == 'a''b'\": literal must not contain quotes"},
      {Agg(R"(,"filter":"x-y == 'a'")"),
       "aggregate \"n\": path \"x-y\" must be \"state\", \"detail:<field>\", or a field name"},
      {Agg(R"(,"field":"age")"), "aggregate \"n\": count takes no field"},
      {R"({"aggregates":[{"name":"n","over":"Cow","agg":"sum","field":"detail:age","group_by":"state"}]})",
       "aggregate \"n\": agg \"sum\" needs a valid field (got \"detail:age\")"},
      {R"({"aggregates":[{"name":"n","over":"Cow","agg":"median","group_by":"state"}]})",
       "aggregate \"n\" has unknown agg \"median\""},
      {R"({"aggregates":[{"name":"n","over":"Cow-1","agg":"count"}]})",
       "aggregate \"n\": over \"Cow-1\" is not a valid machine name"},
      {R"({"aggregates":[{"name":"n'","over":"Cow","agg":"count"}]})",
       "aggregate name \"n'\" is not a valid identifier"},
      {R"({"aggregates":[{"name":"n","over":"Cow","agg":"count","group_by":"ref:owner.team"}]})",
       "aggregate \"n\": group_by ref slot \"owner.team\" is not a valid identifier (multi-hop group_by is not "
       "supported)"},
      {R"({"aggregates":[{"name":"n","over":"Cow","agg":"count","group_by":""}]})",
       "aggregate \"n\": group_by: path \"\" must be \"state\", \"detail:<field>\", or a field name"},
      {R"({"aggregates":[{"name":"n","over":"Cow","agg":"count","group_by":"ref:owner"}]})", "ok"},
      {R"({"shape":"episodes","step":[{"name":"a\u0000b","from":"turn"}]})",
       "spec texts must not contain NUL characters"},
  };
  // EXPECT_EQ lets the loop run on after a mismatch, and the streamed request tells which row
  // failed, since rows have no names.
  for (const auto& [request, want] : cases) EXPECT_EQ(Check(request), want) << request;
}

}  // namespace
}  // namespace ot::animation
