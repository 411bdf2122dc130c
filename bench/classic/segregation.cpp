// Segregation: two kinds of agents on a toroidal grid, 80% full; an agent with more unlike than
// alike agents within two cells (the 24 cells of the 5x5 square around it) moves to a random
// cell when that cell is empty. The figure is the share of alike neighbours, averaged over the
// agents that have neighbours: about one half at the start, rising as the kinds sort.
#include <fmt/format.h>

#include <array>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/classic/classic.h"
#include "bench/classic/draws.h"
#include "bench/classic/engine.h"

namespace ot::classic {

namespace {

constexpr int kRadius = 2;
// The index is the kind's number in the grids, and the name is both the machine's and the CSV
// file's. Build also writes Red and Blue out in full in its test for an empty cell, so a new name
// must go there too.
const std::array<const char*, 2> kKinds = {"Red", "Blue"};

// Two fifths of the cells for each kind: 360 each of 900 on a side of 30. Multiplying first
// matters, as 2 / 5 alone is 0 in integers.
int64_t PerKind(int64_t side) { return side * side * 2 / 5; }

// The offsets of the 5x5 square around a cell, the cell itself left out.
std::vector<std::pair<int, int>> Offsets() {
  std::vector<std::pair<int, int>> out;
  for (int dr = -kRadius; dr <= kRadius; ++dr) {
    for (int dc = -kRadius; dc <= kRadius; ++dc) {
      if (dr != 0 || dc != 0) out.emplace_back(dr, dc);
    }
  }
  return out;
}

// The cell at an offset, written as a chain of one-cell steps: diagonals first (5 north-east,
// 6 south-east, 7 south-west, 8 north-west), then straight (1 north, 2 east, 3 south, 4 west).
std::string Chain(int dr, int dc) {
  // Each pass wraps the text in one more step, so the first step is innermost. The offset (-2, 1)
  // takes one diagonal, which leaves (-1, 0), then one step north: neighbour(neighbour(pos, 5),
  // 1).
  std::string at = "pos";
  while (dr != 0 && dc != 0) {
    const int dir = dr < 0 ? (dc > 0 ? 5 : 8) : (dc > 0 ? 6 : 7);
    at = fmt::format("neighbour({}, {})", at, dir);
    dr += dr < 0 ? 1 : -1;
    dc += dc < 0 ? 1 : -1;
  }
  for (; dr != 0; dr += dr < 0 ? 1 : -1) at = fmt::format("neighbour({}, {})", at, dr < 0 ? 1 : 3);
  for (; dc != 0; dc += dc < 0 ? 1 : -1) at = fmt::format("neighbour({}, {})", at, dc < 0 ? 4 : 2);
  return at;
}

// The cell at an offset, by coordinates (the % operator is floored, so it wraps both ways).
std::string Coordinates(int dr, int dc, int64_t side) {
  // Writes the sign and the size apart, so -2 gives row_of(pos) - 2, and 0 leaves the shift out.
  const auto shifted = [](const char* of, int d) {
    return d == 0 ? fmt::format("{}(pos)", of) : fmt::format("{}(pos) {} {}", of, d < 0 ? '-' : '+', std::abs(d));
  };
  return fmt::format("located_at(({}) % {}, ({}) % {})", shifted("row_of", dr), side, shifted("col_of", dc), side);
}

// The agents of `kind` around pos, as a sum over the square's cells written by `cell`.
template <class CellText>
std::string Around(const std::string& kind, CellText cell) {
  std::string sum;
  for (const auto& [dr, dc] : Offsets()) {
    if (!sum.empty()) sum += " + ";
    sum += fmt::format("num_occupants({}, {})", kind, cell(dr, dc));
  }
  // The brackets matter to callers that subtract one sum from another: without them just the first
  // of the 24 terms would be taken away and the rest added.
  return "(" + sum + ")";
}

// Writes one slice of the shuffled cells as row:column; on a side of 30, cell 95 is 3:5.
std::string SeedFile(const std::vector<int32_t>& cells, int64_t first, int64_t count, int64_t side) {
  std::string out = "state,pos\n";
  for (int64_t i = first; i < first + count; ++i) {
    const int32_t cell = cells[static_cast<size_t>(i)];
    out += fmt::format("Living,{}:{}\n", cell / side, cell % side);
  }
  return out;
}

enum class Way { kChains, kCoordinates, kTolerance };

Scenario Build(Way way, int64_t side, uint64_t seed) {
  // The twin makes the same call with the same seed and splits the list the same way, so both
  // start from one layout.
  const std::vector<int32_t> cells = ShuffledCells(side * side, seed);
  const int64_t n = PerKind(side);
  Scenario s;
  s.Yaml = fmt::format(R"y(type: ostrel_scenario
name: classic_segregation
run_seed: 31
environment:
  type: grid2d
  boundary: toroidal
  neighbourhood: moore
  size: [{0}, {0}]
state_machines:
)y",
                       side);
  for (int k = 0; k < 2; ++k) {
    const std::string self = kKinds[static_cast<size_t>(k)];
    const std::string other = kKinds[static_cast<size_t>(1 - k)];
    const auto chain = [](int dr, int dc) { return Chain(dr, dc); };
    const auto coords = [side](int dr, int dc) { return Coordinates(dr, dc, side); };
    std::string fields, conditions, actions;
    // Whether the cell the agent drew is empty.
    const std::string empty = fmt::format("num_occupants(Red, {0}) + num_occupants(Blue, {0}) == 0",
                                          way == Way::kCoordinates ? "target" : "located_at(tr, tc)");
    switch (way) {
      case Way::kChains:
        fields = "      counters: [{name: tr, init: 0}, {name: tc, init: 0}]\n";
        // Unlike minus alike is at least 1 just when the unlike are more; a tie, or no neighbours
        // at all, leaves the agent where it is.
        conditions = fmt::format(
            "              - expr: \"{} - {}\"\n                operator: atLeast\n"
            "                value: 1\n",
            Around(other, chain), Around(self, chain));
        break;
      case Way::kCoordinates:
        conditions = fmt::format(
            "              - expr: \"{} - {}\"\n                operator: atLeast\n"
            "                value: 1\n",
            Around(other, coords), Around(self, coords));
        break;
      case Way::kTolerance:
        fields =
            "      counters: [{name: tr, init: 0}, {name: tc, init: 0}]\n"
            "      measures: [{name: tolerance, init: 0.5}]\n";
        // Unhappy when fewer than half the neighbours are alike: some neighbour is unlike, and
        // tolerance * (alike + unlike) - alike is at least a quarter (it moves in halves).
        conditions = fmt::format(
            "              - {{expr: \"{0}\", operator: atLeast, value: 1}}\n"
            "              - expr: \"tolerance * ({0} + {1}) - {1}\"\n                operator: atLeast\n"
            "                value: 0.25\n",
            Around(other, chain), Around(self, chain));
        break;
    }
    if (way == Way::kCoordinates) {
      fields += "      locations:\n        - {name: pos, tracked: true}\n        - {name: target}\n";
      // The drawn cell is stored first because the test for emptiness names it twice and the move
      // once more; a fresh draw at each would test one cell and go to another. A taken cell turns
      // the move into one to pos, so the agent stays.
      actions = fmt::format(
          "              - {{type: update, field: target, operator: set, expr: \"located_at(random_int({0}), "
          "random_int({0}))\"}}\n"
          "              - {{type: move, to: \"if({1}, target, pos)\"}}\n",
          side, empty);
    } else {
      fields += "      locations: [{name: pos, tracked: true}]\n";
      // The same steps with the drawn cell kept as two counters, row and column, and put together
      // by located_at where it is read.
      actions = fmt::format(
          "              - {{type: update, field: tr, operator: set, expr: \"random_int({0})\"}}\n"
          "              - {{type: update, field: tc, operator: set, expr: \"random_int({0})\"}}\n"
          "              - {{type: move, to: \"if({1}, located_at(tr, tc), pos)\"}}\n",
          side, empty);
    }
    s.Yaml += fmt::format(R"y(  {0}:
    init_state: Living
    load_file: {1}.csv
    fields:
{2}    states:
      Living:
        decision: first_wins
        events:
          - name: relocate
            conditions:
{3}            actions:
{4})y",
                          self, self, fields, conditions, actions);
    // Red takes cells 0 to n - 1 of the list and Blue n to 2n - 1, so the two files share no entry
    // of it.
    s.Files.emplace_back(self + ".csv", SeedFile(cells, k * n, n, side));
  }
  return s;
}

