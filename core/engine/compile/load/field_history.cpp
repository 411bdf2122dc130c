// History rings: K trailing copies of a field that the runtime rotates before each stepped
// turn, so that a condition can read the value the field held k turns ago.
#include "base/errors/error_list.h"
#include "base/printfmt/printfmt.h"
#include "core/engine/compile/load/field.h"
#include "core/engine/compile/load/rules.h"
#include "core/engine/model/provenance/config_path.h"

namespace ot::load {
namespace {

bool RecordableInRing(model::ValueTypeEnum type) {
  switch (type) {
    case model::ValueTypeEnum::kInt:
    case model::ValueTypeEnum::kFloat:
    case model::ValueTypeEnum::kDimension:
      return true;
    case model::ValueTypeEnum::kAbsent:
      return false;
  }
  return false;
}

// The violation that keeps a field from getting its ring of depth `depth`; none when it may.
Status RingProblem(const model::StateMachine& machine, const model::Field& field, int64_t depth) {
  const auto path = provenance::ConfigPath::Machine(machine.Name).Field(field.Name, field.Name);
  if (depth < 1 || depth > kMaxHistoryDepth) {
    return issue::Violation{ruleHistoryDepth, path, {machine.Name, field.Name, depth, kMaxHistoryDepth}}.AsError();
  }
  // A passive machine is never stepped, so its rings would never rotate.
  if (machine.Passive) return issue::Violation{ruleHistoryPassive, path, {machine.Name, field.Name, depth}}.AsError();
  if (!RecordableInRing(field.ValueType)) {
    return issue::Violation{
        ruleHistoryValueType, path, {machine.Name, field.Name, depth, static_cast<int>(field.ValueType)}}
        .AsError();
  }
  return {};
}

}  // namespace

Status ExpandHistories(model::StateMachine& machine) {
  ErrorList errors;
  // Only the fields present now may declare history; ring fields appended below never do.
  const size_t declared = machine.Fields.size();
  for (size_t i = 0; i < declared; ++i) {
    if (machine.Fields[i].History == 0) continue;
    const model::Field source = machine.Fields[i];  // a copy: appending moves the list
    if (Status problem = RingProblem(machine, source, source.History); !problem.ok()) {
      errors.Add(std::move(problem));
      continue;
    }
    const auto base = static_cast<model::FieldIdx>(machine.Fields.size());
    for (int64_t k = 0; k < source.History; ++k) {
      machine.Fields.push_back(model::Field{.Name = printfmt::Sprintf("%s@h%d", source.Name, k),
                                            .ValueType = source.ValueType,
                                            .InitInt = source.InitInt,
                                            .InitFloat = source.InitFloat,
                                            .InitDim = source.InitDim});
    }
    machine.Histories.push_back(model::HistorySpec{.SrcIdx = static_cast<model::FieldIdx>(i),
                                                   .BaseIdx = base,
                                                   .K = source.History,
                                                   .ValueType = source.ValueType});
  }
  // The ring position every ring of an entity shares; the runtime advances it each turn.
  if (!machine.Histories.empty()) {
    machine.Fields.push_back(
        model::Field{.Name = "HistoryHead", .ValueType = model::ValueTypeEnum::kInt, .IsSystem = true});
  }
  return errors.Join();
}

}  // namespace ot::load
