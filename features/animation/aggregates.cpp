// The statement of per-turn group series over the entities of a machine.
#include "base/printfmt/printfmt.h"
#include "features/animation/internal.h"
#include "features/animation/sql.h"

namespace ot::animation {

using printfmt::Sprintf;

ot::Result<std::string> CompileAggregatesSQL(const Spec& spec) {
  Statement st;
  st.Add("ev_all", EvAllCTE());
  // Turns run from 0 to the highest turn in the log, including those without events: a maximum of
  // 8 gives range(0, 9). An empty log gives range(0, 0), hence no turns and no rows.
  st.Add("turns", "SELECT range AS turn FROM range(0, (SELECT coalesce(max(turn), -1) + 1 FROM ev_all))");
  RefCTEs refs;
  std::vector<std::pair<std::string, std::string>> per_aggregate;
  for (size_t i = 0; i < spec.Aggregates.size(); ++i) {
    const Aggregate& a = spec.Aggregates[i];
    // A group of the form "ref:server" groups by the entity a slot points to; other values are
    // folded as text like a field.
    const bool ref_group = a.GroupBy.substr(0, 4) == "ref:";
    const bool count = a.Agg == "count";
    std::optional<std::pair<std::string, std::string>> filter;
    if (!a.Filter.empty()) {
      auto parsed = ParseAggFilter(a.Filter);
      if (!parsed) return Fail(Invalid("aggregate %q: %s", a.Name, parsed.error().message()));
      filter = *parsed;
    }
    std::vector<std::string> ov{"instance_id", "turn"};
    // Within one turn the non-null value with the highest ord wins, so a later event that leaves
    // the field out does not erase it.
    auto last_text = [](const std::string& e, std::string_view as) {
      return Sprintf("arg_max(%s, ord) FILTER (WHERE %s IS NOT NULL) AS %s", e, e, as);
    };
    if (!ref_group) {
      OT_ASSIGN_OR_RETURN(std::string g, FoldTextExpr(a.GroupBy));
      ov.push_back(last_text(g, "gv"));
    }
    if (filter) {
      OT_ASSIGN_OR_RETURN(std::string f, FoldTextExpr(filter->first));
      ov.push_back(last_text(f, "fv"));
    }
    if (!count) {
      OT_ASSIGN_OR_RETURN(std::string v, FoldTextExpr(a.Field));
      ov.push_back(last_text(v, "av"));
    }
    per_aggregate.emplace_back(Sprintf("ov%d", i), "SELECT " + Items(ov) + " FROM ev_all WHERE entity_type = " +
                                                       Lit(a.Over) + " GROUP BY instance_id, turn");
    // Birth is the first entity_created event. An entity without one has no row here and so is
    // never counted, whatever other events it has.
    per_aggregate.emplace_back(Sprintf("oe%d", i),
                               "SELECT instance_id AS id, min(turn) AS born FROM ev_all WHERE "
                               "entity_type = " +
                                   Lit(a.Over) + " AND action_type = 'entity_created' GROUP BY instance_id");
    // One row per entity and turn from its birth to the last turn; there is no end, so entities
    // stay in the series once created.
    per_aggregate.emplace_back(
        Sprintf("og%d", i),
        Sprintf("SELECT o.id AS id, t.turn AS turn FROM oe%d o JOIN turns t ON t.turn >= o.born", i));
    // A reference takes the slot's newest entry up to the turn, even if its ref is NULL. A text
    // group instead carries its last non-null value forward.
    std::string group = ref_group ? "(SELECT r.ref FROM " + refs.SlotCTE(a.GroupBy.substr(4)) +
                                        " r WHERE r.owner = g.id AND r.turn <= g.turn ORDER BY r.ord DESC LIMIT 1)"
                                  : std::string("last_value(v.gv IGNORE NULLS) OVER w");
    std::vector<std::string> of{"g.id AS id", "g.turn AS turn", group + " AS grp"};
    if (filter) of.push_back("last_value(v.fv IGNORE NULLS) OVER w AS fval");
    if (!count) of.push_back("last_value(v.av IGNORE NULLS) OVER w AS aval");
    std::string source = Sprintf("og%d g LEFT JOIN ov%d v ON v.instance_id = g.id AND v.turn = g.turn", i, i);
    // The window is needed unless none of the columns uses w, which is the case only for an
    // unfiltered count by reference.
    if (!(ref_group && !filter && count)) {
      source += "\n  WINDOW w AS (PARTITION BY g.id ORDER BY g.turn ROWS BETWEEN UNBOUNDED PRECEDING AND CURRENT ROW)";
    }
    per_aggregate.emplace_back(Sprintf("of%d", i), "SELECT " + Items(of) + " FROM " + source);
    // Groups are collected before the filter applies, so a group whose entities all fail it still
    // gets its rows.
    per_aggregate.emplace_back(Sprintf("gu%d", i), Sprintf("SELECT DISTINCT grp FROM of%d WHERE grp IS NOT NULL", i));
    per_aggregate.emplace_back(Sprintf("gx%d", i),
                               Sprintf("SELECT t.turn AS turn, u.grp AS grp FROM turns t CROSS JOIN gu%d u", i));
    // Text that is not a number casts to NULL, which the aggregate skips, instead of failing the
    // statement.
    std::string value = count ? std::string("CAST(count(*) AS DOUBLE)") : a.Agg + "(try_cast(aval AS DOUBLE))";
    std::string cond = filter ? "fval = " + Lit(filter->second) : std::string("TRUE");
    per_aggregate.emplace_back(Sprintf("ag%d", i),
                               Sprintf("SELECT turn, grp, %s AS val FROM of%d WHERE grp IS NOT NULL "
                                       "AND %s GROUP BY turn, grp",
                                       value, i, cond));
    // For a turn where a group has no matching entity, a count or sum is 0, while other aggregates
    // stay NULL because they have no value there.
    std::string result = (count || a.Agg == "sum") ? "CAST(coalesce(a.val, 0) AS DOUBLE)" : "a.val";
    per_aggregate.emplace_back(Sprintf("res%d", i),
                               Sprintf("SELECT %s AS name, g.grp AS group_key, g.turn AS turn, %s AS value FROM gx%d g "
                                       "LEFT JOIN ag%d a ON a.turn = g.turn AND a.grp = g.grp",
                                       Lit(a.Name), result, i, i));
    st.arms.push_back(Sprintf("SELECT name, group_key, turn, value FROM res%d", i));
  }
  // The reference CTEs are complete only after the loop, yet must come first in the statement
  // because the per-aggregate bodies select from them. Aggregates on the same slot share one.
  for (const auto& [name, body] : refs.ctes()) st.Add(name, body);
  for (auto& [name, body] : per_aggregate) st.Add(std::move(name), std::move(body));
  st.columns = "name, group_key, turn, value";
  st.order = "name, group_key, turn";
  return st.Text();
}

}  // namespace ot::animation
