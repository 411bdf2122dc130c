// Initial values of fields: the forms they are written in, and the expression initialisers of
// counters, measures and location fields, compiled once every machine, reference and path is
// known.

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/errors/error_list.h"
#include "base/printfmt/printfmt.h"
#include "core/engine/calc/compile.h"
#include "core/engine/calc/opcode.h"
#include "core/engine/compile/load/authored_value.h"
#include "core/engine/compile/load/constant_location.h"
#include "core/engine/compile/load/passes.h"
#include "core/engine/compile/load/plain_values.h"
#include "core/engine/compile/load/rules.h"
#include "core/engine/model/authoring/machine.h"
#include "core/engine/model/config.h"

namespace ot::load {
namespace {

using authoring::InitExpression;
using provenance::ConfigPath;

constexpr const char* kComputedDetail =
    "must be a value or { expr: \"<expression>\" }; to draw one, call random() or random_int(n) in the expression, "
    "such as { expr: \"random() * 81\" }";
constexpr const char* kLiteralDetail =
    "takes a literal value; only a counter, a measure or a location has a computed init";
constexpr const char* kLocationDetail =
    "must be { expr: \"<location expression>\" }, such as { expr: \"located_at(2, 3)\" } or { expr: \"marker(nest)\" "
    "}; "
    "without one the entity starts unplaced";

Error InitViolation(std::string_view machine, std::string_view field, std::string detail) {
  return issue::Violation{
      ruleFieldInit, ConfigPath::Machine(machine).Field(field, field), {machine, field, std::move(detail)}}
      .AsError();
}

bool IsMappingValue(const authoring::RawValue& init) { return IsMapping(RawToJSON(init)); }

// Whether the authored scalar is written as a decimal integer (an optional sign and digits),
// so that a float read from it is an integer beyond the signed 64-bit range.
bool WrittenAsInteger(const authoring::RawValue& init) {
  if (init.node == nullptr) return false;
  std::string_view text = init.node->value;
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) text.remove_prefix(1);
  return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// Why a literal init gives a counter or measure no starting value, or nothing when it does:
// a value of another kind (a text, a quoted number, a yes/no, a list), a fraction on a counter,
// or an integer beyond the counter's range (which would read as the nearest float).
std::optional<std::string> NumericInitProblem(const authoring::RawValue& init, bool counter) {
  const model::JSONValue value = RawToJSON(init);
  if (IsNull(value) || IsMapping(value)) return std::nullopt;  // none, or a form checked apart
  if (const auto* text = std::get_if<std::string>(&value.V)) {
    return printfmt::Sprintf("%q is text, not a number", issue::Echoed(*text));
  }
  if (!IsNumber(value)) return printfmt::Sprintf("%v (%T) is not a number", ValueArg(value), ValueArg(value));
  const auto* f = std::get_if<double>(&value.V);
  if (!counter || f == nullptr || !std::isfinite(*f)) return std::nullopt;  // non-finite: CheckInitsFinite
  if (WrittenAsInteger(init) && *f >= -0x1p63 && *f < 0x1p63) {
    // Beyond int64 by so little that the float rounds back into range: it would saturate.
    return printfmt::Sprintf("%s is out of the integer range", std::string(init.node->value));
  }
  if (*f != std::trunc(*f)) {
    return printfmt::Sprintf("%v is not a whole number, but the field is a counter; round it, or declare a measure", *f);
  }
  return std::nullopt;
}

// One flag per field, held inline for machines of up to 32 fields so that most machines take
// no allocation.
class FieldFlags {
 public:
  explicit FieldFlags(size_t count) : count_(count) {
    if (count_ > kInline) heap_.assign(count_, false);
  }
  bool operator[](size_t i) const { return count_ > kInline ? heap_[i] : inline_[i]; }
  void Set(size_t i) {
    if (count_ > kInline) {
      heap_[i] = true;
    } else {
      inline_[i] = true;
    }
  }