// The share of alike neighbours, averaged over agents with any neighbour; `grid` holds -1 for
// an empty cell, else the kind.
double AlikeShare(const std::vector<int8_t>& grid, int64_t side) {
  // Serves the twin and the engine alike, so that a gap between their figures comes from the runs
  // and not from the measure.
  double sum = 0;
  int64_t agents = 0;
  for (int64_t cell = 0; cell < side * side; ++cell) {
    const int8_t kind = grid[static_cast<size_t>(cell)];
    if (kind < 0) continue;
    int alike = 0, unlike = 0;
    for (const auto& [dr, dc] : Offsets()) {
      // The C++ remainder keeps the sign of a negative number, hence the second step: row 0 less 2
      // on a side of 30 gives -2, then 28.
      const int64_t r = ((cell / side + dr) % side + side) % side;
      const int64_t c = ((cell % side + dc) % side + side) % side;
      const int8_t k = grid[static_cast<size_t>(r * side + c)];
      alike += k == kind;
      unlike += k >= 0 && k != kind;
    }
    // Leaves the agent out of both the sum and the count, which also avoids 0 / 0.
    if (alike + unlike == 0) continue;
    sum += static_cast<double>(alike) / (alike + unlike);
    ++agents;
  }
  return agents == 0 ? 0 : sum / static_cast<double>(agents);
}

