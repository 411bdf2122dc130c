// The direct reads of the world that the run form makes (neighbour, neighbour_at, num_occupants,
// cell_value, count_neighbours, sum_neighbours, out_degree, row_of, col_of and located_at as
// operations of their own)
// against the compiled program, whose every environment call goes through the source's Env:
// random programs over the environment builtins on random worlds (bounded and toroidal grids
// with walls under both neighbourhoods, topologies laid out as a grid or not, no world at all),
// evaluated for entities standing on cells, on walls, off the world and unplaced. Every answer
// and outcome must agree.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/printfmt/printfmt.h"
#include "base/random/bounded.h"
#include "base/random/pcg.h"
#include "base/random/uniform.h"
#include "core/engine/model/spatial/location_id.h"
#include "core/engine/runtime/eval/expr_test_world.h"
#include "core/engine/runtime/eval/store_operands.h"
#include "core/engine/runtime/eval/test_cells.h"
#include "core/engine/runtime/space/test_worlds.h"

namespace ot::eval {
namespace {

using spatial::LocationID;
using testing::At;
using testing::ExprWorld;

// Which world a case runs on.
struct WorldCase {
  const char* name;
  bool grid;     // a grid (else a topology)
  bool lattice;  // a topology laid out as a grid
  spatial::Neighbourhood neighbourhood;
  spatial::Boundary boundary;
  bool world;  // false: the context has no world
};

// Random expressions over the environment builtins for one kind of world.
class ProgramGen {
 public:
  ProgramGen(uint64_t seed, const WorldCase& c) : rng_(seed, 3), case_(c) {}

  std::string Any() {
    switch (In(0, 2)) {
      case 0:
        return Int(3);
      case 1:
        return Float(3);
      default:
        return Loc(3);
    }
  }

 private:
  int64_t In(int64_t lo, int64_t hi) { return lo + ot::random::Int64n(rng_, hi - lo + 1); }
  bool Coordinates() const { return case_.grid || case_.lattice; }

  std::string Loc(int depth) {
    if (depth <= 0) return "spot";
    switch (In(0, 5)) {
      case 0:
        if (case_.grid) return printfmt::Sprintf("neighbour(%v, %v)", Loc(depth - 1), Direction(depth - 1));
        return "spot";
      case 1:
        if (Coordinates()) return printfmt::Sprintf("located_at(%v, %v)", Int(depth - 1), Int(depth - 1));
        return "spot";
      case 2:
        return printfmt::Sprintf("if(%v, %v, %v)", Cond(depth - 1), Loc(depth - 1), Loc(depth - 1));
      case 3:
        // A node's i-th link (none on a grid, none past its last link).
        if (In(0, 1) == 0) return printfmt::Sprintf("neighbour_at(%v, %v)", Loc(depth - 1), Int(depth - 1));
        return "spot";
      default:
        return case_.grid && In(0, 1) == 0 ? printfmt::Sprintf("neighbour(spot, %v)", In(0, 9)) : "spot";
    }
  }

  std::string Direction(int depth) {
    switch (In(0, 3)) {
      case 0:
        return "score";
      case 1:
        return printfmt::Sprintf("(%v % 9)", Int(depth));
      default:
        return std::to_string(In(0, 9));
    }
  }

  std::string Int(int depth) {
    if (depth <= 0) {
      return In(0, 2) == 0 ? "score" : std::to_string(In(-3, 12));
    }
    const int d = depth - 1;
    switch (In(0, 14)) {
      case 0:
        if (Coordinates()) return printfmt::Sprintf("row_of(%v)", Loc(d));
        return "score";
      case 1:
        if (Coordinates()) return printfmt::Sprintf("col_of(%v)", Loc(d));
        return "score";
      case 2:
        return printfmt::Sprintf("num_occupants(Person, %v)", Loc(d));
      case 3:
        return printfmt::Sprintf("cell_value(count, %v)", Loc(d));
      case 4:
        return printfmt::Sprintf("count_neighbours(count, %v)", Loc(d));
      case 5:
        return printfmt::Sprintf("sum_neighbours(count, %v)", Loc(d));
      case 6:
        return printfmt::Sprintf("(%v + %v)", Int(d), Int(d));
      case 7:
        return printfmt::Sprintf("(%v - %v)", Int(d), Int(d));
      case 8:
        return printfmt::Sprintf("(%v * %v)", Int(d), In(-4, 4));
      case 9:
        return printfmt::Sprintf("(%v % %v)", Int(d), In(-1, 7));  // 0 divides by zero
      case 10:
        return printfmt::Sprintf("if(%v, %v, %v)", Cond(d), Int(d), Int(d));
      case 11:
        return printfmt::Sprintf("min(%v, %v)", Int(d), Int(d));
      case 12:
        if (Coordinates()) return printfmt::Sprintf("(row_of(%v) + %v) % %v", Loc(d), In(-2, 2), In(1, 8));
        return "score";
      case 13:
        return printfmt::Sprintf("out_degree(%v)", Loc(d));
      default:
        return Int(0);
    }
  }

