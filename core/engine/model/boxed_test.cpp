/*
 * Checks that Boxed copies deeply and otherwise behaves like an optional. The first test goes
 * through the action and state records that hold boxed parts, the second through a plain string.
 */
#include "core/engine/model/boxed.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

#include "core/engine/model/action.h"
#include "core/engine/model/state.h"

namespace ot::model {
namespace {

TEST(Boxed, ACopiedActionOrStateOwnsItsParts) {
  Action wake{.Type = ActionType::kSetNextWake, .Dwell = StaticDwell{.Kind = DwellKind::kFixed, .Value = 3}};
  wake.Path = PathExpr{};
  Action copy = wake;
  ASSERT_TRUE(copy.Dwell.has_value());
  // The addresses of the held values are compared, since a shared pointer would still compare
  // equal by value.
  EXPECT_NE(&*copy.Dwell, &*wake.Dwell);
  std::get<StaticDwell>(*copy.Dwell).Value = 7;
  copy.Path.reset();
  EXPECT_EQ(std::get<StaticDwell>(*wake.Dwell).Value, 3);
  EXPECT_TRUE(wake.Path.has_value());

  State timed{.Name = "Open", .Dwell = StaticDwell{.Value = 2}};
  State assigned;
  // Assigning to an existing State runs copy assignment, a separate path from the copy
  // construction above.
  assigned = timed;
  std::get<StaticDwell>(*assigned.Dwell).Value = 5;
  EXPECT_EQ(std::get<StaticDwell>(*timed.Dwell).Value, 2);

  State moved = std::move(assigned);
  EXPECT_EQ(std::get<StaticDwell>(*moved.Dwell).Value, 5);
}

TEST(Boxed, ReadsWritesAndComparesAsAnOptional) {
  Boxed<std::string> text;
  EXPECT_FALSE(text);
  EXPECT_TRUE(text == std::nullopt);
  EXPECT_TRUE(text == Boxed<std::string>());

  text = std::string("a");
  EXPECT_TRUE(text.has_value());
  EXPECT_EQ(*text, "a");
  EXPECT_EQ(text->size(), 1u);
  EXPECT_TRUE(text == Boxed<std::string>(std::string("a")));
  EXPECT_FALSE(text == Boxed<std::string>(std::string("b")));
  EXPECT_FALSE(text == Boxed<std::string>());

  text = std::nullopt;
  EXPECT_FALSE(text.has_value());
  text = std::optional<std::string>("c");
  EXPECT_EQ(*text, "c");
  // Assigning an empty optional clears the "c" held before.
  text = std::optional<std::string>();
  EXPECT_FALSE(text.has_value());
  // The arguments go to the string's constructor, so 3 and 'x' give "xxx".
  EXPECT_EQ(text.emplace(3, 'x'), "xxx");
  text.reset();
  EXPECT_FALSE(text.has_value());
}

}  // namespace
}  // namespace ot::model
