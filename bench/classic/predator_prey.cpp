// Predators and prey on a toroidal grass grid. Grass grows back one step a turn up to 5 (it
// is ripe at 5); a rabbit that steps onto a cell eats it bare, gaining 3 energy if it was ripe.
// Each turn, a rabbit sharing its cell with a fox is caught with chance 0.5; one below 0
// energy starves; one with 6 or more breeds with chance 0.1 (giving 3 energy to the young);
// otherwise it steps to a random neighbour for 1 energy and grazes there. A fox below 0
// starves; one with 10 or more breeds with chance 0.05 (giving 5); otherwise it steps for 1
// energy and gains 10 when it lands among rabbits. The figure is the density of rabbits at the
// end while foxes persist (0 when they died out).
#include <fmt/format.h>

#include <array>
#include <string>
#include <vector>

#include "bench/classic/classic.h"
#include "bench/classic/draws.h"
#include "bench/classic/engine.h"
#include "bench/twins/engine.h"

namespace ot::classic {

namespace {

constexpr int kRipe = 5;
constexpr int kFoxGain = 10;

enum class Way { kFloatEnergy, kIntOneExpression, kCoordinates };

// A side of 40 has 1600 cells, hence 400 rabbits and 40 foxes; the division rounds down. The
// scenario and the twin both take their numbers from these two functions.
int64_t Rabbits(int64_t side) { return side * side / 4; }
int64_t Foxes(int64_t side) { return side * side / 40; }

Scenario Build(Way way, int64_t side) {
  const bool floats = way == Way::kFloatEnergy;
  const std::string energyKind = floats ? "measures" : "counters";
  std::string stepFields, step;
  if (way == Way::kCoordinates) {
    // The direction is drawn into a field first because the row and the column both read it; a
    // draw in each would mix two directions. The side is added before the remainder so that north
    // from row 0 gives (0 - 1 + 40) % 40 = 39 on a side of 40.
    stepFields = "{name: d, init: 0}";
    step = fmt::format(
        "{{type: update, field: d, operator: set, expr: \"random_int(4)\"}}\n              - "
        "{{type: move, to: \"located_at((row_of(pos) + (d == 2) - (d == 0) + {0}) % {0}, "
        "(col_of(pos) + (d == 1) - (d == 3) + {0}) % {0})\"}}",
        side);
  } else {
    step = "{type: move, direction: \"1 + random_int(4)\"}";
  }
  // A condition pair, written as two conditions or as one expression.
  const auto both = [way](const std::string& first, const std::string& second) {
    if (way == Way::kIntOneExpression) {
      return fmt::format("[{{expr: \"and({}, {})\", operator: atLeast, value: 1}}]", first, second);
    }
    return fmt::format("[{{expr: \"{}\", operator: atLeast, value: 1}}, {{expr: \"{}\", operator: atLeast, value: 1}}]",
                       first, second);
  };
  // Int energy and the drawn direction share one counters line, since the same key twice in a
  // mapping is not valid YAML.
  const auto machineFields = [&](int energyInit) {
    // The starting energy runs from 0 to energyInit - 1: up to 5 for rabbits and 9 for foxes, one
    // short of what each needs to breed.
    const std::string energy = fmt::format("{{name: energy, init: {{expr: \"random_int({})\"}}}}", energyInit);
    std::string out;
    if (floats) {
      out += fmt::format("      {}: [{}]\n", energyKind, energy);
      if (!stepFields.empty()) out += fmt::format("      counters: [{}]\n", stepFields);
    } else {
      out += fmt::format("      counters: [{}{}]\n", energy, stepFields.empty() ? "" : ", " + stepFields);
    }
    out += fmt::format(
        "      locations: [{{name: pos, tracked: true, init: {{expr: \"located_at(random_int({0}), "
        "random_int({0}))\"}}}}]\n",
        side);
    return out;
  };
  // Leaves the grid before changing state, so a dead animal no longer counts among the occupants
  // of its cell.
  const std::string dies = "[{type: move, leave: true}, {type: transition, state: Dead}, {type: passivate}]";
  Scenario s;
  // Under first_wins the order of events is part of the rules; graze and hunt have no condition
  // and take what is left. Within graze the step comes first, then the energy reads the grass of
  // the new cell, and the grass is set to 0 last. A rabbit with 2 energy ends with 2 - 1 + 3 = 4
  // on ripe grass and with 1 elsewhere.
  s.Yaml = fmt::format(R"y(type: ostrel_scenario
name: classic_predator_prey
run_seed: 47
environment:
  type: grid2d
  boundary: toroidal
  size: [{side}, {side}]
  layers:
    grass: {{type: int, init: {{expr: "random_int({ripe1})"}}}}
  rules:
    - {{layer: grass, add: 1, where: "cell_value(grass, cell) < {ripe}"}}
state_machines:
  Rabbit:
    init_state: Grazing
    spawn: {{seed: {rabbits}}}
    fields:
{rabbitFields}    states:
      Grazing:
        decision: first_wins
        events:
          - name: caught
            conditions: {caught}
            actions: {dies}
          - name: starve
            conditions: [{{field: energy, operator: atMost, value: -1}}]
            actions: {dies}
          - name: breed
            conditions: {rabbitBreeds}
            actions:
              - {{type: update, field: energy, operator: subtract, value: 3}}
              - {{type: new_entity, entity: Rabbit, fields: {{energy: {{expr: "3"}}}}}}
          - name: graze
            actions:
              - {step}
              - {{type: update, field: energy, operator: set, expr: "energy - 1 + 3 * (cell_value(grass, pos) >= {ripe})"}}
              - {{type: update, field: env.grass, at: pos, operator: set, value: 0}}
      Dead:
        terminal: true
  Fox:
    init_state: Hunting
    spawn: {{seed: {foxes}}}
    fields:
{foxFields}    states:
      Hunting:
        decision: first_wins
        events:
          - name: starve
            conditions: [{{field: energy, operator: atMost, value: -1}}]
            actions: {dies}
          - name: breed
            conditions: {foxBreeds}
            actions:
              - {{type: update, field: energy, operator: subtract, value: 5}}
              - {{type: new_entity, entity: Fox, fields: {{energy: {{expr: "5"}}}}}}
          - name: hunt
            actions:
              - {step}
              - {{type: update, field: energy, operator: set, expr: "energy - 1 + {foxGain} * min(num_occupants(Rabbit, pos), 1)"}}
      Dead:
        terminal: true
)y",
                       fmt::arg("side", side), fmt::arg("ripe", kRipe), fmt::arg("ripe1", kRipe + 1),
                       fmt::arg("rabbits", Rabbits(side)), fmt::arg("foxes", Foxes(side)),
                       fmt::arg("rabbitFields", machineFields(6)), fmt::arg("foxFields", machineFields(10)),
                       fmt::arg("caught", both("num_occupants(Fox, pos) >= 1", "random() < 0.5")),
                       fmt::arg("rabbitBreeds", both("energy >= 6", "random() < 0.1")),
                       fmt::arg("foxBreeds", both("energy >= 10", "random() < 0.05")), fmt::arg("dies", dies),
                       fmt::arg("step", step), fmt::arg("foxGain", kFoxGain));
  return s;
}

// Plays the scenario's rules directly. Agents are named by their index in agents_; occupants_ and
// alive_ are running counts that Add, Die and Move keep up to date, so a step need not search for
// who shares a cell.
class PredatorPreyTwin : public Twin {
 public:
  PredatorPreyTwin(int64_t side, uint64_t seed) : side_(side), draws_(seed), grass_(side * side) {
    for (auto& g : grass_) g = static_cast<int8_t>(draws_.Below(kRipe + 1));
    for (auto& o : occupants_) o.assign(static_cast<size_t>(side * side), 0);
    for (int64_t i = 0; i < Rabbits(side); ++i) Add(kRabbit, draws_.Below(6), draws_.Below(side * side));
    for (int64_t i = 0; i < Foxes(side); ++i) Add(kFox, draws_.Below(10), draws_.Below(side * side));
    for (size_t a = 0; a < agents_.size(); ++a) order_.push_back(static_cast<int32_t>(a));
  }

