/*
 * Pins down how texts and indices correspond in a registry: index 0 for the empty text, dense
 * numbering in order of first use, and lookups that leave the registry as it was. It also covers
 * the two ways to get a registry from existing data, cloning and restoring. Restoring takes the
 * saved list literally, so there the empty text is present only if the list holds it.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/engine/model/dimension.h"

namespace ot::model {
namespace {

// Copies the span into a vector, since std::span has no == to compare with.
std::vector<std::string> ValuesOf(const DimensionRegistry& reg) { return {reg.Values().begin(), reg.Values().end()}; }

TEST(DimensionRegistry, IndexZeroIsAlwaysTheEmptyText) {
  DimensionRegistry reg;
  EXPECT_EQ(reg.Len(), 1);
  EXPECT_EQ(reg.Resolve(0), std::optional<std::string_view>(""));
  EXPECT_EQ(reg.Intern(""), 0);
  EXPECT_EQ(reg.Intern("red"), 1);
  // Asked again after "red" was added, to show that growth does not move the empty text.
  EXPECT_EQ(reg.Intern(""), 0);
  EXPECT_EQ(reg.Lookup(""), std::optional<DimensionIdx>(0));

  auto fresh = NewDimensionRegistry();
  EXPECT_EQ(ValuesOf(*fresh), (std::vector<std::string>{""}));
  auto of_absent = Clone(nullptr);
  EXPECT_EQ(ValuesOf(*of_absent), (std::vector<std::string>{""}));
}

TEST(DimensionRegistry, InternLookupAndResolve) {
  DimensionRegistry reg;
  EXPECT_EQ(reg.Intern("red"), 1);
  EXPECT_EQ(reg.Intern("blue"), 2);
  EXPECT_EQ(reg.Intern("red"), 1);
  EXPECT_EQ(reg.Len(), 3);
  EXPECT_EQ(reg.Lookup("blue"), std::optional<DimensionIdx>(2));
  EXPECT_EQ(reg.Lookup("green"), std::nullopt);
  EXPECT_EQ(reg.Len(), 3);  // Lookup never interns
  EXPECT_EQ(reg.Resolve(2), std::optional<std::string_view>("blue"));
  EXPECT_EQ(reg.Resolve(3), std::nullopt);
  EXPECT_EQ(reg.Resolve(-1), std::nullopt);
  EXPECT_EQ(ValuesOf(reg), (std::vector<std::string>{"", "red", "blue"}));
}

TEST(DimensionRegistry, CloneIsIndependent) {
  DimensionRegistry reg;
  reg.Intern("red");
  auto copy = Clone(&reg);
  // Both registries hold two texts here, so the copy hands out 2 while the source stays at length
  // 2.
  EXPECT_EQ(copy->Intern("blue"), 2);
  EXPECT_EQ(reg.Len(), 2);
  EXPECT_EQ(reg.Lookup("blue"), std::nullopt);
  EXPECT_EQ(copy->Lookup("red"), std::optional<DimensionIdx>(1));
}

TEST(DimensionRegistry, RestoreCopiesTheSavedList) {
  struct Case {
    const char* name;
    std::vector<std::string> saved;
    const char* text;
    std::optional<DimensionIdx> want;
    int64_t len;
  };
  // In the duplicate case the length is 4 although only three texts differ: the list keeps both
  // entries of "red", and only the table settles on position 3.
  const Case cases[] = {
      {"as saved", {"", "red", "blue"}, "blue", 2, 3},
      {"twice: the later position", {"", "red", "blue", "red"}, "red", 3, 4},
      {"without the empty text", {"red"}, "", std::nullopt, 1},
      {"empty", {}, "", std::nullopt, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto reg = RestoreDimensionRegistry(c.saved);
    EXPECT_EQ(ValuesOf(*reg), c.saved);
    EXPECT_EQ(reg->Lookup(c.text), c.want);
    EXPECT_EQ(reg->Len(), c.len);
  }
  auto reg = RestoreDimensionRegistry(std::vector<std::string>{"", "red"});
  EXPECT_EQ(reg->Intern("green"), 2);  // interning goes on after the restored texts
}

}  // namespace
}  // namespace ot::model
