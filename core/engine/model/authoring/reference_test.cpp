/*
 * Checks that both item forms give slots in list order, that good slots survive beside bad items,
 * and that a block of the wrong kind gives a single error. Each test passes the reader the first
 * child of the document root.
 */
#include "core/engine/model/authoring/reference.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/testing/status_matchers.h"
#include "base/yaml/parse.h"
#include "base/yaml/type_errors.h"

namespace ot::authoring {
namespace {

using ::ot::testing::IsOk;

// An empty entity is what the reader leaves for an item given as plain text.
RawReference Slot(std::string name, std::string entity) {
  RawReference slot;
  slot.name = std::move(name);
  slot.entity = std::move(entity);
  return slot;
}

TEST(ReadReferences, TextsAndMappingsInListOrder) {
  Result<yaml::Document> doc = yaml::Parse("[driver, {name: depot, entity: Depot}]\n");
  ASSERT_TRUE(doc);
  RawReferences refs;
  ASSERT_THAT(ReadReferences(*doc->root().content[0], refs), IsOk());
  EXPECT_EQ(refs.slots, (std::vector<RawReference>{Slot("driver", ""), Slot("depot", "Depot")}));
  EXPECT_EQ(refs.Names(), (std::vector<std::string>{"driver", "depot"}));
}

TEST(ReadReferences, KeepsGoodSlotsWhenOtherItemsFail) {
  Result<yaml::Document> doc =
      yaml::Parse("- a\n- {name: '', entity: Depot}\n- [x]\n- {name: b, colour: red}\n- {name: [c]}\n- {name: d}\n");
  ASSERT_TRUE(doc);
  // The stale slot must be gone afterwards, which shows that even a failed read replaces the old
  // list.
  RawReferences refs{{Slot("stale", "")}};
  Status r = ReadReferences(*doc->root().content[0], refs);
  ASSERT_FALSE(r.ok());
  // Guards the dereference in the next check.
  ASSERT_NE(yaml::AsTypeErrors(r.error()), nullptr);
  EXPECT_EQ(yaml::AsTypeErrors(r.error())->lines,
            (std::vector<std::string>{"line 2: reference: map entry missing 'name' field",
                                      "line 3: reference: expected a string or a mapping, got a sequence node",
                                      "line 4: reference: unknown field \"colour\"",
                                      "line 5: reference: cannot unmarshal !!seq into string"}));
  // An unknown key alone does not lose the slot; a missing name or a mistyped value does.
  EXPECT_EQ(refs.Names(), (std::vector<std::string>{"a", "b", "d"}));
}

TEST(ReadReferences, AMappingIsOneError) {
  // The kind check rejects the mapping before any entry is visited, so there is one line however
  // many keys it has.
  Result<yaml::Document> doc = yaml::Parse("{driver: Truck}\n");
  ASSERT_TRUE(doc);
  RawReferences refs;
  Status r = ReadReferences(*doc->root().content[0], refs);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(yaml::AsTypeErrors(r.error())->lines,
            (std::vector<std::string>{"line 1: reference: expected a sequence, got a mapping node"}));
}

}  // namespace
}  // namespace ot::authoring