  void Run(int64_t turns) override {
    for (int64_t t = 0; t < turns; ++t) {
      // The dead leave the order but keep their place in agents_, because removing records would
      // shift the indices that order_ holds.
      std::erase_if(order_, [this](int32_t a) { return agents_[static_cast<size_t>(a)].dead; });
      draws_.Shuffle(order_);
      // Marks where this turn's young begin. They join order_ after the loop, so they first step
      // next turn and the list does not grow while it is being walked.
      const size_t before = agents_.size();
      for (const int32_t a : order_) Step(static_cast<size_t>(a));
      for (size_t a = before; a < agents_.size(); ++a) order_.push_back(static_cast<int32_t>(a));
      // Growth comes after the agents, so a cell grazed in turn 1 ends that turn at 1, reaches 5
      // at the end of turn 5 and can feed a rabbit again in turn 6.
      for (auto& g : grass_) g = static_cast<int8_t>(g < kRipe ? g + 1 : g);
    }
  }
  double Outcome() const override {
    if (alive_[kFox] == 0) return 0;
    return static_cast<double>(alive_[kRabbit]) / static_cast<double>(side_ * side_);
  }
  int64_t Steps() const override { return steps_; }

 private:
  static constexpr int kRabbit = 0, kFox = 1;
  struct Agent {
    int8_t kind;
    bool dead;
    int32_t cell;
    int64_t energy;
  };

