// The dispatch over a real local lab: what reaches the groups and what stops before them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "runtime/local/application/fault.h"
#include "runtime/local/application/operations_fixture_test.h"

namespace ot::application {
namespace {

using ::testing::HasSubstr;

class DispatchTest : public OperationsTest {};

TEST_F(DispatchTest, OpensOverTheLocalLabAndResolvesItsScenarios) {
  OpenApp();
  // No scenario named: the home workbench resolves, and nothing names a scenario.
  Result<canonjson::Value> none = Run("", R"({"id":"1"})");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(Classify(none.error()).Code, kNotFound);
  // A malformed scenario id is refused before anything is resolved.
  Result<canonjson::Value> bad = Run("run.status", R"({"identity":{"scenarioId":"x","experimentId":""}})");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(Classify(bad.error()).Code, kInvalidRequest);
  EXPECT_THAT(bad.error().message(), HasSubstr("invalid scenario id \"x\""));
}

}  // namespace
}  // namespace ot::application
