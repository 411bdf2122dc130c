// Whatever a plan holds, its scenario document compiles: plans drawn at random from a fixed
// seed, with the names, numbers and choices a model gets wrong.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "features/quickstart/quickstart.h"
#include "features/quickstart/quickstart_testing.h"

namespace ot::quickstart {
namespace {

// Draws plans from a single random engine, so each plan depends on the seed and on all draws
// before it. Adding, removing or reordering a draw changes the plans that follow. The standard
// leaves the algorithms of its distributions open, so another standard library may give other
// plans for the same seed.
class PlanGenerator {
 public:
  explicit PlanGenerator(uint64_t seed) : random_(seed) {}

  models::QuickstartPlan Plan() {
    models::QuickstartPlan plan{.Name = Name(), .DisplayName = Name(), .Summary = Text(), .Type = Choice(kTypes),
                                .Family = Choice(kFamilies), .Palette = Choice(kPalettes)};
    // One plan in twenty draws from the wide range; the others stay small to keep the test quick.
    const int entities = Chance(0.05) ? Int(0, 100) : Int(0, 4);
    for (int i = 0; i < entities; ++i) plan.Entities.push_back(Entity());
    const int taxonomies = Chance(0.1) ? Int(0, 40) : Int(0, 3);
    for (int i = 0; i < taxonomies; ++i) plan.Taxonomies.push_back(Taxonomy());
    return plan;
  }

 private:
  static constexpr const char* kNames[] = {
      "Order", "ORDER", "order!", "Café Order", "日本", "Straße", "", "  ", "3d printer", "in service",
      "Environment", "environment", "turn", "Instance_ID", "RETIRED_TURN", "param", "age", "id", "TurnNumber",
      "current_state", "a", "b", "x_1", "__", "{{.ID}}", "}}{", "line\nfeed", "tab\there", "nul\0x", "é",
      "very long name that goes on and on and on and on and on and on and on", "Snapshot Table", "event log"};
  static constexpr const char* kTypes[] = {"", "Business Process", "ai experiment", "nonsense"};
  static constexpr const char* kFamilies[] = {"", "retail", "GAME THEORY", "Underwater", "cellular automata"};
  static constexpr const char* kPalettes[] = {"", "signal", "ocean", "Ocean", "berry", "mauve"};
  static constexpr const char* kCategories[] = {"", "counter", "measure", "dimension", "Dimension", "weird"};
  static constexpr const char* kFuncs[] = {"", "default", "faker", "asset", "random", "inherit"};
  static constexpr const char* kTemplates[] = {"", "{name}", "{number:1,5}", "{bogus}", "{word} {word}",
                                               "{float64range:0,1}", "{{", "plain"};
  static constexpr const char* kAlbums[] = {"", "avatars", "LOGOS", "aerial", "selfies"};
  static constexpr const char* kOperators[] = {"", "add", "set", "subtract", "multiply", "SET"};
  static constexpr const char* kArchetypes[] = {"", "report", "Record-Card", "certificate", "poster"};

  bool Chance(double p) { return std::uniform_real_distribution<double>(0, 1)(random_) < p; }
  // Both bounds are included and lo must not exceed hi, which is why callers that index an array
  // pass its size less one.
  int Int(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random_); }
  template <size_t N>
  std::string Choice(const char* const (&options)[N]) {
    return options[Int(0, N - 1)];
  }
  std::string Name() {
    std::string name = Choice(kNames);
    // Converting from a C string stops at the first NUL, so the table entry arrives as nul. The
    // explicit length of 5 restores the NUL and the x after it.
    if (name == "nul") name = std::string("nul\0x", 5);
    if (Chance(0.3)) name += std::to_string(Int(0, 3));
    if (Chance(0.05)) name += "\xff";  // invalid UTF-8
    return name;
  }
  std::string Text() { return Chance(0.1) ? std::string(Int(100, 400), 'w') + "é" : Name(); }
  // Six of the nine outcomes are edge cases; the other three give 0.5 to 5 in half steps.
  double Weight() {
    switch (Int(0, 8)) {
      case 0:
        return 0;
      case 1:
        return -1;
      case 2:
        // Two such weights add up to more than a double can hold, which exercises the division by
        // the largest weight before summing.
        return 1e308;
      case 3:
        return std::numeric_limits<double>::quiet_NaN();
      case 4:
        return std::numeric_limits<double>::infinity();
      case 5:
        // Positive, yet its share rounds to 0 at four places beside any ordinary weight.
        return 1e-300;
      default:
        return Int(1, 10) / 2.0;
    }
  }
  canonjson::Value Value() {
    switch (Int(0, 9)) {
      case 0:
        return {};
      case 1:
        return int64_t{Int(-5, 5)};
      case 2:
        return 2.5;
      case 3:
        return "12.9";
      case 4:
        return "text";
      case 5:
        return true;
      case 6:
        return canonjson::Value::Array{1, "x"};
      case 7:
        // Far beyond int64, so ToInt saturates, while ToStr writes it out as 301 digits. The
        // default case gives the same number as text, which has to be parsed first.
        return 1e300;
      case 8:
        return std::numeric_limits<double>::quiet_NaN();
      default:
        return "1e300";
    }
  }

