// The semantic model of a scenario checked against the dataset its experiment writes: every
// generated metric runs through the facade's confined read and finds the tables it names.
#include <gtest/gtest.h>

#include <string>

#include "base/testing/scratch_dir.h"
#include "base/testing/status_matchers.h"
#include "core/experiment/experiment.h"
#include "core/experiment/native_dataset.h"
#include "core/osi/osi.h"
#include "core/osi/osi_testing.h"

namespace ot::osi {
namespace {

using testing::Must;

constexpr const char* kClinic = R"(type: ostrel_scenario
name: Clinic
state_machines:
  Patient:
    spawn: {seed: 20}
    init_state: Waiting
    fields:
      measures: [{name: wait, init: 1.5}]
      counters: [{name: visits, init: 2}]
    states:
      Waiting:
        events:
          - name: seen
            actions: [{type: transition, state: Seen}]
        probabilities: [[0.5, 0.5]]
      Seen: {terminal: true}
)";

TEST(FacadeDataset, GeneratedMetricsPassOnTheDatasetAnExperimentWrote) {
  auto cfg = testing::CompileText(kClinic);
  ASSERT_NE(cfg, nullptr);
  ot::testing::ScratchDir root{"ot-osi-facade"};
  Result<std::unique_ptr<experiment::Experiment>> exp =
      experiment::New({.Config = cfg,
                       .Population = experiment::Seeded{.DefaultCount = 20},
                       .Root = root.path().string(),
                       .ScenarioID = "clinic",
                       .ExperimentID = "e1",
                       .EventLog = true},
                      experiment::NativeDataset());
  ASSERT_TRUE(exp.ok()) << exp.error().message();
  ASSERT_THAT((*exp)->Run(Context::Background(), 3, std::nullopt, 0), ot::testing::IsOk());
  ASSERT_THAT((*exp)->Wait(Context::Background()), ot::testing::IsOk());

  Tables tables;
  tables.Logs.EventLog.On = true;
  const OSIDocument doc = Must(BuildOSIModel(*cfg, {.DatabaseName = "dataset", .Tables = tables}));
  std::vector<MetricQueryCheck> checks;
  ASSERT_THAT((*exp)->ReadDatasetConfined([&](const model::DatasetQuery& query) -> Status {
    OT_ASSIGN_OR_RETURN(checks, VetMetricQueries(doc, *cfg, {}, query));
    return {};
  }),
              ot::testing::IsOk());
  ASSERT_EQ(checks.size(), doc.SemanticModel[0].Metrics.size());
  for (const MetricQueryCheck& c : checks) {
    SCOPED_TRACE(c.Query.Name);
    EXPECT_NE(c.Outcome, OSIMetricFail) << c.Err;
    EXPECT_TRUE(c.Executed);
  }
  EXPECT_EQ(checks[0].Query.Name, "patient_count");
  EXPECT_EQ(checks[0].Outcome, OSIMetricPass);
  EXPECT_EQ(checks[0].Value, 20);
  EXPECT_THAT((*exp)->Close(), ot::testing::IsOk());
}

}  // namespace
}  // namespace ot::osi