 private:
  static constexpr size_t kInline = 32;
  size_t count_;
  std::array<bool, kInline> inline_{};
  std::vector<bool> heap_;
};

// The init expression of field `self` compiled in the machine's scope, or its first problem: a
// float for a counter, a read of the field itself, of a computed field initialised after it, or
// through a reference.
Result<model::ExprProgram> CompileFieldInit(const std::string& text, const model::Field& field, model::FieldIdx self,
                                            const calc::EventScope& scope, const FieldFlags& computed) {
  const std::string& machine = scope.Machine->Name;
  const bool location = field.Category == "location";
  const calc::Want want = location ? calc::Want::kWantLocation : calc::Want::kWantNumber;
  OT_ASSIGN_OR_RETURN(
      model::ExprProgram program,
      calc::CompileExpression(text, scope, want, ConfigPath::Machine(machine).Field(field.Name, field.Name)));
  auto refuse = [&](std::string why) {
    return Fail(InitViolation(machine, field.Name, printfmt::Sprintf("expression %q %s", issue::Echoed(text), why)));
  };
  if (!location && field.ValueType == model::ValueTypeEnum::kInt && program.Kind == model::ExprKind::kFloat) {
    return refuse(
        "is a float, but the field is a counter; convert it with floor(), round() or ceil(), or declare a measure");
  }
  for (const model::ExprOp& op : program.Ops) {
    if (op.Code == calc::Code(calc::ExprOpCode::kPushField)) {
      if (op.Field == self) return refuse("reads its own field, which has no value yet");
      if (op.Field > self && computed[static_cast<size_t>(op.Field)]) {
        const std::string& name = scope.Machine->Fields[static_cast<size_t>(op.Field)].Name;
        return refuse(printfmt::Sprintf(
            "reads %q, which is initialised after it (counters, then measures, then locations, each as listed)", name));
      }
    } else if (op.Code == calc::Code(calc::ExprOpCode::kPushPath) ||
               op.Code == calc::Code(calc::ExprOpCode::kPushPathAge)) {
      return refuse(
          "reads through a reference, which a new entity does not have yet; set the field in an action instead");
    }
  }
  if (location) {
    if (std::optional<std::string> off = OffTheGrid(program, scope.Config)) return refuse(*off);
  }
  return program;
}

// The authored inits that may be expressions, by field name: counters, then measures, then
// locations; a later entry of a name replaces an earlier one.
std::map<std::string, const authoring::RawValue*, std::less<>> ComputableInits(const authoring::RawFields& fields) {
  std::map<std::string, const authoring::RawValue*, std::less<>> inits;
  for (const authoring::RawField& f : fields.counters) inits.insert_or_assign(f.name, &f.init);
  for (const authoring::RawField& f : fields.measures) inits.insert_or_assign(f.name, &f.init);
  for (const authoring::RawLocationField& f : fields.locations) inits.insert_or_assign(f.name, &f.init);
  return inits;
}

Status LinkMachineInits(const authoring::RawFields& fields, model::StateMachine& machine, const model::Config& cfg) {
  const auto inits = ComputableInits(fields);
  std::vector<std::pair<model::FieldIdx, std::string>> texts;
  FieldFlags computed(machine.Fields.size());
  for (size_t i = 0; i < machine.Fields.size(); ++i) {
    const model::Field& field = machine.Fields[i];
    if (field.IsSystem || field.IsFamily) continue;
    auto init = inits.find(field.Name);
    if (init == inits.end()) continue;
    std::optional<std::string> text = InitExpression(*init->second);
    if (!text) continue;
    computed.Set(i);
    texts.emplace_back(static_cast<model::FieldIdx>(i), std::move(*text));
  }
  const calc::EventScope scope{.Machine = &machine, .Config = &cfg};
  ErrorList errors;
  for (const auto& [idx, text] : texts) {
    model::Field& field = machine.Fields[static_cast<size_t>(idx)];
    Result<model::ExprProgram> program = CompileFieldInit(text, field, idx, scope, computed);
    if (!program.ok()) {
      errors.Add(program.error());
      continue;
    }
    field.InitExpr = std::make_shared<const model::ExprProgram>(std::move(*program));
    machine.InitExprFields.push_back(idx);
  }
  return errors.Join();
}

}  // namespace

Status CheckInitForms(std::string_view machine, const authoring::RawFields& fields) {
  ErrorList errors;
  auto computable = [&](const authoring::RawField& f, bool counter) {
    if (IsMappingValue(f.init) && !InitExpression(f.init)) errors.Add(InitViolation(machine, f.name, kComputedDetail));
    if (std::optional<std::string> problem = NumericInitProblem(f.init, counter)) {
      errors.Add(InitViolation(machine, f.name, std::move(*problem)));
    }
  };
  for (const authoring::RawField& f : fields.counters) computable(f, true);
  for (const authoring::RawField& f : fields.measures) computable(f, false);
  for (const authoring::RawField& f : fields.dimensions) {
    if (IsMappingValue(f.init)) errors.Add(InitViolation(machine, f.name, kLiteralDetail));
  }
  for (const authoring::RawFamilyField& f : fields.families) {
    if (IsMappingValue(f.init)) errors.Add(InitViolation(machine, f.name, kLiteralDetail));
  }
  for (const authoring::RawLocationField& f : fields.locations) {
    if (!IsNull(RawToJSON(f.init)) && !InitExpression(f.init)) {
      errors.Add(InitViolation(machine, f.name, kLocationDetail));
    }
  }
  return errors.Join();
}

Status LinkFieldInits(const RawMachines& machines, model::Config& cfg) {
  ErrorList errors;
  for (const auto& [name, raw] : machines) {
    auto compiled = cfg.StateMachineIndex.find(name);
    if (compiled == cfg.StateMachineIndex.end()) continue;
    errors.Add(LinkMachineInits(raw.fields, cfg.StateMachines[static_cast<size_t>(compiled->second)], cfg));
  }
  return errors.Join();
}

}  // namespace ot::load