  std::string Float(int depth) {
    if (depth <= 0) return In(0, 1) == 0 ? "cash" : printfmt::Sprintf("%v.5", In(-2, 4));
    const int d = depth - 1;
    switch (In(0, 5)) {
      case 0:
        return printfmt::Sprintf("cell_value(food, %v)", Loc(d));
      case 1:
        return printfmt::Sprintf("sum_neighbours(food, %v)", Loc(d));
      case 2:
        return printfmt::Sprintf("(%v + %v)", Float(d), In(0, 1) == 0 ? Int(d) : Float(d));
      case 3:
        return printfmt::Sprintf("(%v * 0.5 - %v)", Float(d), Int(d));
      case 4:
        return printfmt::Sprintf("if(%v, %v, %v)", Cond(d), Float(d), Float(d));
      default:
        return Float(0);
    }
  }

  std::string Cond(int depth) {
    static constexpr const char* kOps[] = {"<", "<=", ">", ">=", "==", "!="};
    const char* op = kOps[In(0, 5)];
    switch (In(0, 2)) {
      case 0:
        return printfmt::Sprintf("%v %v %v", Int(depth), op, Int(depth));
      case 1:
        return printfmt::Sprintf("%v %v %v", Float(depth), op, Int(depth));
      default:
        return printfmt::Sprintf("%v %v 0", Float(depth), op);
    }
  }

  ot::random::Pcg rng_;
  WorldCase case_;
};

// The world of a case with random walls, layer values and persons standing on it.
struct RandomWorld {
  ExprWorld x{"flat"};
  std::vector<model::EntityHandle> persons;
  std::vector<std::string> map;