// Holds each placement twice: grid_ says which kind is in a cell, cell_ says where an agent is.
// Step must update both together, or agents would see neighbours who have gone.
class SegregationTwin : public Twin {
 public:
  SegregationTwin(int64_t side, uint64_t seed) : side_(side), draws_(seed), grid_(side * side, -1) {
    const std::vector<int32_t> cells = ShuffledCells(side * side, seed);
    const int64_t n = PerKind(side);
    for (int64_t i = 0; i < 2 * n; ++i) {
      cell_.push_back(cells[static_cast<size_t>(i)]);
      kind_.push_back(static_cast<int8_t>(i < n ? 0 : 1));
      grid_[static_cast<size_t>(cell_.back())] = kind_.back();
    }
    for (const auto& [dr, dc] : Offsets()) offsets_.push_back({dr, dc});
  }

  void Run(int64_t turns) override {
    std::vector<int32_t> order(cell_.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int32_t>(i);
    for (int64_t t = 0; t < turns; ++t) {
      draws_.Shuffle(order);
      for (const int32_t a : order) Step(a);
    }
  }
  double Outcome() const override { return AlikeShare(grid_, side_); }
  int64_t Steps() const override { return steps_; }

 private:
  void Step(int32_t a) {
    ++steps_;
    const int32_t cell = cell_[static_cast<size_t>(a)];
    const int8_t kind = kind_[static_cast<size_t>(a)];
    const int64_t row = cell / side_, col = cell % side_;
    int alike = 0, unlike = 0;
    for (const auto& [dr, dc] : offsets_) {
      int64_t r = row + dr, c = col + dc;
      // One side added or taken away is enough because an offset is at most 2: row 31 becomes 1 on
      // a side of 30.
      r += r < 0 ? side_ : r >= side_ ? -side_ : 0;
      c += c < 0 ? side_ : c >= side_ ? -side_ : 0;
      const int8_t k = grid_[static_cast<size_t>(r * side_ + c)];
      alike += k == kind;
      unlike += k >= 0 && k != kind;
    }
    if (unlike <= alike) return;
    const int64_t to = draws_.Below(side_) * side_ + draws_.Below(side_);
    // One try a turn: a taken cell ends the step. The agent's own cell is still marked, so drawing
    // it ends here too.
    if (grid_[static_cast<size_t>(to)] >= 0) return;
    grid_[static_cast<size_t>(cell)] = -1;
    grid_[static_cast<size_t>(to)] = kind;
    cell_[static_cast<size_t>(a)] = static_cast<int32_t>(to);
  }

  int64_t side_;
  Draws draws_;
  std::vector<int8_t> grid_;
  std::vector<int32_t> cell_;
  std::vector<int8_t> kind_;
  std::vector<std::pair<int, int>> offsets_;
  int64_t steps_ = 0;
};

double EngineAlikeShare(const runtime::Experiment& run, int64_t) {
  // The size comes from the run's own grid, and the columns are enough because Build makes it
  // square. Without a grid the side is 0 and there are no cells to score.
  const int64_t side = run.grid == nullptr ? 0 : run.grid->Cols();
  std::vector<int8_t> grid(static_cast<size_t>(side * side), -1);
  for (int k = 0; k < 2; ++k) {
    for (const int64_t cell : Locations(run, kKinds[static_cast<size_t>(k)], "pos")) {
      // A negative location is no cell, and as an index it would fall outside the grid.
      if (cell >= 0) grid[static_cast<size_t>(cell)] = static_cast<int8_t>(k);
    }
  }
  return AlikeShare(grid, side);
}

}  // namespace

// The seed picks the starting cells in both the scenario and the twin; run_seed in the YAML is
// fixed.
Model Segregation() {
  return Model{
      .Name = "segregation",
      .Outcome = "the share of alike neighbours within two cells",
      .SmallSize = 30,
      .BenchSize = 100,
      .SmallTurns = 20,
      .BenchTurns = 10,
      .Formulations =
          {
              {"neighbour_chains", "two machines; the 24 cells around an agent as chains of neighbour steps",
               [](int64_t side, uint64_t seed) { return Build(Way::kChains, side, seed); }},
              {"coordinates", "the same cells by row_of, col_of and located_at; the target cell in a location field",
               [](int64_t side, uint64_t seed) { return Build(Way::kCoordinates, side, seed); }},
              {"float_tolerance", "neighbour chains; unhappiness as two conditions over a float tolerance field",
               [](int64_t side, uint64_t seed) { return Build(Way::kTolerance, side, seed); }},
          },
      .EngineOutcome = EngineAlikeShare,
      .MakeTwin = [](int64_t side, uint64_t seed) { return std::make_unique<SegregationTwin>(side, seed); },
      .Low = 0.65,
      .High = 1.0,
      .Within = 0.08,
  };
}

}  // namespace ot::classic
