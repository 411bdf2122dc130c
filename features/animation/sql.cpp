/*
 * Builds the text of SQL statements from small string pieces and runs none of them. EvAllCTE gives
 * the body that the other CTEs read under the name ev_all, so it has to be added under that name,
 * and the value expressions use its column names. RefCTEs hands out expressions and collects the
 * CTEs they depend on as a side effect, so its list is complete only after the last expression has
 * been built. Those expressions expect an outer row g with an id and a turn.
 */
#include "features/animation/sql.h"

#include "base/printfmt/printfmt.h"
#include "core/sqlname/sqlname.h"
#include "features/animation/internal.h"

namespace ot::animation {

namespace {

bool StartsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// The order of a row in the run: turn, partition, then sequence number (0 when absent).
constexpr std::string_view kRowOrder = "e.turn, e.\"partition\", coalesce(e.seq, 0)";

// Only these rows write entity field values: cascade, reason and message rows put other keys
// into their fields.
constexpr std::string_view kFieldRows = "action_type IN ('entity_created', 'update', 'aggregate', 'move')";

// The quotes around the key let a field name contain spaces. A double quote in the name would end
// the key early; IsProjIdent refuses such names.
std::string FieldPath(std::string_view name) { return "$.\"" + std::string(name) + "\""; }

// A JSON null becomes SQL NULL here, so that RefValueExpr can skip it. A stored string "null" is
// not affected, because its JSON text still has its quotes.
std::string FieldJSON(std::string_view name) {
  return "CASE WHEN " + std::string(kFieldRows) + " THEN nullif(CAST(json_extract(fields, " + Lit(FieldPath(name)) +
         ") AS VARCHAR), 'null') END";
}
std::string FieldText(std::string_view name) {
  return "CASE WHEN " + std::string(kFieldRows) + " THEN json_extract_string(fields, " + Lit(FieldPath(name)) + ") END";
}
// The JSON text of a column of the row (NULL when the column is).
std::string ColumnJSON(std::string_view column) { return "CAST(to_json(" + std::string(column) + ") AS VARCHAR)"; }

}  // namespace

std::string Lit(std::string_view text) { return sqlname::SQLString(text); }

std::string Items(const std::vector<std::string>& items) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ",\n         ";
    out += items[i];
  }
  return out;
}

// Needs at least one CTE and one arm, and non-empty columns and order, since the keywords around
// them are written regardless. The arms sit in a subquery so that the select list and the order
// apply to the whole union.
std::string Statement::Text() const {
  std::string out = "WITH ";
  for (size_t i = 0; i < ctes.size(); ++i) {
    if (i > 0) out += ",\n";
    out += ctes[i].first + " AS (" + ctes[i].second + ")";
  }
  out += "\nSELECT " + columns + "\nFROM (\n  ";
  for (size_t i = 0; i < arms.size(); ++i) {
    if (i > 0) out += "\n  UNION ALL\n  ";
    out += arms[i];
  }
  out += "\n) u\nORDER BY " + order;
  return out;
}

// The ord column numbers the whole log, so later steps can compare rows by one number. For
// state_after, take three rows of one entity in a turn, all with from_state Idle and with to_state
// NULL, Brewing and NULL: they get Idle, Brewing and Brewing.
std::string EvAllCTE() {
  // `state` is the entity's state after the row: the last to_state so far among the entity's
  // rows of the turn, else the row's from_state (an update after a transition in one event
  // carries the state from before the event).
  return "SELECT " +
         Items({"e.turn AS turn", "e.instance_id AS instance_id", "e.entity_type AS entity_type",
                "e.action_type AS action_type", "row_number() OVER (ORDER BY " + std::string(kRowOrder) + ") AS ord",
                "coalesce(last_value(e.to_state IGNORE NULLS) OVER (PARTITION BY e.instance_id, e.turn ORDER BY " +
                    std::string(kRowOrder) +
                    " ROWS BETWEEN UNBOUNDED PRECEDING AND CURRENT ROW), e.from_state) AS state_after",
                "e.from_state AS from_state", "e.to_state AS to_state", "e.event_name AS event_name",
                "e.fields AS fields", "e.reference_ids AS reference_ids",
                "e.target_instance_id AS target_instance_id"}) +
         " FROM dataset.event_log e";
}

// An empty include list means no restriction. The kept rows retain their ord from ev_all, so the
// numbers may have gaps but still sort the same way.
std::string EvCTE(const std::vector<std::string>& include) {
  if (include.empty()) return "SELECT * FROM ev_all";
  std::string list;
  for (size_t i = 0; i < include.size(); ++i) {
    if (i > 0) list += ", ";
    list += Lit(include[i]);
  }
  return "SELECT * FROM ev_all WHERE action_type IN (" + list + ")";
}

