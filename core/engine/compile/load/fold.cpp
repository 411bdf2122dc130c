// Folding of the compiled values of every event and handler: constants become typed literals,
// expressions that only read one own field become field reads, and computed dwells whose
// expressions are constant are converted again as static ones.
#include "core/engine/compile/load/fold.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/errors/error_list.h"
#include "base/printfmt/printfmt.h"
#include "core/engine/calc/constant.h"
#include "core/engine/calc/opcode.h"
#include "core/engine/compile/load/calc_points.h"
#include "core/engine/compile/load/dwell.h"
#include "core/engine/compile/load/dwell_params.h"
#include "core/engine/compile/load/passes.h"
#include "core/engine/compile/load/reference_path.h"
#include "core/engine/compile/load/rules.h"
#include "core/engine/model/authoring/machine.h"
#include "core/engine/model/config.h"
#include "core/engine/model/provenance/source_map.h"

namespace ot::load {

using model::ValueTypeEnum;
using provenance::ConfigPath;

// calc::Constant decides whether the program is constant and evaluates it; the target, not the
// constant's own type, then picks the member that is filled. With param.k at 3, "2 * param.k" is
// the int 6 and gives I = 6 for an int target and F = 6.0 for a float one.
std::optional<model::Literal> ConstantLiteral(const model::ExprProgram* program, ValueTypeEnum target) {
  const std::optional<model::ExprValue> value = calc::Constant(program);
  if (!value) return std::nullopt;
  switch (target) {
    case ValueTypeEnum::kInt:
      // The test is on the constant's type and not on its number, so a float is refused here even
      // when it is whole.
      if (value->Float) return std::nullopt;
      return model::NewLiteral({.Kind = ValueTypeEnum::kInt, .Taxonomy = -1, .I = value->I});
    case ValueTypeEnum::kFloat:
      return model::NewLiteral({.Kind = ValueTypeEnum::kFloat, .Taxonomy = -1, .F = value->AsFloat()});
    case ValueTypeEnum::kDimension:
    case ValueTypeEnum::kAbsent:
      return std::nullopt;
  }
  return std::nullopt;
}

// Matches the compiled ops and not the text. A longer program is not recognised, even if its
// result would equal the field.
std::optional<model::FieldRead> SingleFieldRead(const model::ExprProgram* program) {
  if (program == nullptr || program->Ops.size() != 1) return std::nullopt;
  const model::ExprOp& op = program->Ops.front();
  if (op.Code != calc::Code(calc::ExprOpCode::kPushField)) return std::nullopt;
  return model::FieldRead{.Field = op.Field};
}

namespace {

// Expression operands in the where predicates are the only part of an aggregate this pass
// rewrites.
bool HasExprWhere(const model::Aggregate& aggregate) {
  return std::ranges::any_of(
      aggregate.Where, [](const model::WherePredicate& p) { return std::holds_alternative<model::Expr>(p.Operand); });
}

// Whether folding may change the condition; most conditions compare a field and are passed by
// without building their config paths.
bool MayFold(const model::Condition& cond) {
  // True means that there is an expression to look at, not that it will fold. The test may be too
  // generous but must not miss anything Conditions can rewrite, because what it rejects is
  // skipped.
  if (std::holds_alternative<model::Expr>(cond.Operand)) return true;
  const auto* aggregate = std::get_if<model::AggregateFold>(&cond.Operand);
  return aggregate != nullptr && HasExprWhere(aggregate->Aggregate);
}

// A null box counts as not computed, so states and actions without a dwell can be passed in.
bool IsComputed(const model::Boxed<model::Dwell>& dwell) {
  return dwell && std::holds_alternative<model::ComputedDwell>(*dwell);
}

// Has to cover each part that Folder::Actions rewrites: the value, an aggregate's predicates,
// payload cells, spawn fields and the dwell. A part added there but not here would be skipped
// unless the action also held one of the others. Spawn fields count by being present; SpawnFields
// itself passes over those without an expression.
bool MayFold(const model::Action& action) {
  if (std::holds_alternative<model::Expr>(action.Value)) return true;
  if (const auto* aggregate = std::get_if<model::AggregateFold>(&action.Value); aggregate != nullptr) {
    if (HasExprWhere(aggregate->Aggregate)) return true;
  }
  const bool expr_cell = std::ranges::any_of(action.Cells, [](const model::PayloadCell& cell) {
    return std::holds_alternative<model::Expr>(cell) || std::holds_alternative<model::ExprOrElse>(cell);
  });
  return expr_cell || !action.SpawnFields.empty() || IsComputed(action.Dwell);
}

bool MayFold(const model::Event& event) {
  return std::ranges::any_of(event.Conditions, [](const model::Condition& c) { return MayFold(c); }) ||
         std::ranges::any_of(event.Actions, [](const model::Action& a) { return MayFold(a); });
}

// One pass over the whole config; replaced values record their authored text in `source`.
class Folder {
 public:
  // Both arguments are held by reference and must outlive the folder.
  Folder(model::Config& cfg, provenance::SourceMap& source) : cfg_(cfg), source_(source) {}

