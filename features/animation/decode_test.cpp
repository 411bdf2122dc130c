/*
 * Checks how request texts decode into a projection, how failures are worded and wrapped, and how
 * cells turn into numbers and JSON. Decoded flattens a result or its error into one line, so most
 * decoding cases are plain pairs of request and expected text. The error texts are compared
 * literally, so rewording a message in the decoder or the cell readers breaks cases here. No
 * database is needed: the one query test uses a dataset without an executor.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "features/animation/animation.h"
#include "features/animation/internal.h"

namespace ot::animation {
namespace {

// What a request text decodes to: the case's name, or the error's text.
std::string Decoded(const std::string& text) {
  auto p = DecodeProjection(text);
  if (!p) return "error: " + p.error().message();
  // get_if takes a pointer to the variant and gives null for the alternatives it does not hold, so
  // the first match names the kind.
  if (const auto* s = std::get_if<Spec>(&*p)) return "spec shape=" + s->Shape + " sql=" + s->SQL;
  if (const auto* w = std::get_if<SnapshotWindow>(&*p)) {
    return "window of=" + w->Of + " " + std::to_string(w->From) + ".." + std::to_string(w->To);
  }
  if (const auto* x = std::get_if<SnapshotIndex>(&*p)) return "index of=" + x->Of;
  return "none";
}

TEST(Decode, RequestTexts) {
  const std::string excl =
      "error: invalid projection spec: a snapshot read excludes sql, shape and the declarative blocks "
      "(events/frame/aggregates/step/episode_boundary)";
  // The pairs cover defaults, names in other case, unknown members, trailing text and the
  // conflicts between members. The NUL case is built with an explicit length, because a
  // std::string made from a plain literal would end at the first NUL.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"{}", "spec shape= sql="},
      {R"({"snapshot":{}})", "window of= 0..0"},
      {R"({"snapshot_index":{"of":"Cow"},"events":{"include":[]}})", "index of=Cow"},
      {R"({"snapshot_index":{"of":"Cow"},"shape":"episodes"})", excl},
      {R"({"snapshot":null,"shape":"episodes"})", "spec shape=episodes sql="},
      {R"({"Shape":"global-snapshot","SQL":"SELECT 1","frames":[1]})", "spec shape=global-snapshot sql=SELECT 1"},
      {R"({"sql":"SELECT 1"} and then {"shape":"x"} trailing)", "spec shape= sql=SELECT 1"},
      {R"({"snapshot":{"of":"Cow","from":2,"to":5}})", "window of=Cow 2..5"},
      {R"({"snapshot":{"of":"a"},"snapshot_index":{"of":"a"}})",
       "error: invalid projection spec: snapshot and snapshot_index are mutually exclusive"},
      {R"({"snapshot":{"of":"a","from":1.5}})",
       "error: invalid projection spec: snapshot.from: want an integer, got the number 1.5"},
      {R"({"shape":3})",
       "error: invalid projection spec: shape: want a string, got the number 3"},
      {R"({"frame":[{"name":"a"},{"key":false}]})", "error: invalid projection spec: frame.key: want a string, got false"},
      {R"([1,2])", "error: invalid projection spec: want an object, got a list"},
      {std::string("{\"sql\":\"a\0b\"}", 14), "error: invalid projection spec: request body holds a NUL character"},
      {std::string(40, '[') + std::string(40, ']'),
       "error: invalid projection spec: request body nests deeper than 16 levels"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(Decoded(text), want) << text;
  // The parser's own tag stays out of the answer.
  EXPECT_THAT(Decoded(R"({"shape": )"), ::testing::StartsWith("error: invalid projection spec: parse error at line 1"));
  // One blank more than the limit. Blanks alone are no JSON either, so getting the size message
  // shows that the length is tested before the parse.
  EXPECT_THAT(Decoded(std::string(kMaxProjectionBodyBytes + 1, ' ')),
              ::testing::EndsWith("request body exceeds 65536 bytes"));
}

TEST(Decode, ErrorsWrapTheSentinel) {
  // The three texts fail at different stages: a wrong type in the readers, broken JSON in the
  // parser, and two snapshots in the final choice. Each must still lead back to the sentinel.
  for (const char* text : {R"({"shape":3})", "{", R"({"snapshot":{},"snapshot_index":{}})"}) {
    auto p = DecodeProjection(text);
    ASSERT_FALSE(p) << text;
    EXPECT_TRUE(Is(p.error(), ErrInvalidProjectionSpec)) << text;
  }
}

TEST(Decode, QueryWithoutExecutorRunsNothing) {
  auto rows = ProjectionDataset{}.query("SELECT 1");
  ASSERT_FALSE(rows);
  EXPECT_EQ(rows.error().message(), "projection dataset has no query executor");
  // A missing executor is a mistake of the setup, not of the request, so this error must not match
  // the sentinel.
  EXPECT_FALSE(Is(rows.error(), ErrInvalidProjectionSpec));
  // A default Projection holds none of the three kinds and reaches the last line of ProjectEvents
  // before the dataset is used.
  auto none = ProjectEvents(ProjectionDataset{}, Projection{});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "invalid projection spec: no projection");
}

TEST(Cells, IntegersFloatsAndJSON) {
  EXPECT_EQ(CellInt(std::any(3.9)).value(), 3);
  EXPECT_EQ(CellInt(std::any(-3.9)).value(), -3);
  EXPECT_EQ(CellInt(std::any(uint64_t{5})).value(), 5);
  EXPECT_EQ(CellInt(std::any(std::string("7"))).error().message(), "expected integer, got string (7)");
  EXPECT_EQ(CellInt(std::any()).error().message(), "expected integer, got <nil> (<nil>)");
  // NaN and 1e300 have no 64-bit integer and must come back as errors instead of being cast.
  EXPECT_FALSE(CellInt(std::any(std::nan(""))));
  EXPECT_FALSE(CellInt(std::any(1e300)));
  EXPECT_FALSE(CellFloat(std::any()).has_value());
  EXPECT_EQ(CellFloat(std::any(int64_t{4})), 4.0);
  EXPECT_EQ(DecodeJSONCell(std::any(int64_t{1})).error().message(), "expected JSON text, got int64");
  EXPECT_THAT(DecodeJSONCell(std::any(std::string("{x"))).error().message(),
              ::testing::StartsWith("decoding cell \"{x\": "));
}

}  // namespace
}  // namespace ot::animation
