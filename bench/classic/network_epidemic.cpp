// An SIR epidemic over a contact network read from CSV: a ring where each person meets the two
// nearest on either side, plus one random acquaintance each (no one above ten contacts). A
// susceptible person with at least one infected contact is infected with chance 0.1 a turn; an
// infected one recovers with chance 0.2 a turn. The infected mark their node in a layer, which
// is how their contacts see them. Five people start infected. The figure is the final size: the
// share of people ever infected.
#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "bench/classic/classic.h"
#include "bench/classic/draws.h"
#include "bench/classic/engine.h"

namespace ot::classic {

namespace {

constexpr double kInfect = 0.1;
constexpr double kRecover = 0.2;
// The cap is also the number of terms Build writes for kNeighbourAt, so a contact past it would go
// unread there.
constexpr int kMaxContacts = 10;
constexpr int kIndexCases = 5;

// One undirected graph held two ways: edges feed the scenario's CSV, contacts feed the twin. Both
// are filled by the same calls to link, so they agree.
struct Network {
  int64_t people = 0;
  std::vector<std::pair<int32_t, int32_t>> edges;  // undirected, each pair once
  std::vector<std::vector<int32_t>> contacts;
  std::vector<int32_t> indexCases;
};

// Lays the ring first, four contacts each among five or more people, so the cap cannot turn a ring
// link away. The random links that follow may be dropped.
Network MakeNetwork(int64_t people, uint64_t seed) {
  Network n{.people = people,
            .edges = {},
            .contacts = std::vector<std::vector<int32_t>>(static_cast<size_t>(people)),
            .indexCases = {}};
  std::set<std::pair<int32_t, int32_t>> seen;
  // Adds a pair unless it is a self link, a repeat, or one end is full. The key puts the smaller
  // number first, so link(7, 3) and link(3, 7) both give {3, 7}. The insert into seen comes last
  // in the test: a pair turned away by the cap is not recorded as made.
  const auto link = [&](int64_t a, int64_t b) {
    if (a == b) return;
    const std::pair<int32_t, int32_t> key{static_cast<int32_t>(std::min(a, b)), static_cast<int32_t>(std::max(a, b))};
    if (n.contacts[static_cast<size_t>(a)].size() >= kMaxContacts ||
        n.contacts[static_cast<size_t>(b)].size() >= kMaxContacts || !seen.insert(key).second) {
      return;
    }
    n.edges.push_back(key);
    n.contacts[static_cast<size_t>(a)].push_back(static_cast<int32_t>(b));
    n.contacts[static_cast<size_t>(b)].push_back(static_cast<int32_t>(a));
  };
  for (int64_t i = 0; i < people; ++i) {
    link(i, (i + 1) % people);
    link(i, (i + 2) % people);
  }
  Draws draws(seed);
  for (int64_t i = 0; i < people; ++i) link(i, draws.Below(people));
  // Spreads the cases evenly round the ring: 2000 people give 0, 400, 800, 1200 and 1600. With one
  // to four people numbers repeat, and the readers just set the same mark twice.
  for (int k = 0; k < kIndexCases; ++k) n.indexCases.push_back(static_cast<int32_t>(people * k / kIndexCases));
  return n;
}

// The network of a size and seed, made once: like the compiled topology on the engine's side, it
// is data the twin reads, not state it builds.
std::shared_ptr<const Network> SharedNetwork(int64_t people, uint64_t seed) {
  static std::mutex mu;
  static std::map<std::pair<int64_t, uint64_t>, std::shared_ptr<const Network>> made;
  // Held through the build too, so two callers after the same network cannot both make it.
  const std::lock_guard lock(mu);
  // A new key gets a null pointer, which the next line takes as not yet made. The map keeps its
  // own reference, so a network lives on after its callers let go.
  auto& n = made[{people, seed}];
  if (n == nullptr) n = std::make_shared<const Network>(MakeNetwork(people, seed));
  return n;
}

enum class Way { kSumOneExpression, kSumConditionsRows, kNeighbourAt };

Scenario Build(Way way, int64_t people, uint64_t seed) {
  // The reference outlasts the temporary pointer because SharedNetwork's map still owns the
  // network.
  const Network& n = *SharedNetwork(people, seed);
  const bool grid = way == Way::kNeighbourAt;
  // Names a node the same way in all three CSV files, so edges and positions find their node.
  // Person 17 is 0:17 on the grid, which is one row with a column per person, and p17 by
  // coordinates.
  const auto id = [grid](int64_t i) { return grid ? fmt::format("0:{}", i) : fmt::format("p{}", i); };
  std::vector<bool> index(static_cast<size_t>(people), false);
  for (const int32_t i : n.indexCases) index[static_cast<size_t>(i)] = true;

  Scenario s;
  std::string nodes = grid ? "id,sick\n" : "id,x,y,sick\n";
  std::string persons = "state,pos\n";
  for (int64_t i = 0; i < people; ++i) {
    // One flag sets both the node's mark and the person's state. If they disagreed, an index case
    // would start infected but unseen by its contacts.
    const bool sick = index[static_cast<size_t>(i)];
    nodes +=
        grid ? fmt::format("{},{}\n", id(i), sick ? "1" : "") : fmt::format("{},{},0,{}\n", id(i), i, sick ? "1" : "");
    persons += fmt::format("{},{}\n", sick ? "Infected" : "Susceptible", id(i));
  }
  std::string edges = "from,to\n";
  for (const auto& [a, b] : n.edges) edges += fmt::format("{},{}\n", id(a), id(b));
  s.Files = {{"nodes.csv", nodes}, {"edges.csv", edges}, {"people.csv", persons}};

  std::string infect, recover;
  // Passed to fmt as an argument, not as a format string, so its braces stay single. The mark and
  // the state change in one event to keep the layer true to the states.
  const std::string catchIt =
      "[{type: update, field: env.sick, at: pos, operator: set, value: 1}, "
      "{type: transition, state: Infected}]";
  const std::string getWell =
      "[{type: update, field: env.sick, at: pos, operator: set, value: 0}, "
      "{type: transition, state: Recovered}, {type: passivate}]";
  switch (way) {
    case Way::kSumOneExpression:
      infect = fmt::format(
          "        decision: first_wins\n        events:\n          - name: infect\n"
          "            conditions: [{{expr: \"and(sum_neighbours(sick, pos) >= 1, random() < {})\", operator: atLeast, "
          "value: 1}}]\n            actions: {}\n",
          kInfect, catchIt);
      recover = fmt::format(
          "        decision: first_wins\n        events:\n          - name: recover\n"
          "            conditions: [{{expr: \"random() < {}\", operator: is, value: 1}}]\n            actions: {}\n",
          kRecover, getWell);
      break;
    case Way::kSumConditionsRows:
    case Way::kNeighbourAt: {
      std::string contactsSick = "sum_neighbours(sick, pos)";
      if (way == Way::kNeighbourAt) {
        contactsSick.clear();
        // Writes ten guarded terms joined by plus signs. With four contacts, terms 0 to 3 give the
        // neighbours' marks and the guard gives 0 for the other six.
        for (int i = 0; i < kMaxContacts; ++i) {
          if (!contactsSick.empty()) contactsSick += " + ";
          contactsSick += fmt::format("if(out_degree(pos) > {0}, cell_value(sick, neighbour_at(pos, {0})), 0)", i);
        }
      }
      infect = fmt::format(
          "        decision: first_wins\n        events:\n          - name: infect\n"
          "            conditions:\n              - {{expr: \"{}\", operator: atLeast, value: 1}}\n"
          "              - {{expr: \"random()\", operator: atMost, value: {}}}\n            actions: {}\n",
          contactsSick, kInfect, catchIt);
      // The row is 0.8 and 0.2: the chance that nothing happens, then the chance of the one event.
      recover = fmt::format(
          "        events:\n          - {{name: recover, actions: {}}}\n        probabilities: [[{}, {}]]\n", getWell,
          1 - kRecover, kRecover);
      break;
    }
  }
  const std::string nodesBlock = grid ? fmt::format("{{layout: grid, size: [1, {}], file: nodes.csv}}", people)
                                      : "{layout: coordinates, file: nodes.csv}";
  s.Yaml = fmt::format(R"y(type: ostrel_scenario
name: classic_network_epidemic
run_seed: 43
environment:
  type: topology
  nodes: {0}
  edges: {{file: edges.csv}}
  layers:
    sick: {{type: int, init: 0}}
state_machines:
  Person:
    init_state: Susceptible
    load_file: people.csv
    fields:
      locations: [{{name: pos, tracked: true}}]
    states:
      Susceptible:
{1}      Infected:
{2}      Recovered:
        terminal: true
)y",
                       nodesBlock, infect, recover);
  return s;
}

// The same epidemic in plain C++, for comparison with the engine. States change in place, so a
// person infected early in a turn can infect contacts that step later in it.
class EpidemicTwin : public Twin {
 public:
  // The network came from seed, so the run draws from seed + 1 and does not replay the numbers
  // that chose the acquaintances.
  EpidemicTwin(int64_t people, uint64_t seed)
      : net_(SharedNetwork(people, seed)), draws_(seed + 1), state_(static_cast<size_t>(people), 0) {
    for (const int32_t i : net_->indexCases) state_[static_cast<size_t>(i)] = 1;
    for (int64_t i = 0; i < people; ++i) order_.push_back(static_cast<int32_t>(i));
  }
  void Run(int64_t turns) override {
    for (int64_t t = 0; t < turns; ++t) {
      // The recovered leave the step list, as a passive entity does.
      std::erase_if(order_, [this](int32_t p) { return state_[static_cast<size_t>(p)] == 2; });
      draws_.Shuffle(order_);
      for (const int32_t p : order_) {
        ++steps_;
        uint8_t& s = state_[static_cast<size_t>(p)];
        if (s == 0) {
          const auto& near = net_->contacts[static_cast<size_t>(p)];
          const bool exposed =
              std::any_of(near.begin(), near.end(), [this](int32_t c) { return state_[static_cast<size_t>(c)] == 1; });
          // The draw is made only for the exposed. A person infected here cannot recover in the
          // same visit, since recovery is the other branch.
          if (exposed && draws_.Uniform() < kInfect) s = 1;
        } else if (s == 1 && draws_.Uniform() < kRecover) {
          s = 2;
        }
      }
    }
  }
  double Outcome() const override {
    // No one returns to state 0, so any other state means infected at some time.
    const auto ever = std::count_if(state_.begin(), state_.end(), [](uint8_t s) { return s != 0; });
    return static_cast<double>(ever) / static_cast<double>(state_.size());
  }
  int64_t Steps() const override { return steps_; }

