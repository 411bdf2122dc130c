/*
 * Checks that copied nodes stand on their own and keep their sharing. Both tests copy the mapping
 * under `value`, whose aliases name a node outside it, so the copier has to follow them to `base`.
 * One compares the copy with a fresh parse after the source is gone; the other compares node
 * addresses.
 */
#include "base/yaml/node_copy.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/yaml/parse.h"
#include "base/yaml/test_paths.h"

namespace ot::yaml {
namespace {

using testing::At;

// Every property the copy must keep, and the same shape below.
void ExpectSame(const Node& copy, const Node& original) {
  ASSERT_EQ(copy.kind, original.kind);
  EXPECT_EQ(copy.style, original.style);
  EXPECT_EQ(copy.keys_distinct(), original.keys_distinct());
  EXPECT_EQ(copy.line, original.line);
  EXPECT_EQ(copy.column, original.column);
  EXPECT_EQ(copy.offset, original.offset);
  EXPECT_EQ(copy.end_offset, original.end_offset);
  EXPECT_EQ(copy.tag, original.tag);
  EXPECT_EQ(copy.value, original.value);
  EXPECT_EQ(copy.anchor(), original.anchor());
  ASSERT_EQ(copy.alias() == nullptr, original.alias() == nullptr);
  if (original.alias() != nullptr) ExpectSame(*copy.alias(), *original.alias());
  // Fatal because the loop indexes both lists by the original's size; a failure ends this call but
  // not its callers.
  ASSERT_EQ(copy.content.size(), original.content.size());
  for (size_t i = 0; i < original.content.size(); ++i) ExpectSame(*copy.content[i], *original.content[i]);
}

constexpr const char* kText =
    "base: &b {name: \"tab\\there\", size: !custom 3}\n"
    "value:\n"
    "  first: *b\n"
    "  second: *b\n"
    "  list: [1, 'two', ~]\n"
    "  text: |\n"
    "    kept\n";

TEST(NodeCopier, ACopyOutlivesItsDocumentWithEveryProperty) {
  Document kept;
  NodeCopier copier(kept);
  const Node* value = nullptr;
  {
    // The text and the parsed document both end with this block, so afterwards `value` can rest
    // only on what `kept` owns.
    auto text = std::make_unique<std::string>(kText);
    Result<Document> original = ParseBorrowed(*text);
    ASSERT_TRUE(original) << original.error().message();
    value = &copier.Copy(At(original->root(), "value"));
    text->assign(text->size(), '#');  // the copy must not view the text either
  }
  Result<Document> fresh = Parse(kText);
  ASSERT_TRUE(fresh);
  ExpectSame(*value, At(fresh->root(), "value"));
}

TEST(NodeCopier, ANodeReachedTwiceIsCopiedOnce) {
  Result<Document> original = Parse(kText);
  ASSERT_TRUE(original);
  Document kept;
  NodeCopier copier(kept);
  const Node& value = copier.Copy(At(original->root(), "value"));
  // Content alternates key and value: index 0 is the key `first`, 1 its alias, 2 the key `second`,
  // 3 its alias.
  const Node& first = *value.content[1];
  const Node& second = *value.content[3];
  ASSERT_EQ(first.kind, Kind::kAlias);
  EXPECT_EQ(first.alias(), second.alias());
  // The anchored node, copied on its own afterwards, is the one the aliases name.
  EXPECT_EQ(&copier.Copy(At(original->root(), "base")), first.alias());
  EXPECT_EQ(&copier.Copy(At(original->root(), "value")), &value);
}

}  // namespace
}  // namespace ot::yaml
