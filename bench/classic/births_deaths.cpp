// Births and deaths, well mixed: organisms are young for four turns, then each turn an adult
// dies with chance 0.1 or else breeds with chance 0.12 (one young organism, active from the
// next turn). No space, no interaction: the machines are independent, so copies of the machine
// each get a partition of their own. The figure is the living population over the initial one.
#include <fmt/format.h>

#include <string>
#include <vector>

#include "bench/classic/classic.h"
#include "bench/classic/draws.h"
#include "bench/classic/engine.h"
#include "bench/twins/engine.h"

namespace ot::classic {

namespace {

// Writes the same birth and death rules as engine scenarios in three YAML styles and as a plain
// loop over arrays, and bundles them into one Model for comparison. The three constants feed both
// the YAML text and the twin, so a changed chance or youth reaches both sides. The two sides draw
// their random numbers separately, so only the final population ratio is compared, within a
// tolerance.
constexpr double kDeath = 0.1;
constexpr double kBirth = 0.12;  // of one adult turn
constexpr int kYouth = 4;        // turns

// The values double as positions in the list of formulations that BirthsAndDeaths returns, because
// BirthsAndDeathsCopies takes the way as a plain int. Reordering one means reordering the other,
// and callers that pass a number as well.
enum class Way { kDwell, kAgeConditions, kAgeRows };

// Returns one entry for the state_machines block, indented to fit under it. In the format strings,
// doubled braces come out as literal YAML braces and single ones are arguments.
std::string Machine(Way way, const std::string& name, int64_t population) {
  const std::string death = fmt::format("{}", kDeath);
  // In a probability row the first column means that no event happens and the others follow the
  // order of the events list. The adult row is thus about [0.78, 0.12, 0.1] for nothing, breed and
  // die, and swapping the two events without the columns would swap their chances.
  const std::string birth = fmt::format("{}", kBirth);
  // An adult turn chooses by one roll: death, else birth, else nothing.
  const std::string adultRow = fmt::format("[{}, {}, {}]", 1 - kDeath - kBirth, kBirth, kDeath);
  // The newborn belongs to the machine that is being written, so copies with different names never
  // feed each other.
  const std::string breed = fmt::format("[{{type: new_entity, entity: {}}}]", name);
  const std::string die = "[{type: transition, state: Dead}, {type: passivate}]";
  std::string out = fmt::format("  {}:\n    spawn: {{seed: {}}}\n", name, population);
  switch (way) {
    case Way::kDwell:
      out += fmt::format(R"y(    init_state: Young
    states:
      Young:
        events:
          - {{name: mature, actions: [{{type: transition, state: Adult}}]}}
        probabilities: [[0, 1]]
        dwell: {{dist: fixed, value: {0}}}
      Adult:
        events:
          - {{name: breed, actions: {1}}}
          - {{name: die, actions: {2}}}
        probabilities: [{3}]
)y",
                         kYouth, breed, die, adultRow);
      break;
    // Birth is rolled only after death has failed, so its chance is scaled up: 0.12 / 0.9 is about
    // 0.133, and 0.9 * 0.133 gives back 0.12 per adult turn. The grow event has no condition and
    // must stay last, or it would win over the other two. Age rises from 0 to 4 in four turns, so
    // the fifth turn is the first on which an organism can die or breed.
    case Way::kAgeConditions:
      // The same chances as the adult row: death first, then birth among the survivors.
      out += fmt::format(R"y(    init_state: Alive
    fields:
      counters: [{{name: age, init: 0}}]
    states:
      Alive:
        decision: first_wins
        events:
          - name: die
            conditions: [{{field: age, operator: atLeast, value: {0}}}, {{expr: "random()", operator: atMost, value: {1}}}]
            actions: {3}
          - name: breed
            conditions: [{{field: age, operator: atLeast, value: {0}}}, {{expr: "random()", operator: atMost, value: {2}}}]
            actions: {4}
          - name: grow
            actions: [{{type: update, field: age, operator: add, value: 1}}]
)y",
                         kYouth, death, kBirth / (1 - kDeath), die, breed);
      break;
    // The row keys count turns in the current state: the row at 0 keeps an organism young and the
    // row at 4 makes it mature for certain. The adult chances do not change with age, so one row
    // at 0 is enough.
    case Way::kAgeRows:
      out += fmt::format(R"y(    init_state: Young
    states:
      Young:
        events:
          - {{name: mature, actions: [{{type: transition, state: Adult}}]}}
        probabilities: {{0: [1, 0], {0}: [0, 1]}}
      Adult:
        events:
          - {{name: breed, actions: {1}}}
          - {{name: die, actions: {2}}}
        probabilities: {{0: {3}}}
)y",
                         kYouth, breed, die, adultRow);
      break;
  }
  // This lands inside the states block, so each case above has to end its text within that block
  // at the same indentation.
  out += "      Dead:\n        terminal: true\n";
  return out;
}

}  // namespace