  // Only a lone field read is replaced; a constant expression in a condition stays an expression.
  // The index in the list becomes part of the config path, so conditions must still be in their
  // authored order.
  void Conditions(std::vector<model::Condition>& conditions, const ConfigPath& owner) {
    for (size_t i = 0; i < conditions.size(); ++i) {
      model::Condition& cond = conditions[i];
      if (!MayFold(cond)) continue;
      const ConfigPath at = owner.Condition(static_cast<int>(i));
      if (const auto* expr = std::get_if<model::Expr>(&cond.Operand)) {
        if (std::optional<model::FieldRead> read = SingleFieldRead(expr->Program.get())) {
          // The text is recorded first because expr points into cond.Operand: the assignment on
          // the next line destroys the Expr it refers to.
          source_.SetAuthored(at.Value(), expr->Program->Raw);
          cond.Operand = *read;
        }
      } else if (auto* aggregate = std::get_if<model::AggregateFold>(&cond.Operand)) {
        Where(aggregate->Aggregate, at);
      }
    }
  }

  // actions and raw are matched by position, and the loop ends with the shorter list. The raw
  // action is needed for its authored dwell block, from which a computed dwell is converted again.
  void Actions(std::vector<model::Action>& actions, std::span<const authoring::RawAction> raw,
               const model::StateMachine& machine, const ConfigPath& owner) {
    for (size_t i = 0; i < actions.size() && i < raw.size(); ++i) {
      model::Action& action = actions[i];
      if (!MayFold(action)) continue;
      const ConfigPath at = owner.Action(static_cast<int>(i));
      if (const auto* expr = std::get_if<model::Expr>(&action.Value)) {
        // Into, the type of the updated field, is the target, so "param.k * 2" with k = 3 is
        // stored as 6.0 in a float field. A value that merely reads one field is not replaced
        // here, unlike in conditions.
        if (std::optional<model::Literal> literal = ConstantLiteral(expr->Program.get(), action.Into)) {
          source_.SetAuthored(at.Value(), expr->Program->Raw);
          action.Value = *literal;
        }
      } else if (auto* aggregate = std::get_if<model::AggregateFold>(&action.Value)) {
        Where(aggregate->Aggregate, at);
      }
      Cells(action, at);
      // Errors are collected and the loop goes on, so one refused copy does not keep later actions
      // from folding or being reported.
      errors_.Add(SpawnFields(action, machine, at));
      if (IsComputed(action.Dwell) && raw[i].dwell) {
        errors_.Add(Dwell(action.Dwell, &*raw[i].dwell, at, printfmt::Sprintf("machine %q, set_next_wake", machine.Name)));
      }
    }
  }

  // A computed dwell whose expression parameters are constant: the constants written into a
  // copy of the authored block, which is converted again so that they meet the limits of a
  // static dwell. It stays computed while any parameter is still an expression.
  Status Dwell(model::Boxed<model::Dwell>& dwell, const authoring::RawDwell* raw, const ConfigPath& at,
               std::string_view context) {
    // An absent or static dwell, or one without an authored block, is left as it is and counts as
    // success.
    if (!dwell || raw == nullptr) return {};
    auto* computed = std::get_if<model::ComputedDwell>(&*dwell);
    if (computed == nullptr) return {};
    // Results wait here until ConvertDwell has accepted the block, so a refused dwell leaves both
    // the model and the source map untouched.
    struct Folded {
      const DwellParamSpec* Param;
      model::Literal Literal;
      std::string Text;
    };
    std::vector<Folded> folded;
    authoring::RawDwell copy = *raw;
    // The table ties each parameter to its computed slot, its raw number and its raw expression
    // through member pointers, so one loop serves all of them.
    for (const DwellParamSpec& param : kDwellParams) {
      const std::optional<model::DwellParam>& slot = computed->*param.Computed;
      // A slot may be empty or already hold a literal; only a guarded expression is a candidate.
      const auto* guarded = slot ? std::get_if<model::ExprOrElse>(&*slot) : nullptr;
      if (guarded == nullptr) continue;
      std::optional<model::Literal> literal = ConstantLiteral(guarded->Program.get(), param.Type());
      if (!literal) continue;
      if (param.Integer()) {
        // The authored block holds 32-bit parameters; a constant beyond them stays an
        // expression, which the runtime holds within range as it does any computed value.
        const int64_t v = literal->V.I;
        // Skipping before the copy is touched keeps the parameter's expression in it, so HasExprs
        // below still sees it. A constant of 3000000000, for example, leaves the dwell computed.
        if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) continue;
        copy.*param.RawInt = static_cast<int>(v);
      } else {
        copy.*param.RawFloat = literal->V.F;
      }
      (copy.*param.Expr).clear();
      // The authored text is copied now, because storing the literal in the slot further down
      // replaces the ExprOrElse that guarded points into.
      folded.push_back(Folded{&param, std::move(*literal), guarded->Program->Raw});
    }
    if (folded.empty()) return {};
    // Runs even when other expressions remain; the result is then used only for its check. With k
    // = 3, "param.k - 5" puts -2 into the copy, the conversion refuses it, and the function
    // returns before anything has been changed.
    OT_ASSIGN_OR_RETURN(model::StaticDwell fixed, ConvertDwell(at, copy, context));
    for (Folded& f : folded) {
      source_.SetAuthored(at.Dwell(f.Param->Name), std::move(f.Text));
      computed->*f.Param->Computed = std::move(f.Literal);
    }
    // HasExprs is false once the loop has cleared the last expression. This assignment has to come
    // last because computed points into the dwell being replaced. With min_expr "param.k" and
    // max_expr "energy", Min becomes the literal 3 and the dwell stays computed.
    if (!copy.HasExprs()) dwell = fixed;
    return {};
  }

