/*
 * Exercises the payload decoder on a small record with a nested identity and a name: one line that
 * decodes despite odd member names, and two that fail. The failing cases go through Classify, so
 * they check the code and message of the resulting Fault.
 */
#include "runtime/local/application/payload.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "runtime/local/application/event.h"

namespace ot::application {
namespace {

struct Input {
  Address Identity{};
  std::string Name{};
};

}  // namespace
}  // namespace ot::application

// The specialization has to sit outside ot::application, so both namespaces close before it and
// reopen for the tests; it must also precede the first decode of Input.
template <>
struct ot::jsonrecord::Record<ot::application::Input> {
  static constexpr std::string_view kName = "application.Input";
  static constexpr auto kFields = std::tuple{jsonrecord::Field("identity", &ot::application::Input::Identity),
                                             jsonrecord::Field("name", &ot::application::Input::Name)};
};

namespace ot::application {
namespace {

TEST(DecodeCommandPayload, ReadsTheWholeLineByTheJSONRules) {
  Input in;
  ASSERT_TRUE(DecodeCommandPayload(
                  R"({"id":"1","operation":"x","IDENTITY":{"scenarioid":"s1"},"name":"a","name":"b","extra":[1]})", in)
                  .ok());
  EXPECT_EQ(in.Identity, (Address{.ScenarioID = "s1"}));
  EXPECT_EQ(in.Name, "b");  // a later duplicate wins
}

TEST(DecodeCommandPayload, AMisfitIsAnInvalidRequestWithTheDecodersMessage) {
  Input in{.Name = "kept"};
  // The number 7 sits where a string is wanted, and the expected message gives the full member
  // path. The preset name shows that a failed decode leaves the input untouched.
  const Status decoded = DecodeCommandPayload(R"({"identity":{"scenarioId":7}})", in);
  ASSERT_FALSE(decoded.ok());
  const Fault fault = Classify(decoded.error());
  EXPECT_EQ(fault.Code, "invalid-request");
  EXPECT_EQ(fault.Message, "identity.scenarioId: want a string, got the number 7");
  EXPECT_EQ(in.Name, "kept");
  EXPECT_EQ(Classify(DecodeCommandPayload("{", in).error()).Code, "invalid-request");
}

}  // namespace
}  // namespace ot::application
