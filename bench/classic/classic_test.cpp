// Every formulation of every classic model compiles without errors and, at a small size,
// reaches the outcome its hand-written twin reaches: the figure the model is known for lies in
// the model's range on both sides, and the engine's lies near the twin's.
#include "bench/classic/classic.h"

#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "base/log/log.h"
#include "bench/classic/engine.h"
#include "bench/twins/engine.h"

namespace ot::classic {
namespace {

struct Case {
  const Model* model;
  const Formulation* formulation;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.model->Name << "/" << c.formulation->Name; }

std::vector<Case> Cases() {
  std::vector<Case> out;
  for (const Model& m : Models()) {
    for (const Formulation& f : m.Formulations) out.push_back({&m, &f});
  }
  return out;
}

// The twin's figure at the model's small size, once per model.
double TwinOutcome(const Model& m) {
  static std::map<std::string, double> done;
  if (const auto it = done.find(m.Name); it != done.end()) return it->second;
  auto twin = m.MakeTwin(m.SmallSize, 1);
  twin->Run(m.SmallTurns);
  return done[m.Name] = twin->Outcome();
}

class Formulations : public ::testing::TestWithParam<Case> {
 protected:
  static void SetUpTestSuite() { log::Default().SetMinLevel(log::Level::kWarn); }
};

TEST_P(Formulations, CompileAndReachTheTwinsOutcome) {
  const Model& m = *GetParam().model;
  const Formulation& f = *GetParam().formulation;
  SCOPED_TRACE(f.Description);
  const double twin = TwinOutcome(m);
  EXPECT_GE(twin, m.Low) << "twin: " << m.Outcome;
  EXPECT_LE(twin, m.High) << "twin: " << m.Outcome;

  const ScenarioFolder folder(f.Build(m.SmallSize, 1));
  auto cfg = folder.Compile();
  EXPECT_EQ(folder.Warnings(), "");
  ASSERT_TRUE(cfg.has_value()) << cfg.error().message();
  double quiet = 0;
  for (const bool logs : {false, true}) {
    SCOPED_TRACE(logs ? "logs on" : "logs off");
    auto run = twins::StartEngine(*cfg, logs);
    ASSERT_TRUE(run.has_value()) << run.error().message();
    const Status advanced = twins::Advance(*run, m.SmallTurns);
    ASSERT_TRUE(advanced.ok()) << advanced.error().message();
    const double engine = m.EngineOutcome(*run->Run, m.SmallSize);
    EXPECT_GE(engine, m.Low) << m.Outcome;
    EXPECT_LE(engine, m.High) << m.Outcome;
    EXPECT_NEAR(engine, twin, m.Within) << m.Outcome;
    // The logs record the run; they never change it.
    if (logs) {
      EXPECT_EQ(engine, quiet) << m.Outcome;
    }
    quiet = engine;
  }
}

INSTANTIATE_TEST_SUITE_P(Classic, Formulations, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& param) {
                           return param.param.model->Name + "_" + param.param.formulation->Name;
                         });

// The copies of the independent machine plan one partition each, as the parallel benchmark
// needs, and the copies together do the work of one machine of the whole population.
TEST(BirthsAndDeathsCopies, PlanAPartitionEachAndKeepTheOutcome) {
  const Model m = BirthsAndDeaths();
  auto twin = m.MakeTwin(8000, 1);
  twin->Run(20);
  for (size_t way = 0; way < m.Formulations.size(); ++way) {
    for (const int copies : {1, 2, 4, 8}) {
      SCOPED_TRACE(m.Formulations[way].Name + ", copies " + std::to_string(copies));
      const ScenarioFolder folder(BirthsAndDeathsCopies(static_cast<int>(way), 8000, copies));
      auto cfg = folder.Compile();
      ASSERT_TRUE(cfg.has_value()) << cfg.error().message();
      EXPECT_EQ((*cfg)->Partitions.size(), static_cast<size_t>(copies));
      auto run = twins::StartEngine(*cfg, false);
      ASSERT_TRUE(run.has_value()) << run.error().message();
      ASSERT_TRUE(twins::Advance(*run, 20).ok());
      EXPECT_NEAR(m.EngineOutcome(*run->Run, 8000), twin->Outcome(), m.Within);
    }
  }
}

}  // namespace
}  // namespace ot::classic
