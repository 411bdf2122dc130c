#include "core/engine/runtime/actions/spawn_plan.h"

#include <optional>
#include <variant>

#include "base/random/bounded.h"
#include "core/engine/calc/geometry.h"
#include "core/engine/calc/run_program.h"

namespace ot::runtime {
namespace {

using calc::Outcome;

// The field as a DrawnLocation, when its init expression is such a draw into an int.
std::optional<DrawnLocation> DrawnLocationField(const model::StateMachine& machine, model::FieldIdx field) {
  const model::Field& def = machine.Fields[static_cast<size_t>(field)];
  if (def.InitExpr == nullptr ||
      machine.FieldMapping[static_cast<size_t>(field)].ValueType != model::ValueTypeEnum::kInt)
    return std::nullopt;
  const calc::RunProgram* run = DrawnLocationOf(*def.InitExpr);
  if (run == nullptr) return std::nullopt;
  return DrawnLocation{.field = field,
                       .rows = static_cast<int64_t>(run->Ops[0].Imm),
                       .cols = static_cast<int64_t>(run->Ops[1].Imm),
                       .tracked = def.Tracked,
                       .site = def.InitExpr.get()};
}

// What the evaluator's field initialiser makes of the location `at`: a tracked one must be a
// cell of the world that an entity can stand on. Passable alone settles the common case.
Outcome PlacementOutcome(spatial::LocationID at, bool tracked, const space::World* world) {
  if (!tracked) return Outcome::kOK;
  if (!at.Placed()) return Outcome::kUnplaced;
  if (world == nullptr) return Outcome::kNoValue;
  if (world->Passable(at)) [[likely]]
    return Outcome::kOK;
  return world->Index(at) ? Outcome::kBlocked : Outcome::kOutOfBounds;
}

}  // namespace

const calc::RunProgram* DrawnLocationOf(const model::ExprProgram& program) {
  using calc::RunCode;
  const calc::RunProgram* run = program.Run.Get();
  if (run == nullptr || run->Source != &program || !run->Lowered || run->Ops.size() != 3) return nullptr;
  const std::vector<calc::RunOp>& ops = run->Ops;
  const bool drawn =
      ops[0].Code == RunCode::kDrawIntC && ops[1].Code == RunCode::kDrawIntC && ops[2].Code == RunCode::kLocatedAtII;
  return drawn ? run : nullptr;
}

SpawnPlan SpawnPlanOf(const model::Action& action, const model::StateMachine& spawner,
                      const model::StateMachine& target, const model::State* state, const store::Creator& creator) {
  SpawnPlan plan{};
  std::vector<model::FieldIdx> set;
  for (const model::SpawnField& sf : action.SpawnFields) {
    const auto* read = std::get_if<model::FieldRead>(&sf.Value);
    if (read == nullptr) return plan;  // an expression may draw or fail: the general creation evaluates it
    const model::ValueTypeEnum childType = target.Fields[static_cast<size_t>(sf.Field)].ValueType;
    const bool ownInt = spawner.FieldMapping[static_cast<size_t>(read->Field)].ValueType == model::ValueTypeEnum::kInt;
    plan.copies.push_back(
        SpawnCopy{.child = sf.Field,
                  .own = read->Field,
                  .childType = childType,
                  .intToInt = ownInt && read->Field != spawner.AgeIdx && childType == model::ValueTypeEnum::kInt});
    set.push_back(sf.Field);
  }
  plan.birth = creator.PlanBirth(target, state, set);
  plan.planned = !plan.birth.general;
  // Only the last init fields are drawn here: they run after the creator's, in the same order.
  std::vector<model::FieldIdx>& init = plan.birth.initFields;
  while (plan.planned && !init.empty()) {
    const std::optional<DrawnLocation> drawn = DrawnLocationField(target, init.back());
    if (!drawn) break;
    plan.drawn.insert(plan.drawn.begin(), *drawn);
    init.pop_back();
  }
  return plan;
}

void DrawLocations(const SpawnPlan& plan, const store::ArchetypeView& view, random::Pcg& rng, const space::World* world,
                   eval::Faults& faults) {
  for (const DrawnLocation& d : plan.drawn) {
    const int64_t row = random::Int64n(rng, d.rows);
    const int64_t col = random::Int64n(rng, d.cols);
    const std::optional<spatial::LocationID> at = calc::GridLocation(row, col);
    const Outcome outcome = at ? PlacementOutcome(*at, d.tracked, world) : Outcome::kOutOfBounds;
    if (outcome == Outcome::kOK) {
      view.SetInt(d.field, at->Value());  // setting an int cannot fail
    } else {
      faults.Record(view.arch->idx, eval::Surface::kFieldInit, d.site, outcome);
    }
  }
}

const SpawnPlan& SpawnPlans::add(const model::Action& action, const model::StateMachine& spawner,
                                 const model::StateMachine& target, const model::State* state, store::Creator& creator,
                                 int64_t spawnerRows) {
  creator.ReserveRows(target, spawnerRows);
  return plans_.emplace_back(&action, SpawnPlanOf(action, spawner, target, state, creator)).second;
}

model::FieldIdx SpawnPlans::findPlacedField(model::MachineIdx idx, const model::StateMachine& machine) {
  const auto at = static_cast<size_t>(idx);
  if (at >= placed_.size()) placed_.resize(at + 1, kUnknown);
  const auto [field, tracked] = machine.TrackedField();
  placed_[at] = tracked ? field : -1;
  return placed_[at];
}

}  // namespace ot::runtime