  Status Join() const { return errors_.Join(); }
  // Takes the status of a Dwell call made from outside the class, as for a state's own dwell;
  // Actions adds its statuses directly.
  void Keep(Status status) { errors_.Add(status); }

 private:
  // Shared by conditions and action values, whose path is passed as at. As in Conditions, the text
  // is recorded before the operand that owns it is overwritten, and constants are not folded.
  void Where(model::Aggregate& aggregate, const ConfigPath& at) {
    for (size_t i = 0; i < aggregate.Where.size(); ++i) {
      model::WherePredicate& predicate = aggregate.Where[i];
      const auto* expr = std::get_if<model::Expr>(&predicate.Operand);
      if (expr == nullptr) continue;
      if (std::optional<model::FieldRead> read = SingleFieldRead(expr->Program.get())) {
        source_.SetAuthored(at.Where(static_cast<int>(i)).Value(), expr->Program->Raw);
        predicate.Operand = *read;
      }
    }
  }

  // Expression cells that are constant for their key's kind become literals, those that read
  // one field become field reads; the ready-made payload follows.
  void Cells(model::Action& action, const ConfigPath& at) {
    // A negative index means the action has no message, and so no schema to take key kinds from.
    if (action.MessageIdx < 0 || action.Cells.empty()) return;
    const model::MessageSchema& schema = cfg_.MessageSchemas.at(static_cast<size_t>(action.MessageIdx));
    bool replaced = false;
    // Cells and schema keys are matched by position: slot i holds the value of key i.
    for (size_t slot = 0; slot < action.Cells.size() && slot < schema.Keys.size(); ++slot) {
      model::PayloadCell& cell = action.Cells[slot];
      // A shared copy and not a pointer into the cell: the cell is overwritten below before
      // program->Raw is read, and this reference keeps the program alive until then.
      std::shared_ptr<const model::ExprProgram> program;
      if (const auto* expr = std::get_if<model::Expr>(&cell)) {
        program = expr->Program;
      } else if (const auto* guarded = std::get_if<model::ExprOrElse>(&cell)) {
        program = guarded->Program;
      }
      if (program == nullptr) continue;
      const model::PayloadKey& key = schema.Keys[slot];
      // The constant is tried first, against the key's kind. A program that neither folds to that
      // kind nor reads a single field leaves the cell as it was and records nothing.
      if (std::optional<model::Literal> literal = ConstantLiteral(program.get(), key.Kind)) {
        cell = *literal;
      } else if (std::optional<model::FieldRead> read = SingleFieldRead(program.get())) {
        cell = *read;
      } else {
        continue;
      }
      source_.SetAuthored(at.Payload(key.Name), program->Raw);
      replaced = true;
    }
    // Rebuilt only after a change; an untouched action keeps the payload it came with. For {a: 1,
    // b: param.k + 1} with k = 3 the result is {1, 4}.
    if (replaced) action.StaticPayload = StaticPayload(action.Cells);
  }