  RandomWorld(uint64_t seed, const WorldCase& c) {
    ot::random::Pcg rng(seed, 5);
    const auto in = [&](int64_t lo, int64_t hi) { return lo + ot::random::Int64n(rng, hi - lo + 1); };
    const int32_t rows = static_cast<int32_t>(in(2, 7));
    const int32_t cols = static_cast<int32_t>(in(2, 7));
    std::vector<LocationID> cells;
    if (c.grid) {
      for (int32_t r = 0; r < rows; ++r) {
        std::string line;
        for (int32_t k = 0; k < cols; ++k) line += in(0, 5) == 0 ? '#' : '.';
        map.push_back(line);
      }
      x.cfg.Environment = testing::Grid(map, c.neighbourhood, c.boundary);
      for (int32_t r = 0; r < rows; ++r) {
        for (int32_t k = 0; k < cols; ++k) cells.push_back(At(r, k));
      }
    } else {
      const int32_t nodes = c.lattice ? rows * cols : static_cast<int32_t>(in(2, 12));
      std::vector<space::testing::Edge> edges;
      for (int64_t e = in(0, 3 * nodes); e > 0; --e) {
        edges.push_back({static_cast<int32_t>(in(0, nodes - 1)), static_cast<int32_t>(in(0, nodes - 1))});
      }
      auto env = space::testing::Topology(nodes, edges, in(0, 1) == 0);
      if (c.lattice) {
        // The graph was made here and nothing else holds it yet: its nodes laid out in rows.
        auto& graph = const_cast<spatial::Graph&>(*env->Graph);
        graph.Rows = rows;
        graph.Cols = cols;
      }
      auto count = std::make_shared<spatial::Int64Cells>();
      count->Values.assign(static_cast<size_t>(nodes), 0);
      env->Layers.push_back(spatial::Layer{.Name = "count", .Float = false, .Cells = count});
      env->LayerIndex["count"] = 1;
      x.cfg.Environment = env;
      for (int32_t n = 0; n < nodes; ++n) cells.push_back(LocationID(n));
    }
    x.world = space::World::New(x.cfg.Environment, x.cfg.StateMachines, nullptr, model::UpdateMode::kAsync);
    const int64_t count = x.cfg.Environment->LayerIndex.at("count");
    const int64_t food = x.cfg.Environment->LayerIndex.at("food");
    for (const LocationID at : cells) {
      // Large counts make the sums of ints overflow now and then.
      const int64_t v = in(0, 9) == 0 ? INT64_MAX / 3 : in(-3, 4);
      x.world->Write(count, at, model::UpdateOp::kSet, testing::Int(v));
      x.world->Write(food, at, model::UpdateOp::kSet,
                     testing::Float(in(0, 3) == 0 ? 0.0 : ot::random::Float64(rng) * 6 - 2));
    }
    // Persons on cells (walls among them), off the world and unplaced; those on the world's
    // cells stand there in its occupancy.
    persons.push_back(x.me);
    for (int64_t k = in(3, 12); k > 0; --k) persons.push_back(x.AddPerson(in(-2, 9), ot::random::Float64(rng) * 4));
    for (const model::EntityHandle h : persons) {
      LocationID at = LocationID::Unplaced();
      bool stands = false;
      switch (in(0, 5)) {
        case 0:
          at = c.grid ? At(static_cast<int32_t>(in(-2, -1)), static_cast<int32_t>(in(0, cols))) : LocationID(-1);
          break;
        case 1:
          at = c.grid ? At(static_cast<int32_t>(in(0, rows)), static_cast<int32_t>(cols + in(0, 2)))
                      : LocationID(static_cast<int64_t>(cells.size()) + in(0, 3));
          break;
        case 2:
          break;
        default:
          at = cells[static_cast<size_t>(in(0, static_cast<int64_t>(cells.size()) - 1))];
          stands = true;
          break;
      }
      x.View(h).SetInt(x.w.pSpot, at.Value());
      x.View(h).SetInt(x.w.pScore, in(-2, 9));
      if (stands) x.world->Move(0, LocationID::Unplaced(), at);
    }
  }
};

// The rows of a drawn map, joined by "/".
std::string MapText(const std::vector<std::string>& map) {
  std::string out;
  for (const std::string& row : map) out += (out.empty() ? "" : "/") + row;
  return out;
}

// Same outcome, and on success the same value, member for member.
void ExpectSame(const calc::Answer& direct, const calc::Answer& general, const std::string& what) {
  ASSERT_EQ(direct.Outcome, general.Outcome) << what;
  if (general.Outcome != calc::Outcome::kOK) return;
  ASSERT_EQ(direct.Value.Float, general.Value.Float) << what;
  if (general.Value.Float) {
    ASSERT_EQ(std::bit_cast<uint64_t>(direct.Value.F), std::bit_cast<uint64_t>(general.Value.F)) << what;
  } else {
    ASSERT_EQ(direct.Value.I, general.Value.I) << what;
  }
}

class DirectReads : public ::testing::TestWithParam<WorldCase> {};

TEST_P(DirectReads, AnswerAsTheCallsThroughTheSource) {
  const WorldCase& c = GetParam();
  for (uint64_t seed = 1; seed <= 40; ++seed) {
    RandomWorld rw(seed, c);
    Context ctx = rw.x.Ctx();
    if (!c.world) ctx.Space.World = nullptr;
    ProgramGen gen(seed * 7919 + 1, c);
    int compiled = 0;
    for (int p = 0; p < 60; ++p) {
      const std::string src = gen.Any();
      const calc::EventScope scope{.Machine = &rw.x.cfg.StateMachines[0], .Config = &rw.x.cfg};
      Result<model::ExprProgram> program = calc::CompileExpression(
          src, scope, calc::Want::kWantAnyKind, provenance::ConfigPath::Machine("Person").State("Idle"));
      if (!program.has_value()) continue;  // a kind the builtins refuse, or a constant that fails
      ++compiled;
      auto kept = std::make_shared<const model::ExprProgram>(std::move(*program));
      calc::KeepLowered(*kept);
      for (const model::EntityHandle h : rw.persons) {
        const store::ArchetypeView view = rw.x.View(h);
        ExpectSame(StoreAnswer(*kept, ctx, view), CompiledStoreAnswer(*kept, ctx, view),
                   printfmt::Sprintf("%v (seed %v, map %v)", src, static_cast<int64_t>(seed), MapText(rw.map)));
        if (HasFatalFailure()) return;
      }
    }
    ASSERT_GT(compiled, 0) << "seed " << seed << ": the generator made no program this world compiles";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Worlds, DirectReads,
    ::testing::Values(
        WorldCase{"bounded_von_neumann", true, false, spatial::Neighbourhood::kVonNeumann, spatial::Boundary::kBounded,
                  true},
        WorldCase{"toroidal_moore", true, false, spatial::Neighbourhood::kMoore, spatial::Boundary::kToroidal, true},
        WorldCase{"bounded_moore", true, false, spatial::Neighbourhood::kMoore, spatial::Boundary::kBounded, true},
        WorldCase{"toroidal_von_neumann", true, false, spatial::Neighbourhood::kVonNeumann,
                  spatial::Boundary::kToroidal, true},
        WorldCase{"topology", false, false, spatial::Neighbourhood::kVonNeumann, spatial::Boundary::kBounded, true},
        WorldCase{"lattice_topology", false, true, spatial::Neighbourhood::kVonNeumann, spatial::Boundary::kBounded,
                  true},
        WorldCase{"no_world", true, false, spatial::Neighbourhood::kMoore, spatial::Boundary::kToroidal, false}),
    [](const ::testing::TestParamInfo<WorldCase>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace ot::eval
