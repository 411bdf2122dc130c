// One renderer per value family; Value picks them by slot and lays the author's text over.
#include <fmt/format.h>

#include "core/engine/calc/op_string.h"
#include "core/engine/model/view.h"
#include "core/engine/render/render.h"

namespace ot::render {

// Defaulted memberwise, so two records are equal only when every member agrees, and a member added
// to Rendered joins the comparison without a change here.
bool Rendered::operator==(const Rendered&) const = default;

namespace {

// Inherits from a set of lambdas and merges their call operators into one overload set for
// std::visit. A variant alternative that no lambda accepts is a compile error, so a new
// alternative has to be handled here before the code builds.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

// Gives an empty name for a null machine, a negative index or one past the end, so callers can
// pass indices on unchecked. With three fields, 2 gives the last name, while 3 and -1 give an
// empty string.
std::string FieldName(const model::StateMachine* machine, int64_t idx) {
  if (machine == nullptr || idx < 0 || static_cast<size_t>(idx) >= machine->Fields.size()) return {};
  return machine->Fields[static_cast<size_t>(idx)].Name;
}

// Age reads come through here too, with the machine's AgeIdx, and so carry the source "field". An
// index that does not resolve keeps that source with an empty name and text.
Rendered FieldRendered(const model::StateMachine* machine, int64_t idx) {
  Rendered r{.Source = "field", .Field = FieldName(machine, idx)};
  r.Text = r.Field;
  return r;
}

// The caller's family becomes Source, which lets plain expressions and those with a fallback share
// this code. A null program returns early with nothing but Source filled in.
Rendered Expression(std::string_view family, const model::StateMachine* machine, const model::ExprProgram* program) {
  Rendered r{.Source = std::string(family)};
  if (program == nullptr) return r;
  r.Raw = program->Raw;
  r.Kind = std::string(model::String(program->Kind));
  r.Ops.reserve(program->Ops.size());
  // The machine is passed along with each op, and the listing keeps the program's own op order.
  for (const model::ExprOp& op : program->Ops) r.Ops.push_back(calc::OpString(machine, op));
  r.Text = program->Raw;
  return r;
}

Rendered Literal(const model::Config& cfg, const model::Literal& literal) {
  Rendered r{.Source = "literal", .Value = model::DecodePayloadValue(cfg, literal.V)};
  r.Text = Scalar(r.Value);
  return r;
}

// The text stays that of the expression alone; the fallback is reported only through its own
// member, even when the program is null.
Rendered ExprOrElse(const model::Config& cfg, const model::StateMachine* machine, const model::ExprOrElse& value) {
  Rendered r = Expression("expr_or_else", machine, value.Program.get());
  r.Fallback = model::DecodePayloadValue(cfg, value.Fallback);
  return r;
}

// Fills the same parameters twice: into the named members for structured readers, and into an
// ordered list for the text. A uniform from 2 to 8 sets Min and Max and lists {2, 8}, so the text
// is "~ ", the kind's name and both bounds in parentheses.
Rendered Draw(const model::ValueDistribution& dist) {
  Distribution d{.Dist = std::string(model::String(dist.Kind))};
  std::vector<double> params;
  // There is no default case: a kind outside these three leaves the list empty, and its text ends
  // in "()".
  switch (dist.Kind) {
    case model::ValueDistKind::kNormal:
      d.Mean = dist.Mean;
      d.Std = dist.Std;
      params = {dist.Mean, dist.Std};
      break;
    case model::ValueDistKind::kUniform:
      d.Min = dist.Min;
      d.Max = dist.Max;
      params = {dist.Min, dist.Max};
      break;
    case model::ValueDistKind::kExponential:
      d.Rate = dist.Rate;
      params = {dist.Rate};
      break;
  }
  std::string joined;
  for (size_t i = 0; i < params.size(); ++i) {
    if (i > 0) joined += ", ";
    joined += Scalar(params[i]);
  }
  Rendered r{.Source = "draw", .Distribution = d};
  r.Text = fmt::format("~ {}({})", d.Dist, joined);
  return r;
}

// Slot and dimension are recorded whether or not the schema is known. The key is named only when
// the slot lies inside the schema's keys; with keys {amount, region}, slot 1 reads
// "payload.region", and slot 2 keeps the plain "payload".
Rendered PayloadReadRendered(const model::Config& cfg, const model::MessageSchema* schema,
                             const model::PayloadRead& read) {
  Rendered r{.Source = "payload", .Slot = read.Slot, .Dim = DimName(cfg, read.Dim), .Text = "payload"};
  if (schema != nullptr && read.Slot >= 0 && static_cast<size_t>(read.Slot) < schema->Keys.size()) {
    r.Key = schema->Keys[static_cast<size_t>(read.Slot)].Name;
    r.Text = "payload." + r.Key;
  }
  return r;
}

Rendered SenderReadRendered(const model::Config& cfg, const model::SenderRead& read) {
  Rendered r{.Source = "sender"};
  bool field_found = false;
  // Position m in read.Fields belongs to state machine m of the config, so the loop stops at the
  // shorter of the two lists.
  const size_t n = std::min(read.Fields.size(), cfg.StateMachines.size());
  for (size_t m = 0; m < n; ++m) {
    const model::FieldIdx f = read.Fields[m];
    // A negative entry means this machine has no field for the read. For {-1, 2, 0}, machine 0 is
    // skipped, PerSender holds 2 and 0 for the next two, and Field takes its name from machine 1
    // if that machine has a field 2.
    if (f < 0) continue;
    const model::StateMachine& sender = cfg.StateMachines[m];
    r.PerSender[sender.Name] = f;
    // Only the first index that resolves supplies the display name; later machines still add their
    // index to PerSender.
    if (!field_found && static_cast<size_t>(f) < sender.Fields.size()) {
      r.Field = sender.Fields[static_cast<size_t>(f)].Name;
      field_found = true;
    }
  }
  r.Text = "sender." + r.Field;
  return r;
}

// Starts with the name of the family's base field and replaces it with the family's own name when
// a family with that base index is found, so a base without a declared family still has a label.
Rendered Bracket(const model::StateMachine* machine, const model::BracketExpr& bracket) {
  Rendered r{.Source = "bracket", .Family = FieldName(machine, bracket.FamilyBaseIdx)};
  if (machine != nullptr) {
    for (const model::FieldFamily& family : machine->Families) {
      if (family.BaseIdx == bracket.FamilyBaseIdx) {
        r.Family = family.Name;
        break;
      }
    }
  }
  // The source is matched by its integer value. Source 2 with key "region" on family "stock" gives
  // "stock[payload.region]"; a value outside 1 to 3 leaves the index empty and gives "stock[]".
  switch (static_cast<int>(bracket.Source)) {
    case 1:
      r.Index = "self." + bracket.SourceKey;
      break;
    case 2:
      r.Index = "payload." + bracket.SourceKey;
      break;
    case 3:
      r.Index = "sender." + bracket.SourceKey;
      break;
    default:
      break;
  }
  r.Text = r.Family + "[" + r.Index + "]";
  return r;
}

// The pointer refers into cfg and is valid only as long as its StateMachines are unchanged. Null
// stands for an index outside the list.
const model::StateMachine* MachineAt(const model::Config& cfg, int64_t idx) {
  if (idx < 0 || static_cast<size_t>(idx) >= cfg.StateMachines.size()) return nullptr;
  return &cfg.StateMachines[static_cast<size_t>(idx)];
}

// A state predicate compares with a state index, which would mean little to a reader, so it is
// shown by name: with states {idle, busy}, a threshold of 1 becomes "busy". An index outside the
// member's states falls through to the ordinary decoding.
model::PlainValue Threshold(const model::Config& cfg, const model::StateMachine& member,
                            const model::WherePredicate& predicate) {
  if (std::holds_alternative<model::StateRead>(predicate.Operand)) {
    const int64_t i = predicate.Threshold.I;
    if (i >= 0 && static_cast<size_t>(i) < member.States.size()) return member.States[static_cast<size_t>(i)].Name;
  }
  return model::DecodePayloadValue(cfg, predicate.Threshold);
}

Rendered Aggregate(const model::Config& cfg, const model::StateMachine* machine, const model::Aggregate& agg,
                   const provenance::ConfigPath& holder, const provenance::SourceMap* source_map) {
  Rendered r{.Source = "aggregate", .Op = std::string(model::String(agg.Op))};
  // A negative collection index selects the form that folds over individual reference slots;
  // otherwise the fold runs over one collection of the machine.
  const bool over_slots = agg.CollectionIdx < 0;
  if (over_slots) {
    for (const int64_t slot : agg.Slots) {
      if (machine != nullptr && slot >= 0 && static_cast<size_t>(slot) < machine->ReferenceSlots.size()) {
        r.Over.push_back(machine->ReferenceSlots[static_cast<size_t>(slot)].Name);
      }
    }
  } else if (machine != nullptr && static_cast<size_t>(agg.CollectionIdx) < machine->CollectionSlots.size()) {
    r.Collection = machine->CollectionSlots[static_cast<size_t>(agg.CollectionIdx)].Name;
  }
  // Child field and predicates are named against the member machine, so when it cannot be resolved
  // both stay empty, even if the aggregate has predicates.
  if (const model::StateMachine* member = MachineAt(cfg, agg.Member)) {
    r.Member = member->Name;
    r.ChildField = FieldName(member, agg.ChildField);
    for (size_t i = 0; i < agg.Where.size(); ++i) {
      const model::WherePredicate& predicate = agg.Where[i];
      // Goes back through Value so that the operand also gets its authored text, looked up under
      // the holder's path at position i. The recursion stops there, because a where operand has no
      // aggregate alternative.
      r.Where.push_back(Predicate{
          .Operand = Value(cfg, WhereSlot{member, holder, static_cast<int>(i), predicate.Operand}, source_map),
          .Operator = std::string(model::String(predicate.Operator)),
          .Value = Threshold(cfg, *member, predicate)});
    }
  }
  // Builds, for example, "sum over [left, right] of price" for slots, or the collection's name in
  // place of the brackets. Predicates are left out of the text and appear only in Where.
  r.Text = r.Op + " over ";
  if (over_slots) {
    r.Text += "[";
    for (size_t i = 0; i < r.Over.size(); ++i) {
      if (i > 0) r.Text += ", ";
      r.Text += r.Over[i];
    }
    r.Text += "]";
  } else {
    r.Text += r.Collection;
  }
  if (!r.ChildField.empty()) r.Text += " of " + r.ChildField;
  return r;
}

// The family's record for the slot's value; `path` is the path of the value itself.
Rendered Render(const model::Config& cfg, const Slot& slot, const provenance::SourceMap* source_map) {
  return std::visit(
      Overloaded{
          [&](const UpdateSlot& s) {
            // The action's path goes along to Aggregate as the holder, under which its predicates
            // find their authored text.
            const model::StateMachine* m = s.Machine;
            return std::visit(
                Overloaded{
                    [](std::monostate) { return Rendered{}; },
                    [&](const model::PayloadRead& v) { return PayloadReadRendered(cfg, s.Message, v); },
                    [&](const model::AggregateFold& v) { return Aggregate(cfg, m, v.Aggregate, s.Action, source_map); },
                    [&](const model::Expr& v) { return Expression("expr", m, v.Program.get()); },
                    [&](const model::Literal& v) { return Literal(cfg, v); },
                    [&](const model::Draw& v) { return Draw(v.Dist); },
                    [&](const model::SenderRead& v) { return SenderReadRendered(cfg, v); }},
                s.Value);
          },
          [&](const ConditionSlot& s) {
            const model::StateMachine* m = s.Machine;
            return std::visit(
                Overloaded{[](std::monostate) { return Rendered{}; },
                           [&](const model::FieldRead& v) { return FieldRendered(m, v.Field); },
                           [&](const model::AgeRead&) { return FieldRendered(m, m == nullptr ? -1 : m->AgeIdx); },
                           [&](const model::LagRead& v) {
                             // Field "price" with lag 3 reads "price (lag 3)".
                             Rendered r{.Source = "lag", .Field = FieldName(m, v.Field), .Lag = v.Lag};
                             r.Text = fmt::format("{} (lag {})", r.Field, r.Lag);
                             return r;
                           },
                           [&](const model::PathRead& v) {
                             return Rendered{.Source = "path", .Path = v.Path.Raw, .Text = v.Path.Raw};
                           },
                           [&](const model::PayloadRead& v) { return PayloadReadRendered(cfg, s.Message, v); },
                           [&](const model::BracketRead& v) { return Bracket(m, v.Bracket); },
                           [&](const model::AggregateFold& v) {
                             return Aggregate(cfg, m, v.Aggregate, s.Condition, source_map);
                           },
                           [&](const model::Expr& v) { return Expression("expr", m, v.Program.get()); }},
                s.Operand);
          },
          [&](const WhereSlot& s) {
            // Names resolve against the aggregate's member machine, not the machine that owns the
            // aggregate, since the predicate tests the members.
            const model::StateMachine* m = s.Member;
            return std::visit(
                Overloaded{[&](const model::FieldRead& v) { return FieldRendered(m, v.Field); },
                           [&](const model::AgeRead&) { return FieldRendered(m, m == nullptr ? -1 : m->AgeIdx); },
                           [](const model::StateRead&) { return Rendered{.Source = "state", .Text = "state"}; },
                           [&](const model::Expr& v) { return Expression("expr", m, v.Program.get()); }},
                s.Operand);
          },
          [&](const PayloadSlot& s) {
            const model::StateMachine* m = s.Machine;
            return std::visit(Overloaded{[](std::monostate) { return Rendered{}; },
                                         [&](const model::FieldRead& v) { return FieldRendered(m, v.Field); },
                                         [&](const model::Expr& v) { return Expression("expr", m, v.Program.get()); },
                                         [&](const model::Literal& v) { return Literal(cfg, v); },
                                         [&](const model::ExprOrElse& v) { return ExprOrElse(cfg, m, v); }},
                              s.Cell);
          },
          [&](const SpawnSlot& s) {
            // The value is read from the parent, so its field indices belong to the parent's
            // machine; the spawned entity's field matters only to the path.
            const model::StateMachine* m = s.Parent;
            return std::visit(Overloaded{[&](const model::FieldRead& v) { return FieldRendered(m, v.Field); },
                                         [&](const model::Expr& v) { return Expression("expr", m, v.Program.get()); }},
                              s.Value);
          },
          [&](const DwellSlot& s) {
            // An unset dwell value gives a default record; the dereference below relies on this
            // check.
            if (!s.Value) return Rendered{};
            const model::StateMachine* m = s.Machine;
            return std::visit(Overloaded{[&](const model::Literal& v) { return Literal(cfg, v); },
                                         [&](const model::ExprOrElse& v) { return ExprOrElse(cfg, m, v); }},
                              *s.Value);
          },
      },
      slot);
}

// Maps a slot to the key under which the source map holds its authored text. A where path is built
// from the holder and the predicate's index, so Aggregate must pass the index in the original
// list.
provenance::ConfigPath ValuePath(const Slot& slot) {
  return std::visit(Overloaded{
                        [](const UpdateSlot& s) { return s.Action.Value(); },
                        [](const ConditionSlot& s) { return s.Condition.Value(); },
                        [](const WhereSlot& s) { return s.Aggregate.Where(s.Index).Value(); },
                        [](const PayloadSlot& s) { return s.Action.Payload(s.Key); },
                        [](const SpawnSlot& s) { return s.Action.SpawnField(s.Field); },
                        [](const DwellSlot& s) { return s.Owner.Dwell(s.Param); },
                    },
                    slot);
}

}  // namespace

// Renders first and then overlays the authored text, so it wins over the Raw and Text set by the
// family. The structured members keep what Render derived, and without a source map or an entry
// the rendered text stands.
Rendered Value(const model::Config& cfg, const Slot& slot, const provenance::SourceMap* source_map) {
  Rendered r = Render(cfg, slot, source_map);
  if (source_map != nullptr) {
    if (std::optional<std::string> authored = source_map->Authored(ValuePath(slot))) {
      // The copy has to come before the move on the next line, which leaves the string's content
      // unspecified.
      r.Raw = *authored;
      r.Text = std::move(*authored);
    }
  }
  return r;
}

}  // namespace ot::render