  // The payload as values when every cell is a literal or empty; empty otherwise.
  static std::vector<model::PayloadValue> StaticPayload(const std::vector<model::PayloadCell>& cells) {
    std::vector<model::PayloadValue> values;
    values.reserve(cells.size());
    for (const model::PayloadCell& cell : cells) {
      if (std::holds_alternative<std::monostate>(cell)) {
        // An empty cell still takes a place, so that the values stay lined up with the schema's
        // keys.
        values.push_back(model::PayloadValue{});
      } else if (const auto* literal = std::get_if<model::Literal>(&cell)) {
        values.push_back(literal->V);
      } else {
        // One cell that must be evaluated at run time rules out the whole payload; a partly filled
        // one is not returned.
        return {};
      }
    }
    return values;
  }

  // A spawn field computed by reading one parent field becomes a copy of it, when the copy
  // would keep its meaning; otherwise the same refusal as a `from` of that field.
  Status SpawnFields(model::Action& action, const model::StateMachine& machine, const ConfigPath& at) {
    // A negative index means there is no child machine to look fields up in.
    if (action.SpawnFields.empty() || action.EntityIdx < 0) return {};
    const model::StateMachine& child = cfg_.StateMachines.at(static_cast<size_t>(action.EntityIdx));
    ErrorList errors;
    for (model::SpawnField& spawn : action.SpawnFields) {
      const auto* expr = std::get_if<model::Expr>(&spawn.Value);
      if (expr == nullptr) continue;
      std::optional<model::FieldRead> read = SingleFieldRead(expr->Program.get());
      if (!read) continue;
      // The two indices belong to different machines: read->Field counts in the parent, which
      // evaluates the expression, and spawn.Field in the child.
      const model::Field& parent_field = machine.Fields.at(static_cast<size_t>(read->Field));
      const model::Field& child_field = child.Fields.at(static_cast<size_t>(spawn.Field));
      if (!SpawnCopyCompatible(parent_field, child_field)) {
        // The expression stays in place and the loop moves on, so the remaining fields are still
        // folded. An int parent field read into a float child field ends up here.
        errors.Add(issue::Violation{
            ruleSpawnFieldFrom, at, {child_field.Name, expr->Program->Raw, "has a different type or taxonomy"}}
                       .AsError());
        continue;
      }
      source_.SetAuthored(at.SpawnField(child_field.Name), expr->Program->Raw);
      spawn.Value = *read;
    }
    return errors.Join();
  }

  // Only looked up in, for message schemas and child machines; the folding itself goes through the
  // references handed to each method.
  model::Config& cfg_;
  provenance::SourceMap& source_;
  ErrorList errors_;
};

}  // namespace

// Walks the authored machines beside the compiled ones: machines and states are found by name,
// events are matched by position. A name without a compiled counterpart is skipped.
Status FoldValues(const RawMachines& machines, model::Config& cfg, provenance::SourceMap& source) {
  Folder folder(cfg, source);
  for (const auto& [name, raw_machine] : machines) {  // the map keeps names in ascending order
    auto mi = cfg.StateMachineIndex.find(name);
    if (mi == cfg.StateMachineIndex.end()) continue;
    model::StateMachine& machine = cfg.StateMachines[static_cast<size_t>(mi->second)];
    for (const auto& [state_name, raw_state] : raw_machine.states) {
      auto si = machine.StateIndex.find(state_name);
      if (si == machine.StateIndex.end()) continue;
      model::State& state = machine.States[static_cast<size_t>(si->second)];
      const bool dwell = IsComputed(state.Dwell) && raw_state.dwell;
      // Most states have nothing to fold, and this leaves them before any config path is built.
      if (!dwell && std::ranges::none_of(state.Events, [](const model::Event& e) { return MayFold(e); })) continue;
      const ConfigPath state_path = ConfigPath::Machine(name).State(state_name);
      if (dwell) {
        // The status is kept and not returned, so a refused dwell does not stop the state's events
        // from being folded.
        folder.Keep(folder.Dwell(state.Dwell, &*raw_state.dwell, state_path,
                                 printfmt::Sprintf("machine %q, state %q", name, state_name)));
      }
      for (size_t j = 0; j < raw_state.events.size() && j < state.Events.size(); ++j) {
        const authoring::RawEvent& raw_event = raw_state.events[j];
        model::Event& event = state.Events[j];
        if (!MayFold(event)) continue;
        const ConfigPath owner = state_path.Event(raw_event.name);
        folder.Conditions(event.Conditions, owner);
        folder.Actions(event.Actions, raw_event.actions, machine, owner);
      }
    }
  }
  // Handlers belong to messages and not to states, so the loop above does not reach them. Each
  // site brings the compiled handler, its authored form, its scope and its path, and goes through
  // the same two methods as an event.
  for (const HandlerSite& site : HandlerSites(machines, cfg)) {
    folder.Conditions(site.Handler->Conditions, site.At);
    folder.Actions(site.Handler->Actions, site.Raw->actions, *calc::Event(site.Scope).Machine, site.At);
  }
  return folder.Join();
}

}  // namespace ot::load
