#include "core/engine/compile/projection/projection.h"

#include <gtest/gtest.h>

namespace ot::projection {
namespace {

TEST(BuildScenarioModel, ShowsMachinesStatesAndEventsInOrder) {
  model::Config cfg;
  cfg.Name = "Parcels";
  model::StateMachine parcel{.Name = "Parcel", .InitState = 1};
  parcel.States = {{.Name = "Done", .Terminal = true},
                   {.Name = "Waiting", .Events = {{.Name = "dispatch"}, {.Name = "hold"}}}};
  cfg.StateMachines = {parcel, {.Name = "Ghost", .InitState = 3}};
  const Result<ScenarioModel> view = BuildScenarioModel(&cfg, ModelFormAuthored, nullptr);
  ASSERT_TRUE(view.has_value()) << view.error().message();
  EXPECT_EQ(*view, (ScenarioModel{.Name = "Parcels",
                                  .Entities = {{.Name = "Parcel",
                                                .InitState = "Waiting",
                                                .States = {{.Name = "Done", .Terminal = true},
                                                           {.Name = "Waiting", .Events = {{"dispatch"}, {"hold"}}}}},
                                               {.Name = "Ghost", .InitStateUnresolved = true}}}));
}

TEST(BuildScenarioModel, FailsOnlyWithoutAConfig) {
  const Result<ScenarioModel> view = BuildScenarioModel(nullptr, ModelFormLowered, nullptr);
  ASSERT_FALSE(view.has_value());
  EXPECT_EQ(view.error().message(), "building scenario model: nil config");
  const model::Config empty;
  EXPECT_EQ(BuildScenarioModel(&empty, ModelFormLowered, nullptr), ScenarioModel{});
}

}  // namespace
}  // namespace ot::projection
