/*
 * Turns textual filters on instances and events into SQL conditions with placeholders and typed
 * arguments. For instances, the machine and states are checked first; then resolvePredicate parses
 * each predicate into a typed bound and predicateSQL renders that bound, so text that fails to
 * parse never reaches the rendering step. Timestamps pass through turns: timestampTurn maps the
 * time to a turn, which instance filters convert back to a time and event filters compare
 * directly. Both compile functions append conditions and arguments in the same order, because the
 * placeholders are positional. Nothing is kept between calls.
 */
#include "core/experiment/filter_resolve.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "base/printfmt/printfmt.h"
#include "base/text/utf8.h"
#include "core/duckdb/value.h"
#include "core/engine/model/spatial/environment.h"
#include "core/engine/model/timing.h"
#include "core/experiment/errors.h"
#include "core/experiment/text_case.h"
#include "core/sqlname/sqlname.h"

namespace ot::experiment {
namespace {

Error invalid() { return Error::From(ErrInvalidFilter); }

// Compares the text with its repaired copy: they are equal only when the repair had nothing to
// replace.
bool validUTF8(std::string_view text) { return text::ToValidUTF8(text) == text; }

// Guards the kinds that have no order to compare by. The kind's name goes into the message, along
// with the operator suffix to drop.
ot::Status requireEq(const FieldPredicate& p, std::string_view kind) {
  if (p.Op == FilterEq) return {};
  return Fail(printfmt::Errorf("%w: field %q is a %s, which supports equality only (drop the .%s suffix)", invalid(),
                            p.Field, kind, String(p.Op)));
}

// A leading "+" is allowed; blanks are not.
std::string_view dropPlus(std::string_view text) {
  // std::from_chars takes a leading minus but refuses a plus, so one plus is stripped here. "+5"
  // becomes "5", while "+-5" and "++5" keep their plus and are refused by the parser; stripping
  // "+-5" would let it read as -5. A lone "+" is kept too and fails the same way.
  if (text.size() > 1 && text[0] == '+' && text[1] != '-' && text[1] != '+') return text.substr(1);
  return text;
}

Result<int64_t> parseInt(const FieldPredicate& p) {
  const std::string_view text = dropPlus(p.Value);
  int64_t out = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  // The end check refuses trailing text: "2.5" parses as 2 and stops at the dot. Overflow of
  // int64_t arrives through ec, and leading blanks fail because std::from_chars does not skip
  // them.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
    return Fail(printfmt::Errorf("%w: field %q value %q is not an integer", invalid(), p.Field, p.Value));
  }
  return out;
}

// Decimal and exponent forms, the infinities and NaN; a value out of range ("1e400") is not a
// number.
Result<double> parseFloat(const FieldPredicate& p) {
  const std::string_view text = dropPlus(p.Value);
  double out = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
    return Fail(printfmt::Errorf("%w: field %q value %q is not a number", invalid(), p.Field, p.Value));
  }
  return out;
}

// "YYYY-MM-DD": four digits, "-", two, "-", two.
bool isDate(std::string_view s) {
  // Checks shape only, so "2024-02-30" passes here and is refused later, when ParseRFC3339 reads
  // the completed text. The size test comes first and keeps the fixed indexes in range.
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  for (size_t i = 0; i < s.size(); ++i) {
    if (i == 4 || i == 7) continue;
    if (s[i] < '0' || s[i] > '9') return false;
  }
  return true;
}

// "hh:mm:ss".
bool isClock(std::string_view s) {
  if (s.size() != 8 || s[2] != ':' || s[5] != ':') return false;
  for (size_t i = 0; i < s.size(); ++i) {
    if (i == 2 || i == 5) continue;
    if (s[i] < '0' || s[i] > '9') return false;
  }
  return true;
}

}  // namespace

std::string_view sqlComparison(FilterOp op) {
  switch (op) {
    case FilterOp::FilterGte:
      return ">=";
    case FilterOp::FilterLte:
      return "<=";
    case FilterOp::FilterEq:
      break;
  }
  // A value outside the enumerators also ends here, as equality.
  return "=";
}

Result<const model::StateMachine*> filterMachine(const model::Config& cfg, std::string_view name) {
  const model::StateMachine* m = cfg.GetStateMachine(name);
  if (m == nullptr) return Fail(printfmt::Errorf("%w: unknown machine type %q", invalid(), name));
  return m;
}

