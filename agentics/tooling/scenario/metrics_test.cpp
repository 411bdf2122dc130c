// The metric-model tools over a deployed herd whose default experiment has run into its DuckDB
// dataset: the model read, proposed metrics tried through the confined query, accepted ones added.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "agentics/tooling/scenario/scenario.h"
#include "manage/laboratory/registry/live_world_fixture_test.h"

namespace ot::scenariotools {
namespace {

using ::ot::testing::IsOk;
using registry::HerdText;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// A missing file reads as an empty string, which the content checks then report.
std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

// The experiment is run to completion before each test, because the model and validation tools
// need the dataset that a run leaves behind.
class MetricToolsTest : public registry::LiveWorldTest {
 protected:
  void SetUp() override {
    LiveWorldTest::SetUp();
    step.Actor = Build(ada, access::CallerOnly{});
    mine = Deploy(ada, ada_home, HerdText("mine"));
    experiment = Seeded(ada, mine.ID());
    ASSERT_TRUE(experiment);
    auto run = experiment->Runtime();
    ASSERT_THAT(run, IsOk());
    ASSERT_THAT((*run)->Run(ctx, 2, std::nullopt, 0), IsOk());
    // The dataset is ready to query once the run has finished, not when it has started.
    ASSERT_THAT((*run)->Wait(ctx), IsOk());
  }
  void TearDown() override {
    // The handle is dropped before the base fixture takes down the world it belongs to.
    experiment.reset();
    LiveWorldTest::TearDown();
  }
  std::string Call(const tooling::Entry& tool, std::string_view arguments) {
    Result<std::string> out = tool.Invoke(ctx, step, arguments);
    return out.ok() ? *out : "error: " + out.error().message();
  }
  // list is a complete JSON array, inserted as it is: "[]" gives a request with no metrics.
  static std::string Metrics(std::string_view list) {
    return R"({"lab":"acme","workbench":"ada","scenario":"mine","metrics":)" + std::string(list) + "}";
  }

  labscenario::Scenario mine;
  registry::LabExperimentPtr experiment;
  tooling::GraphStep step{};
};

TEST_F(MetricToolsTest, TheModelIsReadAsYAML) {
  const std::string model = Call(*ReadOSIModel(reg), R"({"lab":"acme","workbench":"ada","scenario":"mine"})");
  EXPECT_THAT(model, StartsWith(R"({"yaml":")"));
  EXPECT_THAT(model, HasSubstr("semantic_model"));
}

TEST_F(MetricToolsTest, EachMetricIsACheckAndABlankOneIsLeftOut) {
  auto validate = ValidateOSIMetrics(reg);
  // No metrics is a valid request, answered with an empty array and without an error.
  EXPECT_EQ(Call(*validate, Metrics("[]")), R"({"checks":[]})");
  // The js delimiter is needed where an expression such as COUNT(*) is followed by a quote: that
  // pair of characters would end a plain raw string.
  const std::string checks = Call(*validate, Metrics(R"([{"name":"blank","expression":"   "},)"
                                                     R"js({"name":"cows","expression":"COUNT(*)"},)js"
                                                     R"js({"name":"broken","expression":"nonsense((("}])js"));
  EXPECT_THAT(checks, Not(HasSubstr(R"("Name":"blank")")));
  EXPECT_THAT(checks, HasSubstr(R"("Name":"cows")"));
  // The failing metric is a check with its outcome and error, not a failed call.
  EXPECT_THAT(checks, HasSubstr(R"("Name":"broken")"));
  // The text is cut from the broken metric to the end. That metric is the last one sent, so the
  // outcome and error matched below are its own and not those of cows.
  const std::string broken = checks.substr(checks.find(R"("Name":"broken")"));
  EXPECT_THAT(broken, HasSubstr(R"("Outcome":2)"));
  EXPECT_THAT(broken, Not(HasSubstr(R"("Err":"")")));
  // Statements that would reach outside the dataset run confined, and fail as checks.
  const std::string outside =
      Call(*validate, Metrics(R"js([{"name":"file","expression":"(SELECT COUNT(*) FROM read_csv('/etc/passwd'))"}])js"));
  // The expression is still listed as a check under its own name, so one such metric does not
  // spoil the answer for the others.
  EXPECT_THAT(outside, StartsWith(R"({"checks":[{"Query":{"Name":"file")"));
  EXPECT_THAT(outside, HasSubstr(R"("Outcome":2)"));
}

TEST_F(MetricToolsTest, MetricsAlreadyPresentAreNotAddedAndTheModelIsLeftAlone) {
  auto add = AddOSIMetrics(reg);
  const std::string metric = R"js([{"name":"cows","description":"all cows","expression":"COUNT(*)"}])js";
  EXPECT_EQ(Call(*add, Metrics(metric)), R"({"added":1})");
  const std::string folder = mine.ContentRoot();
  const std::string overlay = Read(folder + "/osi.yaml");
  EXPECT_THAT(overlay, HasSubstr("cows"));
  std::string model_file;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    // The leading dot in the suffix matters: it matches the generated model's file and passes over
    // the overlay, which is named just osi.yaml.
    if (entry.path().filename().string().ends_with(".osi.yaml")) model_file = entry.path().string();
  }
  ASSERT_FALSE(model_file.empty());
  // Content and time are taken after the first add, so the comparisons below cover the second add
  // alone. The time also catches a rewrite with identical content.
  const std::string model_before = Read(model_file);
  const auto time_before = std::filesystem::last_write_time(model_file);
  EXPECT_EQ(Call(*add, Metrics(metric)), R"({"added":0})");
  EXPECT_EQ(Read(model_file), model_before);
  EXPECT_EQ(std::filesystem::last_write_time(model_file), time_before);
  EXPECT_EQ(Read(folder + "/osi.yaml"), overlay);
}

TEST_F(MetricToolsTest, APublishedScenarioIsReadOnly) {
  Deploy(admin, acme_published, HerdText("public"));
  // The metric is new and valid and ada can read the scenario, which leaves the missing write
  // permission as the reason for the refusal.
  EXPECT_EQ(Call(*AddOSIMetrics(reg), R"({"lab":"acme","workbench":"published","scenario":"public","metrics":)"
                                      R"js([{"name":"n","expression":"COUNT(*)"}]})js"),
            "error: scenario is read-only on this workbench");
}

}  // namespace
}  // namespace ot::scenariotools