  models::QuickstartEntityPlan Entity() {
    models::QuickstartEntityPlan entity{.Name = Name(), .Description = Text(), .Seed = Int(-10, 2000),
                                        .InitState = Name(), .DocArchetype = Choice(kArchetypes)};
    if (Chance(0.05)) entity.Seed = std::numeric_limits<int64_t>::max();
    // Counting down draws the length once; a draw in the loop condition would be repeated on every
    // pass.
    for (int i = Int(0, 12); i > 0; --i) {
      entity.Fields.push_back({.Name = Name(), .Label = Name(), .Category = Choice(kCategories), .Func = Choice(kFuncs),
                               .Template = Choice(kTemplates), .Album = Choice(kAlbums), .Init = Value()});
    }
    for (int i = Int(0, 3); i > 0; --i) entity.TaxonomyRefs.push_back(Name());
    // All state names are drawn before any event, so a target can point to a later state as well
    // as an earlier one.
    std::vector<std::string> states;
    for (int i = Int(0, 5); i > 0; --i) states.push_back(Name());
    for (const std::string& name : states) {
      models::QuickstartStatePlan state{.Name = name, .Description = Text(), .Stay = Weight()};
      for (int i = Chance(0.02) ? Int(900, 1500) : Int(0, 5); i > 0; --i) {
        models::QuickstartEventPlan event{.Name = Name(), .Weight = Weight(),
                                          .Target = states.empty() || Chance(0.2) ? Name() : states[Int(0, states.size() - 1)]};
        for (int u = Int(0, 3); u > 0; --u) {
          // About a third of the updates take a random name that may match no field. The empty
          // check must come first, because an empty list would give Int an upper bound below its
          // lower one.
          const std::string field =
              entity.Fields.empty() || Chance(0.3) ? Name() : entity.Fields[Int(0, entity.Fields.size() - 1)].Name;
          event.Updates.push_back({.Field = field, .Operator = Choice(kOperators), .Value = Value()});
        }
        state.Events.push_back(std::move(event));
      }
      entity.States.push_back(std::move(state));
    }
    return entity;
  }

  models::QuickstartTaxonomyPlan Taxonomy() {
    models::QuickstartTaxonomyPlan taxonomy{.Name = Name(), .Dependency = Name()};
    if (Chance(0.5)) {
      // The counter separates names that repeat, so a large draw gives a large map. Some keys can
      // still meet: a1 with counter 2 and a with counter 12 both give a12.
      for (int i = Chance(0.05) ? Int(100, 3000) : Int(0, 5); i > 0; --i) taxonomy.Distribution[Name() + std::to_string(i)] = Weight();
    } else {
      for (int i = Int(0, 6); i > 0; --i) taxonomy.Options.push_back(Name());
    }
    if (Chance(0.3)) taxonomy.Lookups[Name()] = Name();
    return taxonomy;
  }

  std::mt19937_64 random_;
};

// Assembles and compiles 3000 plans and runs every 150th, 20 in all, for 20 turns each. The
// generator carries its state along, so reproducing plan i means drawing all the plans before it.
TEST(AssemblyPromise, EveryRandomPlanCompilesAndAFixedSubsetRuns) {
  PlanGenerator generator(20261231);
  for (int i = 0; i < 3000; ++i) {
    const models::QuickstartPlan plan = generator.Plan();
    Result<models::QuickstartPackage> package = AssembleConfig(plan);
    ASSERT_TRUE(package.ok()) << "plan " << i << ": " << package.error().message();
    std::shared_ptr<const model::Config> config = testing::MustCompile(*package);
    ASSERT_NE(config, nullptr) << "plan " << i;
    if (i % 150 == 0) {
      testing::MustRun(config, 20);
      // A fatal assertion inside MustRun returns only from that helper, so the loop has to check
      // for it to stop here and name the plan.
      if (::testing::Test::HasFatalFailure()) FAIL() << "plan " << i;
    }
  }
}

}  // namespace
}  // namespace ot::quickstart