ot::Result<std::string> JsonValExpr(std::string_view from) {
  if (from == "state") return std::string("CAST(to_json(state_after) AS VARCHAR)");
  if (from == "from_state") return ColumnJSON("from_state");
  if (from == "to_state") return ColumnJSON("to_state");
  if (from == "event_name") return ColumnJSON("event_name");
  if (from == "instance_id") return std::string("CAST(to_json(instance_id) AS VARCHAR)");
  if (from == "entity_type") return std::string("CAST(to_json(entity_type) AS VARCHAR)");
  if (from == "turn") return std::string("CAST(to_json(turn) AS VARCHAR)");
  if (StartsWith(from, "detail:")) {
    std::string_view name = from.substr(7);
    // ValidFromPath only asks that something follows "detail:", so the name itself is checked
    // here, before it goes into a JSON path.
    if (!IsProjIdent(name)) return Fail(Invalid("field %q is not a valid identifier", name));
    return FieldJSON(name);
  }
  return Fail(Invalid("unknown from %q", from));
}

ot::Result<std::string> TextValExpr(std::string_view from) {
  if (from == "state") return std::string("state_after");
  if (from == "from_state") return std::string("from_state");
  if (from == "to_state") return std::string("to_state");
  if (from == "event_name") return std::string("event_name");
  if (from == "instance_id") return std::string("instance_id");
  if (from == "entity_type") return std::string("entity_type");
  // The cast makes the turn text like the other sources.
  if (from == "turn") return std::string("CAST(turn AS VARCHAR)");
  if (StartsWith(from, "detail:")) {
    std::string_view name = from.substr(7);
    if (!IsProjIdent(name)) return Fail(Invalid("field %q is not a valid identifier", name));
    return FieldText(name);
  }
  return Fail(Invalid("unknown from %q", from));
}

// A bare word is a field, even if it matches a column: "turn" reads the field turn of the row, not
// its turn number.
ot::Result<std::string> FoldTextExpr(std::string_view path) {
  if (path == "state" || StartsWith(path, "detail:")) return TextValExpr(path);
  return TextValExpr("detail:" + std::string(path));
}

// Lists each write of a reference: the value at creation and each later set_reference. An empty
// target becomes NULL but keeps its row, so a cleared reference hides the older ones. A slot asked
// for twice shares one CTE.
std::string RefCTEs::SlotCTE(const std::string& slot) {
  if (auto it = slots_.find(slot); it != slots_.end()) return it->second;
  // The size is read before the insertion, so names run rt0, rt1 and so on without repeats.
  std::string name = printfmt::Sprintf("rt%d", slots_.size());
  std::string body =
      "SELECT instance_id AS owner, turn, ord, json_extract_string(to_json(reference_ids), " +
      Lit("$.\"" + slot + "\"") +
      ") AS ref FROM ev_all WHERE action_type = 'entity_created' UNION ALL "
      "SELECT instance_id AS owner, turn, ord, nullif(target_instance_id, '') AS ref "
      "FROM ev_all WHERE action_type = 'set_reference' AND json_extract_string(fields, '$.\"reference\"') = " +
      Lit(slot);
  slots_.emplace(slot, name);
  ctes_.emplace_back(name, std::move(body));
  return name;
}

std::string RefCTEs::FieldCTE(const std::string& field) {
  if (auto it = fields_.find(field); it != fields_.end()) return it->second;
  std::string name = printfmt::Sprintf("fw%d", fields_.size());
  std::string body = "SELECT instance_id, turn, ord, " + FieldJSON(field) + " AS val FROM ev_all";
  fields_.emplace(field, name);
  ctes_.emplace_back(name, std::move(body));
  return name;
}

// Nests one subquery per hop, the first hop innermost, and with no hops returns g.id itself. Each
// hop takes the latest write up to g.turn: with writes in turns 2 and 6, turn 5 sees the one from
// turn 2. A NULL reference matches no owner, so the rest of the chain is NULL too.
std::string RefCTEs::RefChainExpr(const std::vector<std::string>& hops) {
  std::string expr = "g.id";
  for (const std::string& hop : hops) {
    expr = "(SELECT r.ref FROM " + SlotCTE(hop) + " r WHERE r.owner = " + expr +
           " AND r.turn <= g.turn ORDER BY r.ord DESC LIMIT 1)";
  }
  return expr;
}

// Unlike a hop, the field skips NULL values: a row that does not write the field leaves the
// earlier value standing.
std::string RefCTEs::RefValueExpr(const std::vector<std::string>& hops, const std::string& field) {
  std::string fw = FieldCTE(field);
  std::string chain = RefChainExpr(hops);
  return "(SELECT w.val FROM " + fw + " w WHERE w.instance_id = " + chain +
         " AND w.turn <= g.turn AND w.val IS NOT NULL ORDER BY w.ord DESC LIMIT 1)";
}

}  // namespace ot::animation