ot::Status checkStates(const model::StateMachine& machine, const std::vector<std::string>& states) {
  // Stops at the first unknown state, so the message names the earliest one in the caller's order.
  // An empty list passes.
  for (const std::string& s : states) {
    if (machine.GetState(s) == nullptr) {
      return Fail(printfmt::Errorf("%w: machine %q has no state %q", invalid(), machine.Name, s));
    }
  }
  return {};
}

Result<model::TimePoint> parseTimestampBound(const model::Config& cfg, std::string_view value, std::string_view label) {
  // Without a timing block, wall times read as UTC. timestampTurn refuses that case beforehand, so
  // the zero offset matters only to direct callers.
  const std::chrono::seconds offset = cfg.Timing ? cfg.Timing->StartTime.Offset : std::chrono::seconds{0};
  // Quotes the value as the caller gave it, not the completed text built below.
  auto fail = [&] {
    return Fail(
        printfmt::Errorf("%w: %s value %q is not a timestamp (want RFC3339, \"YYYY-MM-DD hh:mm:ss\", or \"YYYY-MM-DD\")",
                      invalid(), label, value));
  };
  // A full RFC3339 value carries its own offset and is returned untouched; the start time's offset
  // applies only to the two shorter forms.
  if (auto t = model::ParseRFC3339(value); t.ok()) return *t;
  std::string utc;
  // 19 characters are a 10-character date, one space and an 8-character clock. The size test
  // guards the index and the substr calls after it.
  if (value.size() == 19 && value[10] == ' ' && isDate(value.substr(0, 10)) && isClock(value.substr(11))) {
    utc = std::string(value.substr(0, 10)) + "T" + std::string(value.substr(11)) + "Z";
  } else if (isDate(value)) {
    utc = std::string(value) + "T00:00:00Z";
  } else {
    return fail();
  }
  // The wall time is parsed as if it were UTC, which also checks the calendar, and is then
  // shifted. With a start offset of +02:00, "2024-05-01" parses as 00:00Z and moves back 7200
  // seconds to 2024-04-30T22:00Z, which is midnight at +02:00.
  auto t = model::ParseRFC3339(utc);
  if (!t.ok()) return fail();
  // The wall time read in the start time's offset.
  t->Seconds -= offset;
  t->Offset = offset;
  return *t;
}

Result<int64_t> timestampTurn(const model::Config& cfg, FilterOp op, std::string_view value, std::string_view label) {
  if (!cfg.Timing) {
    return Fail(printfmt::Errorf("%w: %s is a timestamp but the scenario has no timing block to interpret %q", invalid(),
                              label, value));
  }
  OT_ASSIGN_OR_RETURN(model::TimePoint at, parseTimestampBound(cfg, value, label));
  const model::TurnPosition pos = model::TurnForTimestamp(at, *cfg.Timing);
  int64_t turn = pos.Turn;
  // With daily turns starting at midnight on May 1, noon on May 1 falls in turn 0 but not on its
  // boundary. "At least noon" must leave turn 0 out, so it becomes turn 1; "at most" and "equal"
  // stay at turn 0. The limit test keeps the increment from overflowing, which is undefined for
  // signed integers.
  if (op == FilterGte && !pos.Exact && turn < std::numeric_limits<int64_t>::max()) ++turn;
  return turn;
}

