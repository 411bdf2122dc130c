/*
 * Checks the embedded templates at two levels. The first tests cover listing and extraction:
 * order, file modes, overwriting, unknown ids and a failing copy, each in its own scratch folder.
 * The later ones extract a template, compile its config, and then either run it as an experiment
 * or compare the compiled model with expected values. Expected names and numbers are written out
 * here, so a change to a template package may need a matching change in these tests.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/context/context.h"
#include "base/testing/scratch_dir.h"
#include "base/testing/status_matchers.h"
#include "core/engine/compile/compile.h"
#include "core/experiment/experiment_testing.h"
#include "core/scenariofile/scenariofile.h"
#include "manage/laboratory/content/scenario_templates/scenario_templates.h"

namespace ot::scenario_templates {
namespace {

namespace fs = std::filesystem;
using ::ot::testing::IsOk;
using ::ot::testing::StatusIs;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Binary mode keeps line ends as stored. A file that cannot be opened reads as an empty string, so
// a comparison with expected content fails without a separate check.
std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Lists regular files only, as paths relative to `root`. Directory iteration has no fixed order,
// hence the sort before the result is compared.
std::vector<std::string> Listing(const fs::path& root) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) out.push_back(fs::relative(e.path(), root).string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Compares the complete list, so adding or renaming a template folder must be reflected here, in
// the JSON text as well.
TEST(Templates, ListIsBlankThenTheFoldersInByteOrder) {
  auto list = List();
  ASSERT_THAT(list, IsOk());
  EXPECT_THAT(*list, ElementsAre(Template{"blank", "Blank YAML"}, Template{"CoffeeShop", "CoffeeShop"},
                                 Template{"WidgetFactory", "WidgetFactory"}));
  EXPECT_EQ(
      ToJSON(*list),
      R"([{"id":"blank","name":"Blank YAML"},{"id":"CoffeeShop","name":"CoffeeShop"},{"id":"WidgetFactory","name":"WidgetFactory"}])");
}

TEST(Templates, ExtractCopiesThePackageWithModes) {
  ot::testing::ScratchDir parent{"ot-templates"};
  auto folder = Extract("CoffeeShop", parent.path().string());
  ASSERT_THAT(folder, IsOk());
  EXPECT_EQ(*folder, (parent / "CoffeeShop").string());
  EXPECT_THAT(Listing(*folder), ElementsAre("coffee-shop.yaml", "docs/index.html", "seed/baristas.csv"));
  EXPECT_EQ(Read(parent / "CoffeeShop/seed/baristas.csv"), "name,drinks_made\nAda,0\nBruno,0\nChiara,0\n");
  struct stat st {};
  ASSERT_EQ(::stat((parent / "CoffeeShop/seed/baristas.csv").c_str(), &st), 0);
  // The mask removes the file type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  ASSERT_EQ(::stat((parent / "CoffeeShop/seed").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
}

TEST(Templates, ExtractOverAnExistingFolderOverwritesOnlyItsOwnFiles) {
  ot::testing::ScratchDir parent{"ot-templates"};
  // One file shares its path with a template file and must be replaced; the other is unknown to
  // the template and must survive.
  parent.Write("WidgetFactory/widget-factory.yaml", "old");
  parent.Write("WidgetFactory/mine.txt", "kept");
  ASSERT_THAT(Extract("WidgetFactory", parent.path().string()), IsOk());
  EXPECT_THAT(Read(parent / "WidgetFactory/widget-factory.yaml"), HasSubstr("name: WidgetFactory"));
  EXPECT_EQ(Read(parent / "WidgetFactory/mine.txt"), "kept");
}

TEST(Templates, UnknownIdentifiersAreNotExist) {
  ot::testing::ScratchDir parent{"ot-templates"};
  // Each id misses for its own reason: "blank" is listed but has no folder, "coffeeshop" differs
  // in case, "CoffeeShop/seed" is a real folder but not a top-level one, and "../CoffeeShop"
  // contains a slash.
  for (const char* id : {"blank", "coffeeshop", "NoSuch", "", "CoffeeShop/seed", "../CoffeeShop", "."}) {
    auto extracted = Extract(id, parent.path().string());
    ASSERT_FALSE(extracted.has_value()) << id;
    EXPECT_TRUE(Is(extracted.error(), ErrNotExist)) << id;
    EXPECT_EQ(extracted.error().message(), printfmt::Sprintf("unknown scenario template %q: file does not exist", id));
  }
  // The id is checked before any folder is made, so a refused one leaves the parent empty.
  EXPECT_TRUE(fs::is_empty(parent.path()));
}

TEST(Templates, ExtractIntoAnUnwritableParentFailsAsExtracting) {
  ot::testing::ScratchDir parent{"ot-templates"};
  // A regular file in the parent's place makes folder creation fail even for root, which
  // permission bits would not stop.
  parent.Write("file", "x");  // a file where the parent folder should be
  EXPECT_THAT(Extract("CoffeeShop", (parent / "file").string()),
              StatusIs(HasSubstr("deploy template \"CoffeeShop\": extracting package: ")));
}

// Each template compiles without errors, is named like its folder, and runs.
class EveryTemplate : public ::testing::TestWithParam<std::string> {};

// Takes one template the whole way: extract, find its config, compile, run. The ASSERT checks
// guard values that later lines dereference, so a failure stops the test there.
TEST_P(EveryTemplate, CompilesNamedLikeItsFolderAndRunsWithEveryMachine) {
  ot::testing::ScratchDir parent{"ot-templates"};
  auto folder = Extract(GetParam(), parent.path().string());
  ASSERT_THAT(folder, IsOk());
  auto config = scenariofile::FindConfig(*folder);
  ASSERT_THAT(config, IsOk());
  compile::CompileResult r = compile::Compile(compile::FileSource{.Path = *config});
  ASSERT_FALSE(r.HasError) << compile::Join(r.Issues);
  ASSERT_NE(r.Config, nullptr);
  // The parameter is the folder's name, so this holds the config to the agreement that
  // ruleConfigFolderMismatch describes.
  EXPECT_EQ(r.Config->Name, GetParam());

  experiment::testing::Workbench wb;
  experiment::Options options = wb.Of(r.Config);
  options.Seed = runtime::SeedSource{};
  auto e = experiment::testing::MustNew(options);
  ASSERT_NE(e, nullptr);
  const Context ctx = Context::Background();
  ASSERT_THAT(e->Run(ctx, 6, std::nullopt, 0), IsOk());
  ASSERT_THAT(e->Wait(ctx), IsOk());
  // The streamed message is evaluated only when the assertion fails, that is when Err holds an
  // error, so the dereference never meets an empty value.
  ASSERT_EQ(e->Err(), std::nullopt) << e->Err()->message();
  for (const auto& [machine, count] : e->EntityCountsByMachine()) EXPECT_GT(count, 0) << machine;
  // The loop above sees only the machines present in the map; comparing sizes catches one that is
  // missing from it.
  EXPECT_EQ(e->EntityCountsByMachine().size(), r.Config->StateMachines.size());
  auto by_state = e->EntityCountsByState();
  ASSERT_THAT(by_state, IsOk());
  // CoffeeShop: an order is served only once its barista's DrinkReady reply came back.
  const std::string reached = GetParam() == "CoffeeShop" ? "Served" : "Finished";
  EXPECT_GT((*by_state)[reached], 0) << reached;
  ASSERT_THAT(e->Close(), IsOk());
}

TEST(Templates, ContentsAreTheDescribedScenarios) {
  ot::testing::ScratchDir parent{"ot-templates"};
  // Uses EXPECT because a fatal ASSERT returns without a value, which does not compile in a lambda
  // that returns one. The result may be null, so both callers check it before use. Each template
  // gets its own folder under the shared parent.
  const auto compiled = [&](const std::string& id) {
    auto folder = Extract(id, parent.path().string());
    EXPECT_THAT(folder, IsOk());
    return compile::Compile(compile::FileSource{.Path = scenariofile::FindConfig(*folder).value()}).Config;
  };
  auto shop = compiled("CoffeeShop");
  ASSERT_NE(shop, nullptr);
  EXPECT_EQ(shop->DefaultTurns, 40);
  EXPECT_EQ(shop->SourceFilename, "coffee-shop.yaml");
  std::vector<std::string> machines;
  for (const auto& m : shop->StateMachines) machines.push_back(m.Name);
  // Fixes the order that the index checks rely on: 0 is Customer, 1 is Order, 2 is Barista.
  EXPECT_THAT(machines, ElementsAre("Customer", "Order", "Barista"));
  EXPECT_EQ(shop->StateMachines[0].Spawn->Seed, 20);
  EXPECT_EQ(shop->StateMachines[1].References, (std::vector<std::string>{"customer", "barista"}));
  EXPECT_EQ(shop->StateMachines[2].LoadFile, "seed/baristas.csv");
  // Index 2 is the Barista machine again: its load file and its seeding must both point to a file.
  EXPECT_TRUE(std::holds_alternative<model::SeedFromFile>(shop->Seeding.at(2)));
  EXPECT_TRUE(shop->TaxonomyIdxByName.contains("drink"));
  EXPECT_TRUE(shop->TaxonomyIdxByName.contains("price"));

  auto factory = compiled("WidgetFactory");
  ASSERT_NE(factory, nullptr);
  EXPECT_EQ(factory->DefaultTurns, 100);
  // Fatal because the next line reads through the optional.
  ASSERT_TRUE(factory->Timing.has_value());
  EXPECT_EQ(factory->Timing->TurnDuration, std::chrono::hours(24));
  // The vector still holds the coffee shop's machines.
  machines.clear();
  for (const auto& m : factory->StateMachines) machines.push_back(m.Name);
  EXPECT_THAT(machines, ElementsAre("Factory", "Widget"));
  EXPECT_EQ(factory->StateMachines[0].Spawn->Seed, 5);
  EXPECT_EQ(factory->StateMachines[1].References, (std::vector<std::string>{"factory"}));
  EXPECT_TRUE(factory->TaxonomyIdxByName.contains("region"));
}

// The parameter doubles as the test's name suffix, where GoogleTest accepts only letters, digits
// and underscores. The values are a fixed list, so a new template is compiled and run here only
// once it is added.
INSTANTIATE_TEST_SUITE_P(Templates, EveryTemplate, ::testing::Values("CoffeeShop", "WidgetFactory"),
                         [](const auto& param_info) { return param_info.param; });

}  // namespace
}  // namespace ot::scenario_templates