// The division is by whole numbers: 200000 over 8 copies seeds 25000 each, while 10 over 4 would
// seed 2 each and 8 in all. The run seed is fixed in the text, so equal arguments give the same
// document.
Scenario BirthsAndDeathsCopies(int way, int64_t population, int copies) {
  const auto w = static_cast<Way>(way);
  std::string yaml =
      fmt::format("type: ostrel_scenario\nname: classic_births_deaths\nrun_seed: 41\n{}state_machines:\n",
                  w == Way::kDwell ? "scheduling: {clock: tick, work: frame}\n" : "");
  for (int i = 0; i < copies; ++i) {
    yaml += Machine(w, copies == 1 ? std::string("Organism") : fmt::format("Organism{}", i), population / copies);
  }
  return Scenario{.Yaml = yaml, .Files = {}};
}

namespace {

// An entity is an index into born_ and alive_, which grow together and never shrink; the dead keep
// their slot and are skipped. The order_ array holds each index once, in the order of the latest
// shuffle.
class BirthsDeathsTwin : public Twin {
 public:
  BirthsDeathsTwin(int64_t population, uint64_t seed) : initial_(population), draws_(seed) {
    born_.assign(static_cast<size_t>(population), 0);
    alive_.assign(static_cast<size_t>(population), 1);
    for (int64_t i = 0; i < population; ++i) order_.push_back(static_cast<int32_t>(i));
  }
  void Run(int64_t turns) override {
    for (int64_t t = 0; t < turns; ++t) {
      ++turn_;
      const size_t before = born_.size();
      draws_.Shuffle(order_);
      for (const int32_t e : order_) {
        if (alive_[static_cast<size_t>(e)] == 0) continue;
        ++steps_;
        // An organism born on turn 10 is passed over on turns 11 to 14 and first acts as an adult
        // on turn 15. Its young turns still count as steps but draw no random number.
        if (turn_ - born_[static_cast<size_t>(e)] <= kYouth) continue;
        // One draw decides both outcomes: below 0.1 the organism dies, from 0.1 up to 0.22 it
        // breeds, and above that nothing happens.
        const double u = draws_.Uniform();
        if (u < kDeath) {
          alive_[static_cast<size_t>(e)] = 0;
          --living_;
        } else if (u < kDeath + kBirth) {
          born_.push_back(turn_);
          alive_.push_back(1);
          ++living_;
        }
      }
      // Newborns join the order only after the loop, since appending to order_ while iterating
      // over it could invalidate the iteration. This also keeps them from acting on the turn of
      // their birth.
      for (size_t e = before; e < born_.size(); ++e) order_.push_back(static_cast<int32_t>(e));
    }
  }
  double Outcome() const override { return static_cast<double>(initial_ + living_) / static_cast<double>(initial_); }
  int64_t Steps() const override { return steps_; }

 private:
  int64_t initial_;
  Draws draws_;
  int64_t turn_ = 0;
  int64_t living_ = 0;  // change since the start
  int64_t steps_ = 0;
  std::vector<int64_t> born_;
  std::vector<int8_t> alive_;
  std::vector<int32_t> order_;
};

// Sums over all machines, so it also holds for a split population. Whatever is not in the state
// "Dead" counts as living, which covers the different state names of the three formulations; the
// name must match the one Machine writes.
double EngineLiving(const runtime::Experiment& run, int64_t population) {
  int64_t living = 0;
  for (const model::StateMachine& m : run.Config->StateMachines) {
    for (const auto& [state, count] : twins::StateCounts(run, m.Name)) living += state == "Dead" ? 0 : count;
  }
  return population == 0 ? 0 : static_cast<double>(living) / static_cast<double>(population);
}

}  // namespace

Model BirthsAndDeaths() {
  const auto build = [](Way way) {
    // The way is captured by value because the returned function outlives this call. The seed goes
    // unused, as this model has no starting data to share with the twin.
    return [way](int64_t population, uint64_t) { return BirthsAndDeathsCopies(static_cast<int>(way), population, 1); };
  };
  return Model{
      .Name = "births_deaths",
      .Outcome = "the living population over the initial one",
      .SmallSize = 5000,
      .BenchSize = 200000,
      .SmallTurns = 30,
      .BenchTurns = 20,
      .Formulations =
          {
              {"dwell_and_rows", "youth as a fixed dwell, the adult's chances as one probability row",
               build(Way::kDwell)},
              {"age_conditions", "one state and an int age field; death and birth as two conditions each",
               build(Way::kAgeConditions)},
              {"age_keyed_rows", "youth as probability rows keyed by the age in the state", build(Way::kAgeRows)},
          },
      .EngineOutcome = EngineLiving,
      .MakeTwin = [](int64_t population,
                     uint64_t seed) { return std::make_unique<BirthsDeathsTwin>(population, seed); },
      .Low = 0.9,
      .High = 4.0,
      .Within = 0.15,
  };
}

}  // namespace ot::classic