 private:
  std::shared_ptr<const Network> net_;
  Draws draws_;
  std::vector<uint8_t> state_;  // 0 susceptible, 1 infected, 2 recovered
  std::vector<int32_t> order_;
  int64_t steps_ = 0;
};

double EngineFinalSize(const runtime::Experiment& run, int64_t people) {
  // Once infected, a person stays in one of these two states, so the sum matches the twin's count:
  // 300 infected and 1200 recovered of 2000 give 0.75.
  const int64_t ever = InState(run, "Person", "Infected") + InState(run, "Person", "Recovered");
  return people == 0 ? 0 : static_cast<double>(ever) / static_cast<double>(people);
}

}  // namespace

Model NetworkEpidemic() {
  const auto build = [](Way way) { return [way](int64_t people, uint64_t seed) { return Build(way, people, seed); }; };
  return Model{
      .Name = "network_epidemic",
      .Outcome = "the final size of the epidemic",
      .SmallSize = 2000,
      .BenchSize = 100000,
      .SmallTurns = 120,
      .BenchTurns = 20,
      .Formulations =
          {
              {"sum_one_expression", "nodes by coordinates; sum_neighbours and the draw in one condition",
               build(Way::kSumOneExpression)},
              {"sum_conditions_rows", "two conditions for infection, a probability row for recovery",
               build(Way::kSumConditionsRows)},
              {"neighbour_at", "nodes laid out as a grid; each contact read by neighbour_at up to out_degree",
               build(Way::kNeighbourAt)},
          },
      .EngineOutcome = EngineFinalSize,
      .MakeTwin = [](int64_t people, uint64_t seed) { return std::make_unique<EpidemicTwin>(people, seed); },
      .Low = 0.5,
      .High = 0.95,
      .Within = 0.1,
  };
}

}  // namespace ot::classic
