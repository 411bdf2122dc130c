#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "features/animation/animation.h"

namespace ot::animation {
namespace {

TEST(Decode, EmptyObjectIsAnEmptySpec) {
  auto p = DecodeProjection("{}");
  ASSERT_TRUE(p) << p.error().message();
  ASSERT_TRUE(std::holds_alternative<Spec>(*p));
}

}  // namespace
}  // namespace ot::animation
