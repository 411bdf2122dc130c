#include "core/engine/seedfile/seedfile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/testing/status_matchers.h"
#include "core/engine/seedfile/test_util.h"

namespace ot::seedfile {
namespace {

using ::ot::testing::IsOk;
using ::ot::testing::StatusIs;

using testing::CoffeeShop;
using testing::TempFolder;

// Machines by position: 0 a shop whose file holds a NaN, 1 a shop named with a leading
// separator whose file has an unknown column, 2 a spawned machine without a file, 3 a machine
// seeded by neither, 4 an empty machine, 5 a shop whose file lies above the scenario's folder.
std::shared_ptr<model::Config> Scenario(const TempFolder& folder) {
  folder.Write("scenario/nan.csv", "price\nNaN\n");
  folder.Write("scenario/good.csv", "stock,colour_code\n4,x\n");
  folder.Write("outside.csv", "stock\n1\n");
  auto cfg = testing::ShopConfig("nan.csv");
  cfg->StateMachines.push_back(CoffeeShop("/good.csv"));
  auto spawned = CoffeeShop("");
  spawned.Spawn = model::SpawnPolicy{.Seed = 3};
  cfg->StateMachines.push_back(std::move(spawned));
  cfg->StateMachines.push_back(CoffeeShop(""));
  cfg->StateMachines.push_back(model::StateMachine{});
  cfg->StateMachines.push_back(CoffeeShop("../outside.csv"));
  return cfg;
}

std::vector<std::string> Codes(const issue::Warnings& warnings) {
  std::vector<std::string> out;
  for (const issue::Violation& v : warnings) out.push_back(std::string(v.Rule->Code) + " " + v.Error());
  return out;
}

TEST(SeedMachines, SeedsEachMachineAndSplitsWarningsFromErrors) {
  TempFolder folder;
  auto cfg = Scenario(folder);
  cfg->Seeding[9] = model::SeedByCount{};  // replaced, not added to
  issue::Warnings warnings;
  EXPECT_THAT(
      SeedMachines(*cfg, folder.Scenario(), SeedFiles::kUseSeedFiles, warnings),
      StatusIs("machine \"Coffee Shop\": seed file \"nan.csv\" row 1 field \"price\": NaN is not a finite number"));
  EXPECT_EQ(
      Codes(warnings),
      (std::vector<std::string>{
          "L1205 machine \"Coffee Shop\": seed file \"/good.csv\" header column \"colour_code\" matches no field, "
          "reference, or state column; it is silently ignored at run time",
          "L1204 machine \"Coffee Shop\": seed file \"../outside.csv\" cannot be used (it leads outside the "
          "scenario's folder); "
          "the machine is seeded by count in its initial state"}));

  std::vector<model::MachineIdx> seeded;
  for (const auto& [idx, seeding] : cfg->Seeding) seeded.push_back(idx);
  EXPECT_EQ(seeded, (std::vector<model::MachineIdx>{0, 1, 2, 5}));
  EXPECT_TRUE(std::holds_alternative<model::SeedByCount>(cfg->Seeding[0]));
  const auto* good = std::get_if<model::SeedFromFile>(&cfg->Seeding[1]);
  ASSERT_NE(good, nullptr);
  EXPECT_EQ(good->File, folder.Scenario() + "/good.csv");
  ASSERT_EQ(good->Rows.size(), 1u);
  EXPECT_EQ(good->Rows[0].Values[0].Int, 4);
  EXPECT_TRUE(std::holds_alternative<model::SeedByCount>(cfg->Seeding[2]));
  EXPECT_TRUE(std::holds_alternative<model::SeedByCount>(cfg->Seeding[5]));
}

TEST(SeedMachines, IgnoringSeedFilesOrHavingNoFolderSeedsByCount) {
  TempFolder folder;
  auto cfg = Scenario(folder);
  issue::Warnings warnings;
  // Any mode but kUseSeedFiles opens no file, however malformed.
  EXPECT_THAT(SeedMachines(*cfg, folder.Scenario(), static_cast<SeedFiles>(7), warnings), IsOk());
  EXPECT_TRUE(warnings.empty());
  EXPECT_EQ(cfg->Seeding.size(), 4u);
  for (const auto& [idx, seeding] : cfg->Seeding)
    EXPECT_TRUE(std::holds_alternative<model::SeedByCount>(seeding)) << idx;

  // A scenario compiled from a text without a folder cannot use its seed files.
  EXPECT_THAT(SeedMachines(*cfg, "", SeedFiles::kUseSeedFiles, warnings), IsOk());
  EXPECT_EQ(warnings.size(), 3u);
  for (const issue::Violation& v : warnings)
    EXPECT_TRUE(v.Error().find("(no readable seed file)") != std::string::npos);
}

}  // namespace
}  // namespace ot::seedfile