Result<resolvedPredicate> resolvePredicate(const model::Config& cfg, const model::StateMachine& machine,
                                           const FieldPredicate& p) {
  // Runs before the lookups so that later messages can quote the field and value as they are; this
  // message quotes repaired copies instead.
  if (!validUTF8(p.Field) || !validUTF8(p.Value)) {
    return Fail(printfmt::Errorf("%w: field %q value %q is not valid UTF-8", invalid(), text::ToValidUTF8(p.Field),
                              text::ToValidUTF8(p.Value)));
  }
  const auto it = machine.FieldIndex.find(p.Field);
  // The dataset's machine tables hold no system field but "ID": such a predicate is refused on
  // every path rather than failing in the SQL binder on one.
  if (it == machine.FieldIndex.end() || (machine.Fields[static_cast<size_t>(it->second)].IsSystem && p.Field != "ID")) {
    return Fail(printfmt::Errorf("%w: machine %q has no field %q", invalid(), machine.Name, p.Field));
  }
  // The field pointer refers into machine.Fields, so the result must not outlive the machine or
  // survive a change to its fields.
  resolvedPredicate r{.fieldIdx = it->second, .field = &machine.Fields[static_cast<size_t>(it->second)], .op = p.Op};
  r.kind = model::FilterKindOf(*r.field);
  // Substring kinds are matched without regard to case: the label is lowered here and predicateSQL
  // lowers the column, and the two must stay paired. Other kinds keep the text as written, which
  // is why the taxonomy value "Gold" does not match "gold".
  r.label = model::FilterMatchesSubstring(r.kind) ? lowerText(p.Value) : p.Value;
  switch (r.kind) {
    case model::FilterKind::kNone:
      return Fail(printfmt::Errorf("%w: field %q is not filterable", invalid(), p.Field));
    case model::FilterKind::kTimestamp: {
      OT_ASSIGN_OR_RETURN(r.want, timestampTurn(cfg, p.Op, p.Value, printfmt::Sprintf("field %q", p.Field)));
      break;
    }
    case model::FilterKind::kTaxonomy: {
      OT_RETURN_IF_ERROR(requireEq(p, "taxonomy"));
      const auto tax = cfg.Taxonomy.find(r.field->TaxonomyName);
      if (tax == cfg.Taxonomy.end()) {
        return Fail(
            printfmt::Errorf("%w: field %q references unknown taxonomy %q", invalid(), p.Field, r.field->TaxonomyName));
      }
      const auto v = tax->second.ValueIndex.find(p.Value);
      if (v == tax->second.ValueIndex.end()) {
        return Fail(printfmt::Errorf("%w: field %q has no taxonomy value %q", invalid(), p.Field, p.Value));
      }
      // The index goes into want, while predicateSQL compares the column with the label text.
      r.want = static_cast<int64_t>(v->second);
      break;
    }
    case model::FilterKind::kCatalog:
      OT_RETURN_IF_ERROR(requireEq(p, "catalog label"));
      break;
    case model::FilterKind::kInt: {
      OT_ASSIGN_OR_RETURN(r.want, parseInt(p));
      break;
    }
    case model::FilterKind::kFloat: {
      OT_ASSIGN_OR_RETURN(r.wantFloat, parseFloat(p));
      break;
    }
    case model::FilterKind::kDimension:
      OT_RETURN_IF_ERROR(requireEq(p, "dimension"));
      break;
    case model::FilterKind::kLocation: {
      OT_RETURN_IF_ERROR(requireEq(p, "location"));
      // An empty value is a valid request for instances without a place. It is stored as the
      // unplaced id, which predicateSQL turns into an IS NULL test, since "= ?" is never true for
      // NULL.
      if (p.Value.empty()) {
        r.want = spatial::LocationID::Unplaced().Value();
        break;
      }
      auto loc = spatial::Resolve(cfg.Environment.get(), p.Value);
      if (!loc.ok()) {
        return Fail(printfmt::Errorf("%w: field %q: %s", invalid(), p.Field, loc.error().message()));
      }
      r.want = loc->Value();
      break;
    }
  }
  return r;
}

// Expects a predicate that resolvePredicate accepted: field must be set, and a timestamp kind
// relies on cfg.Timing being present, which timestampTurn has checked.
sqlWhere predicateSQL(const model::Config& cfg, const resolvedPredicate& p) {
  const std::string col = sqlname::QuoteColumn(p.field->Name);
  const std::string cmp = col + " " + std::string(sqlComparison(p.op)) + " ?";
  switch (p.kind) {
    case model::FilterKind::kTimestamp: {
      // Uses the time of the resolved turn rather than the time the user wrote, so a bound of noon
      // rounded up to turn 1 is bound as the start of turn 1.
      const model::TimePoint at = model::EventTimestamp(p.want, *cfg.Timing);
      return {cmp,
              {duckdb::Time{.seconds = at.Seconds.time_since_epoch().count(),
                            .nanos = static_cast<int32_t>(at.Nanos.count())}}};
    }
    case model::FilterKind::kTaxonomy:
      return {col + " = ?", {p.label}};
    case model::FilterKind::kCatalog:
    case model::FilterKind::kDimension:
      return {"contains(lower(" + col + "), ?)", {p.label}};
    case model::FilterKind::kFloat:
      // DuckDB orders NaN above every number and equal to itself; a NaN bound matches nothing
      // and a NaN value never passes a lower bound.
      if (std::isnan(p.wantFloat)) return {"FALSE", {}};
      // NaN sorts above numbers, so ">= 100" alone would let NaN rows through. "<=" and "=" with a
      // bound that is a number already leave them out.
      if (p.op == FilterGte) return {"(" + cmp + " AND NOT isnan(" + col + "))", {p.wantFloat}};
      return {cmp, {p.wantFloat}};
    case model::FilterKind::kLocation: {
      const spatial::LocationID id(p.want);
      if (!id.Placed()) return {col + " IS NULL", {}};
      // Binds the text formatted from the id, not the text the user typed, so the comparison uses
      // one spelling per location.
      return {col + " = ?", {spatial::Format(cfg.Environment.get(), id)}};
    }
    // Integers arrive here and bind want as int64_t.
    default:
      return {cmp, {p.want}};
  }
}