  // push_back may move the whole vector, so a reference to an agent held from before this call
  // must not be used after it.
  void Add(int kind, int64_t energy, int64_t cell) {
    agents_.push_back({static_cast<int8_t>(kind), false, static_cast<int32_t>(cell), energy});
    ++occupants_[static_cast<size_t>(kind)][static_cast<size_t>(cell)];
    ++alive_[static_cast<size_t>(kind)];
  }
  void Die(Agent& a) {
    a.dead = true;
    --occupants_[static_cast<size_t>(a.kind)][static_cast<size_t>(a.cell)];
    --alive_[static_cast<size_t>(a.kind)];
  }
  // Wraps at the edges: on a side of 40, north from cell 0 gives row 39 and cell 39 * 40 = 1560.
  // The old cell's count must go down before a.cell is overwritten.
  void Move(Agent& a) {
    const int64_t d = draws_.Below(4);  // north, east, south, west
    int64_t r = a.cell / side_, c = a.cell % side_;
    r = (r + (d == 2) - (d == 0) + side_) % side_;
    c = (c + (d == 1) - (d == 3) + side_) % side_;
    --occupants_[static_cast<size_t>(a.kind)][static_cast<size_t>(a.cell)];
    a.cell = static_cast<int32_t>(r * side_ + c);
    ++occupants_[static_cast<size_t>(a.kind)][static_cast<size_t>(a.cell)];
  }
  // The tests run in the scenario's event order, and each return ends the turn for this animal, as
  // first_wins does.
  void Step(size_t i) {
    ++steps_;
    Agent& a = agents_[i];
    if (a.kind == kRabbit) {
      if (occupants_[kFox][static_cast<size_t>(a.cell)] >= 1 && draws_.Uniform() < 0.5) return Die(a);
      if (a.energy <= -1) return Die(a);
      if (a.energy >= 6 && draws_.Uniform() < 0.1) {
        // The parent pays before Add, because a may no longer refer to it afterwards. Breeding
        // takes the whole turn: 6 energy becomes 3 for the parent and 3 for the young, with no
        // step.
        a.energy -= 3;
        return Add(kRabbit, 3, a.cell);
      }
      Move(a);
      // Read after the move, so this is the grass of the new cell. The rabbit nets 2 on ripe grass
      // and loses 1 otherwise, and the cell is bared either way.
      int8_t& g = grass_[static_cast<size_t>(a.cell)];
      a.energy += -1 + 3 * (g >= kRipe);
      g = 0;
      return;
    }
    if (a.energy <= -1) return Die(a);
    if (a.energy >= 10 && draws_.Uniform() < 0.05) {
      a.energy -= 5;
      return Add(kFox, 5, a.cell);
    }
    Move(a);
    // One rabbit or many give the same 10. The fox kills nothing here: rabbits are caught in their
    // own step, with the 0.5 draw.
    a.energy += -1 + kFoxGain * (occupants_[kRabbit][static_cast<size_t>(a.cell)] >= 1);
  }

  int64_t side_;
  Draws draws_;
  std::vector<int8_t> grass_;
  std::array<std::vector<int32_t>, 2> occupants_;
  std::vector<Agent> agents_;
  std::vector<int32_t> order_;
  std::array<int64_t, 2> alive_{};
  int64_t steps_ = 0;
};

// Hunting and Grazing are the living states of the scenario, so these names must follow any change
// in Build. On a side of 40, 400 living rabbits give 0.25.
double EngineRabbitDensity(const runtime::Experiment& run, int64_t side) {
  const auto living = [&run](const char* machine, const char* state) { return InState(run, machine, state); };
  if (living("Fox", "Hunting") == 0) return 0;
  return static_cast<double>(living("Rabbit", "Grazing")) / static_cast<double>(side * side);
}

}  // namespace

// The builders ignore the seed, as the scenario leaves its starting draws to the engine; the twin
// draws everything from it.
Model PredatorPrey() {
  return Model{
      .Name = "predator_prey",
      .Outcome = "the density of rabbits while foxes persist",
      .SmallSize = 40,
      .BenchSize = 400,
      .SmallTurns = 60,
      .BenchTurns = 20,
      .Formulations =
          {
              {"float_energy", "float energy fields; every pair of conditions as two conditions",
               [](int64_t side, uint64_t) { return Build(Way::kFloatEnergy, side); }},
              {"int_one_expression", "int energy fields; each pair of conditions as one expression with and()",
               [](int64_t side, uint64_t) { return Build(Way::kIntOneExpression, side); }},
              {"coordinates", "int energy; each step to a cell by row_of, col_of and located_at from a drawn field",
               [](int64_t side, uint64_t) { return Build(Way::kCoordinates, side); }},
          },
      .EngineOutcome = EngineRabbitDensity,
      .MakeTwin = [](int64_t side, uint64_t seed) { return std::make_unique<PredatorPreyTwin>(side, seed); },
      .Low = 0.05,
      .High = 0.6,
      .Within = 0.08,
  };
}

}  // namespace ot::classic
