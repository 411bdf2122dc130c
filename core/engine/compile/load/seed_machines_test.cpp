/*
 * Compiles a scenario with two machines against a scratch folder that holds a seed file for only
 * one of them. Shop's rows are read from its CSV and resolved to state and field indices. Cart's
 * file is absent, so that machine falls back to seeding by count and leaves one warning, while the
 * load still produces a config.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <variant>

#include "base/testing/scratch_dir.h"
#include "core/engine/compile/load/compile_test_util.h"

namespace ot::load {
namespace {

using testing::Compile;
using testing::Finding;
using testing::FindingsOf;

constexpr const char* kShops = R"(type: ostrel_scenario
state_machines:
  Shop:
    load_file: shops.csv
    init_state: Open
    fields:
      counters: [{name: stock}]
      measures: [{name: budget}]
    states:
      Open: {}
      Closed: {}
  Cart:
    load_file: carts.csv
    init_state: Parked
    states:
      Parked: {}
)";

TEST(LoadConfig, SeedsMachinesFromTheirFilesAndFallsBackWithAWarning) {
  const ot::testing::ScratchDir scratch("ot-seed-machines-test");
  const std::filesystem::path& dir = scratch.path();
  // The second row fills in only stock; its ID, state and budget cells are blank.
  scratch.Write("shops.csv", "ID,state,stock,budget\n2,Closed,7,1.5\n,,3,\n");

  LoadResult r = Compile(kShops, dir.string());
  ASSERT_NE(r.Config, nullptr);
  EXPECT_FALSE(r.Holes);
  EXPECT_EQ(FindingsOf(r),
            (std::vector<Finding>{{"L1204", "machine \"Cart\"",
                                   "machine \"Cart\": seed file \"carts.csv\" cannot be used (no readable seed file); "
                                   "the machine is seeded by count in its initial state"}}));

  const model::Config& cfg = *r.Config;
  const model::MachineIdx shop = cfg.StateMachineIndex.at("Shop");
  const model::MachineIdx cart = cfg.StateMachineIndex.at("Cart");
  EXPECT_TRUE(std::holds_alternative<model::SeedByCount>(cfg.Seeding.at(cart)));
  const auto* file = std::get_if<model::SeedFromFile>(&cfg.Seeding.at(shop));
  ASSERT_NE(file, nullptr);
  // The stored name is the load_file text joined to the folder passed to Compile.
  EXPECT_EQ(file->File, (dir / "shops.csv").string());
  ASSERT_EQ(file->Rows.size(), 2u);
  const model::StateMachine& machine = cfg.StateMachines[static_cast<size_t>(shop)];
  EXPECT_EQ(file->Rows[0].State, machine.StateIndex.at("Closed"));
  EXPECT_EQ(file->Rows[0].ID, 2);
  // Only the stock and budget columns become values; ID and state are held in members of their
  // own.
  ASSERT_EQ(file->Rows[0].Values.size(), 2u);
  EXPECT_EQ(file->Rows[0].Values[0].Field, machine.FieldIndex.at("stock"));
  EXPECT_EQ(file->Rows[0].Values[0].Int, 7);
  EXPECT_EQ(file->Rows[0].Values[1].Float, 1.5);
  // A row without a state starts in the machine's initial state.
  EXPECT_EQ(file->Rows[1].State, machine.StateIndex.at("Open"));
  // A blank ID cell is read as 0.
  EXPECT_EQ(file->Rows[1].ID, 0);
}

}  // namespace
}  // namespace ot::load
