/*
 * Exercises the field checks, type-error formatting and joining, record decoding and key listing
 * of the YAML readers on small parsed documents. Nearly every case parses a literal text, reaches
 * a node with At and compares the resulting error lines, so the line numbers in the expectations
 * count the newlines of that literal. The two Lines overloads convert between a Status and its
 * list of type-error lines, in opposite directions.
 */
#include "base/yaml/readers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/testing/status_matchers.h"
#include "base/yaml/test_paths.h"
#include "base/yaml/test_records.h"

namespace ot::yaml {
namespace {

using ::ot::testing::IsOk;

using testing::At;

// Success gives an empty list. An error that is not a TypeErrors gives one marker line with its
// message, so a comparison with expected lines fails readably instead of dereferencing null.
std::vector<std::string> Lines(const Status& r) {
  if (r.ok()) return {};
  const TypeErrors* errors = AsTypeErrors(r.error());
  return errors ? errors->lines : std::vector<std::string>{"not type errors: " + r.error().message()};
}

Status Lines(std::vector<std::string> lines) { return std::unexpected(MakeTypeErrors(std::move(lines))); }

TEST(Readers, CheckKnownFields) {
  Result<Document> doc = Parse("block:\n  add: 1\n  colour: x\n  <<: {remove: 2}\n  \"we\\\"ird\": 3\nlist: [1]\n");
  ASSERT_TRUE(doc);
  const Node& block = At(doc->root(), "block");
  EXPECT_EQ(Lines(CheckKnownFields(block, "effects", {"add", "remove"})),
            (std::vector<std::string>{"line 3: effects: unknown field \"colour\"",
                                      "line 5: effects: unknown field \"we\\\"ird\""}));
  EXPECT_THAT(CheckKnownFields(block, "effects", {"add", "colour", "we\"ird"}), IsOk());
  // A node that is not a mapping has no fields to check, so a sequence passes even with an empty
  // known list.
  EXPECT_THAT(CheckKnownFields(At(doc->root(), "list"), "effects", {}), IsOk());
}

TEST(Readers, TypeErrorFormatsOneLine) {
  Result<Document> doc = Parse("a:\n  b: [1]\n");
  ASSERT_TRUE(doc);
  const Node& b = At(doc->root(), "a/b");
  Error err = TypeError(b, "%s wants %d items, not %s", "b", 2, KindName(b.kind));
  ASSERT_NE(AsTypeErrors(err), nullptr);
  EXPECT_EQ(err.message(), "yaml: unmarshal errors:\n  line 2: b wants 2 items, not sequence");
}

TEST(Readers, JoinTypeErrors) {
  Status ok;
  Status first = Lines({"line 3: cannot unmarshal !!str `x` into int", "no line here"});
  Status second = Lines({"line 12: field a not found in type t"});
  // The label goes after a leading "line N: " so the position stays in front; a line without that
  // prefix gets the label at its start. Ok statuses add nothing.
  EXPECT_EQ(Lines(JoinTypeErrors("states", ok, first, ok, second)),
            (std::vector<std::string>{"line 3: states: cannot unmarshal !!str `x` into int", "states: no line here",
                                      "line 12: states: field a not found in type t"}));
  EXPECT_EQ(Lines(JoinTypeErrors("", first, second)),
            (std::vector<std::string>{"line 3: cannot unmarshal !!str `x` into int", "no line here",
                                      "line 12: field a not found in type t"}));
  EXPECT_THAT(JoinTypeErrors("label", ok, ok), IsOk());
  EXPECT_THAT(JoinTypeErrors("label"), IsOk());
  // Another error stops the join and comes back as it is; a wrapped TypeErrors is such an error.
  Error other = Error::New("yaml: document contains excessive aliasing");
  // The lines already gathered from `first` do not survive: the result is `other` itself.
  Status joined = JoinTypeErrors("x", first, std::unexpected(other), second);
  ASSERT_FALSE(joined.ok());
  EXPECT_TRUE(joined.error().SameAs(other));
  Error wrapped = Error::Wrap(MakeTypeErrors({"line 1: a"}), "reading");
  Status wrapped_join = JoinTypeErrors("x", std::unexpected(wrapped));
  ASSERT_FALSE(wrapped_join.ok());
  EXPECT_TRUE(wrapped_join.error().SameAs(wrapped));
}

TEST(Readers, DecodeKnown) {
  Result<Document> doc = Parse("e:\n  add: [a]\n  extra: 1\n  remove: x\nf: {add: [b]}\n");
  ASSERT_TRUE(doc);
  testing::EffectLists lists;
  EXPECT_EQ(Lines(DecodeKnown(At(doc->root(), "e"), "effects", {"add", "remove"}, lists)),
            (std::vector<std::string>{"line 3: effects: unknown field \"extra\"",
                                      "line 4: cannot unmarshal !!str `x` into []string"}));
  // The failure on `remove` does not undo `add`, which was decoded from the same mapping.
  EXPECT_EQ(lists.add, std::vector<std::string>{"a"});
  EXPECT_EQ(Lines(DecodeKnown(At(doc->root(), "e"), "effects", {"add", "remove", "extra"}, lists)),
            std::vector<std::string>{"line 4: cannot unmarshal !!str `x` into []string"});
  EXPECT_EQ(
      Lines(DecodeKnown(At(doc->root(), "e"), "effects", {"add"}, lists.add)),
      (std::vector<std::string>{"line 3: effects: unknown field \"extra\"", "line 4: effects: unknown field \"remove\"",
                                "line 2: cannot unmarshal !!map into []string"}));
  EXPECT_THAT(DecodeKnown(At(doc->root(), "f"), "effects", {"add", "remove"}, lists), IsOk());
}

TEST(Readers, MappingKeyOrder) {
  Result<Document> doc = Parse("order: {z: 1, a: 2, m: 3}\nref: *x\nlist: [1]\n");
  ASSERT_FALSE(doc);  // the alias is undefined
  // Parse accepts the repeated `states` key, and the lookup below takes the first one, so `b` is
  // not listed.
  doc = Parse("states: &s\n  z: 1\n  a: 2\n  m: {}\nsame: *s\nlist: [1]\nstates: {b: 1}\n");
  ASSERT_TRUE(doc);
  // MappingKeyOrder is given the mapping itself, so the document node is stepped through by hand;
  // At does that on its own.
  const Node& top = *doc->root().content[0];
  EXPECT_EQ(MappingKeyOrder(top, "states"), (std::vector<std::string>{"z", "a", "m"}));
  EXPECT_EQ(MappingKeyOrder(top, "same"), (std::vector<std::string>{"z", "a", "m"}));
  EXPECT_TRUE(MappingKeyOrder(top, "list").empty());
  EXPECT_TRUE(MappingKeyOrder(top, "missing").empty());
  EXPECT_TRUE(MappingKeyOrder(At(top, "list"), "states").empty());
}

}  // namespace
}  // namespace ot::yaml
