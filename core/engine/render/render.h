// Display records of compiled values: what kind of value sits in one of the six places a
// compiled machine holds one, its parts, and one line of display text.
//
//   Rendered r = Value(cfg, UpdateSlot{.Machine = &machine, .Action = path, .Value = action.Value},
//                      &source_map);
//   r.Text;              // "~ normal(10, 2.5)", "count over friends", or what the author wrote
//   Scalar(1234567.5);   // "1.2345675e+06"
//
// The display text is the author's own wherever the source map records authored text for the
// value's path, and the family's text otherwise. Everything here is pure: it reads the compiled
// config (read-only after compilation) and returns fresh values, which own all they hold, so any
// number of calls may run at once and a result outlives the config it came from.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/engine/model/config.h"
#include "core/engine/model/provenance/config_path.h"
#include "core/engine/model/provenance/source_map.h"

namespace ot::render {

// Where a value sits. Each case names the machine it belongs to (may be null: names then come
// out empty), the path of the element holding the value and the value itself.
struct UpdateSlot {
  const model::StateMachine* Machine = nullptr;
  const model::MessageSchema* Message = nullptr;  // schema of the handled message; null for none
  provenance::ConfigPath Action{};
  model::UpdateValue Value{};
};
struct ConditionSlot {
  const model::StateMachine* Machine = nullptr;
  const model::MessageSchema* Message = nullptr;
  provenance::ConfigPath Condition{};
  model::ConditionOperand Operand{};
};
struct WhereSlot {
  const model::StateMachine* Member = nullptr;  // the aggregated machine
  provenance::ConfigPath Aggregate{};           // the action or condition holding the aggregate
  int Index = 0;                                // position of the predicate
  model::WhereOperand Operand{};
};
struct PayloadSlot {
  const model::StateMachine* Machine = nullptr;
  provenance::ConfigPath Action{};  // the emitting action
  std::string Key{};
  model::PayloadCell Cell{};
};
struct SpawnSlot {
  const model::StateMachine* Parent = nullptr;
  provenance::ConfigPath Action{};  // the new_entity action
  std::string Field{};              // the child's field
  model::SpawnValue Value{};
};
struct DwellSlot {
  const model::StateMachine* Machine = nullptr;
  provenance::ConfigPath Owner{};  // the state
  std::string Param{};
  std::optional<model::DwellParam> Value{};  // absent: no value
};
using Slot = std::variant<UpdateSlot, ConditionSlot, WhereSlot, PayloadSlot, SpawnSlot, DwellSlot>;

// Parameters of a random draw; a parameter the kind does not use is absent.
struct Distribution {
  std::string Dist{};
  std::optional<double> Mean{}, Std{}, Min{}, Max{}, Rate{};
  bool operator==(const Distribution&) const = default;
};

struct Predicate;

// The display record of one value. Empty members are left out of its JSON form (Value and
// Fallback only when absent); Text never goes into it.
struct Rendered {
  std::string Source{};       // the value family: "expr", "literal", "field", "aggregate", ...
  model::PlainValue Value{};  // a literal's decoded value; monostate when absent
  std::optional<render::Distribution> Distribution{};
  std::string Key{};                           // payload key
  std::optional<int64_t> Slot{};               // payload slot index, present for every payload read
  std::string Dim{};                           // kind of a payload value
  std::string Field{};                         // field, age, lag and sender reads
  std::map<std::string, int64_t> PerSender{};  // sender machine to the field read of it
  int64_t Lag = 0;
  std::string Family{};  // bracket reads
  std::string Index{};
  std::string Path{};  // source text of a path read
  std::string Raw{};   // source text of an expression, or the authored text
  std::string Kind{};  // result kind of an expression
  std::vector<std::string> Ops{};
  model::PlainValue Fallback{};  // monostate when absent
  std::string Op{};              // aggregate operation
  std::vector<std::string> Over{};
  std::string Collection{};
  std::string Member{};
  std::string ChildField{};
#if defined(__clang__)
  std::vector<Predicate> Where;  // clang cannot default-initialise it here: Predicate is incomplete
#else
  std::vector<Predicate> Where{};
#endif
  std::string Text{};  // the display text
  bool operator==(const Rendered&) const;
};

struct Predicate {
  Rendered Operand{};
  std::string Operator{};
  model::PlainValue Value{};
  bool operator==(const Predicate&) const = default;
};

// The display record of the value in `slot`. `source_map` (may be null) supplies the authored
// text: where it records one for the value's path, Raw and Text are that text.
Rendered Value(const model::Config& cfg, const Slot& slot, const provenance::SourceMap* source_map = nullptr);

// Display text of a plain value: empty for none, "true"/"false", integers in decimal, floats
// as their integer when they hold one exactly (2.0 reads 2, -0.0 reads 0) and otherwise in
// their shortest form (1.2345675e+06, 1e-05, NaN, +Inf), texts as they are.
std::string Scalar(const model::PlainValue& value);
std::string Scalar(double value);
std::string Scalar(float value);
std::string Scalar(int64_t value);
std::string Scalar(int value);
std::string Scalar(bool value);
std::string Scalar(std::string_view value);
std::string Scalar(const char* value);
std::string Scalar(std::monostate);

// The kind name of a payload value for a taxonomy index: -1 "numeric", -3 "dimension", an index
// of the config's taxonomy names that name, anything else empty.
std::string DimName(const model::Config& cfg, model::TaxonomyIdx idx);

// The compact JSON form of a record, keys in the documented order; floats that are not finite
// are written as their Scalar text.
std::string ToJSON(const Rendered& rendered);

}  // namespace ot::render