Result<sqlWhere> compileInstanceWhere(const model::Config& cfg, std::string_view machine_name,
                                      const InstanceFilters& filters, const model::StateMachine** found) {
  OT_ASSIGN_OR_RETURN(const model::StateMachine* machine, filterMachine(cfg, machine_name));
  OT_RETURN_IF_ERROR(checkStates(*machine, filters.States));
  std::vector<std::string> conds;
  sqlWhere out;
  // No states means no restriction on state, not an empty match. The state arguments go in before
  // those of the predicates, as their placeholders do.
  if (!filters.States.empty()) {
    std::string in = "current_state IN (";
    for (size_t i = 0; i < filters.States.size(); ++i) {
      if (i > 0) in += ", ";
      in += "?";
      out.args.emplace_back(filters.States[i]);
    }
    conds.push_back(in + ")");
  }
  // Predicates are joined with AND, so two on the same field narrow each other: "gte 3" and "lte
  // 9" give the range 3 to 9.
  for (const FieldPredicate& p : filters.Predicates) {
    OT_ASSIGN_OR_RETURN(resolvedPredicate r, resolvePredicate(cfg, *machine, p));
    sqlWhere one = predicateSQL(cfg, r);
    conds.push_back(std::move(one.cond));
    for (auto& a : one.args) out.args.push_back(std::move(a));
  }
  // "TRUE" keeps the result usable after WHERE when there is nothing to filter.
  if (conds.empty()) {
    out.cond = "TRUE";
  } else {
    for (size_t i = 0; i < conds.size(); ++i) out.cond += (i > 0 ? " AND " : "") + conds[i];
  }
  // Written only on success; after an error the caller's pointer keeps its old value.
  if (found != nullptr) *found = machine;
  return out;
}

Result<sqlWhere> compileEventFilters(const model::Config& cfg, const EventFilters& f) {
  for (const std::string* text : {&f.EntityType, &f.ActionType, &f.EventName, &f.TimestampValue}) {
    if (!validUTF8(*text)) {
      return Fail(printfmt::Errorf("%w: event filter %q is not valid UTF-8", invalid(), text::ToValidUTF8(*text)));
    }
  }
  std::vector<std::string> conds;
  sqlWhere out;
  if (!f.EntityType.empty()) {
    if (cfg.GetStateMachine(f.EntityType) == nullptr) {
      return Fail(printfmt::Errorf("%w: unknown entity type %q", invalid(), f.EntityType));
    }
    conds.emplace_back("entity_type = ?");
    out.args.emplace_back(f.EntityType);
  }
  // Unlike the entity type, the action type and event name are not looked up in the scenario, so
  // an unknown one gives a valid condition rather than an error.
  if (!f.ActionType.empty()) {
    conds.emplace_back("action_type = ?");
    out.args.emplace_back(f.ActionType);
  }
  if (!f.EventName.empty()) {
    conds.emplace_back("(event_name = ? OR message_name = ?)");
    // Bound twice because the condition has two placeholders for the same name.
    out.args.emplace_back(f.EventName);
    out.args.emplace_back(f.EventName);
  }
  // An empty value means no time bound, and TimestampOp is then ignored. The log is compared by
  // turn number, so the turn is bound directly instead of being converted back to a time.
  if (!f.TimestampValue.empty()) {
    OT_ASSIGN_OR_RETURN(int64_t turn, timestampTurn(cfg, f.TimestampOp, f.TimestampValue, "timestamp"));
    conds.push_back("turn " + std::string(sqlComparison(f.TimestampOp)) + " ?");
    out.args.emplace_back(turn);
  }
  if (conds.empty()) {
    out.cond = "TRUE";
  } else {
    for (size_t i = 0; i < conds.size(); ++i) out.cond += (i > 0 ? " AND " : "") + conds[i];
  }
  return out;
}

}  // namespace ot::experiment
