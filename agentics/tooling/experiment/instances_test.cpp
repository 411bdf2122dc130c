// The instance and event tools over a real run of a small herd.
#include <chrono>
#include <thread>

#include "agentics/tooling/experiment/experiment.h"
#include "agentics/tooling/experiment/instances.h"
#include "manage/laboratory/registry/live_world_fixture_test.h"

namespace ot::experimenttools {
namespace {

using namespace std::chrono_literals;
using registry::HerdText;
using ::testing::AnyOf;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Each test starts from a finished two-turn run of the herd, reached through the same tools a
// client would use.
class InstancesTest : public registry::LiveWorldTest {
 protected:
  void SetUp() override {
    LiveWorldTest::SetUp();
    Deploy(ada, ada_home, HerdText("mine"));
    // The run goes on in the background, so the expected answer is "running" and not a finished
    // status. An ASSERT is used because the tests mean nothing without a run.
    ASSERT_EQ(Call(*RunExperiment(reg, {}), as_ada, R"({"turns":2})"), slugs + R"(,"status":"running"})");
    auto status = GetRunStatus(reg);
    // Polls up to 300 times with 50 ms between tries, about 15 seconds of waiting. Running out of
    // tries is not reported here; it would show up later, for example as a wrong turn in the
    // listing.
    for (int i = 0; i < 300 && Call(*status, as_ada, "").find(R"("done":true)") == std::string::npos; ++i) {
      std::this_thread::sleep_for(50ms);
    }
  }
  // Folds success and failure into one string, so a table of cases can hold expected errors next
  // to expected JSON.
  std::string Call(const tooling::Entry& tool, const tooling::Caller& caller, std::string_view arguments) {
    Result<std::string> out = tool.Invoke(ctx, caller, arguments);
    return out.ok() ? *out : "error: " + out.error().message();
  }
  // Closes the object that slugs leaves open. An addition has to start with its own comma, and an
  // empty one gives the three slugs alone.
  std::string With(std::string_view more) { return slugs + std::string(more) + "}"; }
  const tooling::Caller as_ada = tooling::Request{.Caller = models::ByToken{ada}};
  // The closing brace is left off on purpose: With adds it, and some checks use the open text as
  // the start of an expected answer.
  const std::string slugs = R"({"lab":"acme","workbench":"ada","scenario":"mine")";
};

TEST_F(InstancesTest, ListingTypesOrPagesOfOneType) {
  auto list = ListInstances(reg);
  const std::string types = R"({"turn":2,"entities":[{"name":"Cow","count":20}],"total":20})";
  EXPECT_EQ(Call(*list, as_ada, With("")), types);
  // Without a machine type the paging and filter arguments are ignored, so the answer is the same
  // even though the herd has no field "x" to filter on.
  EXPECT_EQ(Call(*list, as_ada, With(R"(,"from":5,"limit":2,"filters":{"x":"y"})")), types);
  struct Case {
    std::string more;
    std::string want;  // a piece of the answer
  };
  // The cases cover the default limit of 100, the cap of 1000, a negative offset raised to 0, and
  // nulls accepted as missing lists. The rest are refusals: unknown suffixes, a filter value that
  // is not a string, and an unknown machine.
  const Case cases[] = {
      {R"(,"machine_type":"Cow")", R"({"type":"Cow","total":20,"from":0,"limit":100,"instances":[{)"},
      {R"(,"machine_type":"Cow","limit":5000)", R"("limit":1000,)"},
      {R"(,"machine_type":"Cow","from":-3,"limit":2)", R"({"type":"Cow","total":20,"from":0,"limit":2,)"},
      {R"(,"machine_type":"Cow","state":["idle","grazing"],"limit":1)", R"({"type":"Cow","total":20,)"},
      {R"(,"machine_type":"Cow","state":null,"filters":null)", R"({"type":"Cow","total":20,)"},
      {R"(,"machine_type":"Cow","filters":{"balance.max":"1"})",
       "error: invalid instance filter: field \"balance\" has unknown operator suffix \"max\" (use .gte or .lte)"},
      {R"(,"machine_type":"Cow","filters":{"a.b.gte":"1"})",
       "error: invalid instance filter: field \"a\" has unknown operator suffix \"b.gte\" (use .gte or .lte)"},
      {R"(,"machine_type":"Cow","filters":{"tier":1})", "error: list_instances: invalid arguments: "},
      {R"(,"machine_type":"Horse")", "error: entity not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.more);
    const std::string got = Call(*list, as_ada, With(c.more));
    // An error has to begin with the expected text, as its tail may hold further detail. A good
    // answer only has to contain the expected piece.
    if (c.want.starts_with("error")) {
      EXPECT_THAT(got, StartsWith(c.want));
    } else {
      EXPECT_THAT(got, HasSubstr(c.want));
    }
  }
  // Written and read back, each form keeps its shape.
  for (const std::string& more : {std::string(""), std::string(R"(,"machine_type":"Cow","limit":1)")}) {
    const std::string text = Call(*list, as_ada, With(more));
    InstanceList read;
    ASSERT_TRUE(jsonrecord::Unmarshal(text, read).ok()) << text;
    // An empty addition asks for the entity types and the other for a page, so Page must be set
    // exactly when the addition is not empty.
    EXPECT_EQ(read.Page.has_value(), !more.empty());
    EXPECT_EQ(*jsonrecord::Marshal(read), text);
  }
}

TEST_F(InstancesTest, CountsOneEntityAndItsEvents) {
  EXPECT_THAT(Call(*GetInstances(reg), as_ada, With("")), StartsWith(R"({"total":20,"by_state":{)"));
  EXPECT_THAT(Call(*GetInstances(reg), as_ada, With("")), HasSubstr(R"("by_entity":{"Cow":20}})"));
  const std::string one =
      Call(*GetInstance(reg), as_ada, With(R"(,"machine_type":"Cow","instance_id":"Cow-00000001")"));
  EXPECT_THAT(one, HasSubstr(R"("current_state":)"));
  // A well-formed id that matches no cow gives the same "entity not found" as an unknown machine
  // type does.
  EXPECT_EQ(Call(*GetInstance(reg), as_ada, With(R"(,"machine_type":"Cow","instance_id":"Cow-99999999")")),
            "error: entity not found");
  const std::string events =
      Call(*GetAvailableEvents(reg), as_ada, With(R"(,"machine_type":"Cow","instance_id":"Cow-00000001")"));
  EXPECT_THAT(events, StartsWith(slugs + R"(,"type":"Cow","id":"Cow-00000001","current_state":")"));
  EXPECT_THAT(events, HasSubstr(R"("available_events":[{"name":")"));
  // Which state this cow is in after two turns is not fixed by the test, so "graze" may fire, stay
  // or be refused with an error, and all three are accepted.
  const std::string step =
      Call(*RequestEvent(reg), as_ada, With(R"(,"machine_type":"Cow","instance_id":"Cow-00000001","event":"graze")"));
  EXPECT_THAT(step,
              AnyOf(HasSubstr(R"("outcome":"fired")"), HasSubstr(R"("outcome":"stayed")"), StartsWith("error: ")));
  // Only a real answer has the "spawned" key, so the check for an empty list is skipped for
  // errors.
  if (!step.starts_with("error")) {
    EXPECT_THAT(step, HasSubstr(R"("spawned":[])"));
  }
}

}  // namespace
}  // namespace ot::experimenttools
