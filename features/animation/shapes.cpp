// The statements of the three declarative shapes.
#include "base/printfmt/printfmt.h"
#include "features/animation/internal.h"
#include "features/animation/sql.h"

namespace ot::animation {

namespace {

using printfmt::Sprintf;

// A reference slot takes its value from another entity, so the timeline compiler keeps it out of
// the per-event values. A path shorter than four characters just compares unequal.
bool IsRef(const FrameSlot& s) { return s.From.substr(0, 4) == "ref:"; }

// How many units (frames, entities, steps) the answer can hold when each gives at least
// `per_unit` rows: one more than fit, so that a cut answer reads as truncated, and the
// statement never computes far beyond what can be read.
int64_t UnitLimit(size_t per_unit) {
  // With a cap of 10 rows, 3 rows per unit gives 10 / 3 + 1 = 4 units, or 12 rows, and 5 per unit
  // gives 3 units, or 15 rows, so the limit passes the cap even when the division is exact. Zero
  // counts as one because an empty slot list still yields one row per unit.
  return kMaxProjectionTableRows / static_cast<int64_t>(per_unit == 0 ? 1 : per_unit) + 1;
}

// Must come before the other CTEs of a statement, which select from ev. Steps, turns and episode
// numbers are therefore worked out from the kept events alone.
void StartEvents(Statement& st, const Spec& spec) {
  st.Add("ev_all", EvAllCTE());
  st.Add("ev", EvCTE(spec.Events.Include));
}

}  // namespace

// Frames and slot values are built apart and joined on ord. Each slot then becomes one arm with
// the columns step, slot_idx, name and val, which have to line up across the arms.
ot::Result<std::string> CompileGlobalSnapshotSQL(const Spec& spec) {
  Statement st;
  StartEvents(st, spec);
  if (!spec.Frame.empty()) {
    std::vector<std::string> items{"ord"};
    for (size_t i = 0; i < spec.Frame.size(); ++i) {
      const FrameSlot& s = spec.Frame[i];
      OT_ASSIGN_OR_RETURN(std::string v, JsonValExpr(s.From));
      items.push_back(Sprintf("%s AS v%d", v, i));
      if (s.Accumulate == kLastWriteWins) {
        OT_ASSIGN_OR_RETURN(std::string k, TextValExpr(s.Key));
        items.push_back(Sprintf("%s AS k%d", k, i));
      }
    }
    st.Add("vals", "SELECT " + Items(items) + " FROM ev");
  }
  // Steps are renumbered densely from 0 over the kept events, while ord stays the join key, so
  // gaps in ord do not show in the answer.
  st.Add("frames", Sprintf("SELECT ord, step FROM (SELECT ord, row_number() OVER (ORDER BY ord) - 1 AS step FROM ev) "
                           "WHERE step < %d",
                           UnitLimit(spec.Frame.size())));
  for (size_t i = 0; i < spec.Frame.size(); ++i) {
    const FrameSlot& s = spec.Frame[i];
    if (s.Accumulate == kLastWriteWins) {
      // A row without a key or a value is no write, so it cannot overwrite what an earlier event
      // stored under that key.
      st.Add(Sprintf("w%d", i),
             Sprintf("SELECT ord, k%d AS key, v%d AS val FROM vals WHERE v%d IS NOT NULL AND k%d IS NOT NULL", i, i, i,
                     i));
      // Each frame sees the writes up to its own ord and keeps the newest per key. With A=idle at
      // ord 0 and A=busy at ord 2, the frame at ord 1 reads idle and the one at ord 2 reads busy.
      // The join grows with frames times writes, which is why frames is cut first.
      st.Add(Sprintf("c%d", i), Sprintf("SELECT f.ord AS ord, x.key AS key, arg_max(x.val, x.ord) AS val FROM frames f "
                                        "JOIN w%d x ON x.ord <= f.ord GROUP BY f.ord, x.key",
                                        i));
      // The values are JSON text already; the cast nests them as JSON instead of quoting them as
      // strings.
      st.Add(Sprintf("m%d", i),
             Sprintf("SELECT ord, json_group_object(key, CAST(val AS JSON)) AS cells FROM c%d GROUP BY ord", i));
      // The left join keeps frames that precede the first write, and the coalesce gives them an
      // empty map instead of NULL.
      st.arms.push_back(
          Sprintf("SELECT f.step AS step, %d AS slot_idx, %s AS name, CAST(coalesce(m.cells, "
                  "'{}'::JSON) AS VARCHAR) AS val FROM frames f LEFT JOIN m%d m ON m.ord = f.ord",
                  i, Lit(s.Name), i));
    } else {
      // Carries the latest non-null value forward. Before the first one the value stays NULL.
      st.Add(Sprintf("s%d", i), Sprintf("SELECT ord, last_value(v%d IGNORE NULLS) OVER (ORDER BY ord ROWS BETWEEN "
                                        "UNBOUNDED PRECEDING AND CURRENT ROW) AS val FROM vals",
                                        i));
      st.arms.push_back(Sprintf(
          "SELECT f.step AS step, %d AS slot_idx, %s AS name, s.val AS val FROM frames f JOIN s%d s ON s.ord = f.ord",
          i, Lit(s.Name), i));
    }
  }
  if (spec.Frame.empty()) {
    st.arms.push_back(
        "SELECT step, 0 AS slot_idx, CAST(NULL AS VARCHAR) AS name, CAST(NULL AS VARCHAR) AS val FROM frames");
  }
  st.columns = "step, name, val";
  // slot_idx is sorted on but not returned: it puts the slots of a step in request order.
  st.order = "step, slot_idx";
  return st.Text();
}

// Builds a grid of entities by turns, fills one column per slot, then turns the columns into rows.
// Plain slots carry their last value forward from tv; reference slots go through the CTEs that
// refs gathers.
ot::Result<std::string> CompileEntityTimelineSQL(const Spec& spec) {
  Statement st;
  StartEvents(st, spec);
  std::vector<size_t> plain;
  for (size_t i = 0; i < spec.Frame.size(); ++i)
    if (!IsRef(spec.Frame[i])) plain.push_back(i);
  if (!plain.empty()) {
    std::vector<std::string> items{"instance_id", "turn", "ord"};
    std::vector<std::string> per_turn{"instance_id", "turn"};
    for (size_t i : plain) {
      OT_ASSIGN_OR_RETURN(std::string v, JsonValExpr(spec.Frame[i].From));
      items.push_back(Sprintf("%s AS v%d", v, i));
      // Within a turn the last non-null value wins, so a later event that lacks the field does not
      // erase it.
      per_turn.push_back(Sprintf("arg_max(v%d, ord) FILTER (WHERE v%d IS NOT NULL) AS t%d", i, i, i));
    }
    st.Add("vals", "SELECT " + Items(items) + " FROM ev");
    st.Add("tv", "SELECT " + Items(per_turn) + " FROM vals GROUP BY instance_id, turn");
  }
  // Each entity gives turns x slots rows: only the entities the answer can hold are built.
  const int64_t slots = static_cast<int64_t>(spec.Frame.empty() ? 1 : spec.Frame.size());
  // With a cap of 100 rows, 2 slots and 4 turns, 100 // 8 + 1 = 13 entities are kept, in order of
  // their first event. greatest keeps the divisor at 1 or more when ev is empty and the turn count
  // is 0.
  st.Add("entities",
         Sprintf("SELECT instance_id AS id, min(ord) AS eord FROM ev GROUP BY instance_id QUALIFY "
                 "row_number() OVER (ORDER BY min(ord)) <= %d // greatest(1, %d * (SELECT coalesce(max(turn), "
                 "-1) + 1 FROM ev)) + 1",
                 kMaxProjectionTableRows, slots));
  // The end of range is exclusive: a last turn of 3 gives turns 0 to 3. Turns without events are
  // included, and no events give no turns.
  st.Add("turns", "SELECT range AS turn FROM range(0, (SELECT coalesce(max(turn), -1) + 1 FROM ev))");
  st.Add("grid", "SELECT e.id AS id, e.eord AS eord, t.turn AS turn FROM entities e CROSS JOIN turns t");
  RefCTEs refs;
  std::vector<std::string> items{"g.id AS id", "g.eord AS eord", "g.turn AS turn"};
  for (size_t i = 0; i < spec.Frame.size(); ++i) {
    const FrameSlot& s = spec.Frame[i];
    if (IsRef(s)) {
      auto path = ParseRefPath(s.From);
      if (!path) return Fail(Invalid("slot %q: %s", s.Name, path.error().message()));
      items.push_back(Sprintf("%s AS c%d", refs.RefValueExpr(path->Hops, path->Field), i));
    } else {
      items.push_back(Sprintf("last_value(tv.t%d IGNORE NULLS) OVER w AS c%d", i, i));
    }
  }
  // This has to follow the loop above, because the RefValueExpr calls there collect the CTEs, and
  // precede cf, which uses them.
  for (const auto& [name, body] : refs.ctes()) st.Add(name, body);
  // With only reference slots there is no tv to join and no column that uses the window w, so the
  // bare grid is enough.
  std::string source = plain.empty()
                           ? "grid g"
                           : "grid g LEFT JOIN tv ON tv.instance_id = g.id AND tv.turn = g.turn\n  WINDOW w AS "
                             "(PARTITION BY g.id ORDER BY g.turn ROWS BETWEEN UNBOUNDED PRECEDING AND CURRENT "
                             "ROW)";
  st.Add("cf", "SELECT " + Items(items) + " FROM " + source);
  for (size_t i = 0; i < spec.Frame.size(); ++i) {
    st.arms.push_back(Sprintf("SELECT eord, id, turn, %d AS slot_idx, %s AS name, c%d AS val FROM cf", i,
                              Lit(spec.Frame[i].Name), i));
  }
  if (spec.Frame.empty()) {
    st.arms.push_back(
        "SELECT eord, id, turn, 0 AS slot_idx, CAST(NULL AS VARCHAR) AS name, CAST(NULL AS VARCHAR) AS val FROM grid");
  }
  st.columns = "id, turn, name, val";
  st.order = "eord, turn, slot_idx";
  return st.Text();
}

// Marks boundary events, numbers episodes by a running count of them, then numbers the steps
// inside each episode. Without a boundary the mark is a constant 0, so an entity has a single
// episode.
ot::Result<std::string> CompileEpisodesSQL(const Spec& spec) {
  Statement st;
  StartEvents(st, spec);
  std::string boundary = "0";
  if (!spec.EpisodeBoundary.empty()) {
    OT_ASSIGN_OR_RETURN(std::string event, ParseEpisodeBoundary(spec.EpisodeBoundary));
    boundary = "CASE WHEN action_type = 'transition' AND event_name = " + Lit(event) + " THEN 1 ELSE 0 END";
  }
  // Every entity gives at least one step of `slots` rows: only the entities the answer can
  // hold are split.
  const size_t slots = spec.Step.empty() ? 1 : spec.Step.size();
  st.Add("kept", Sprintf("SELECT instance_id FROM ev GROUP BY instance_id QUALIFY row_number() OVER (ORDER BY "
                         "min(ord)) <= %d",
                         UnitLimit(slots)));
  std::vector<std::string> items{"instance_id AS id", "turn", "ord", boundary + " AS is_b"};
  for (size_t i = 0; i < spec.Step.size(); ++i) {
    OT_ASSIGN_OR_RETURN(std::string v, JsonValExpr(spec.Step[i].From));
    items.push_back(Sprintf("%s AS v%d", v, i));
  }
  st.Add("base", "SELECT " + Items(items) + " FROM ev WHERE instance_id IN (SELECT instance_id FROM kept)");
  // A boundary event is counted in its own row, so it opens the new episode instead of closing the
  // old one.
  st.Add(
      "epi",
      "SELECT *, CAST(sum(is_b) OVER (PARTITION BY id ORDER BY ord ROWS BETWEEN UNBOUNDED PRECEDING AND CURRENT ROW) "
      "AS BIGINT) AS eraw, min(ord) OVER (PARTITION BY id) AS eord FROM base");
  // Subtracting the first count makes numbering start at 0 even if the first event is a boundary:
  // marks 1,1,0,1 count to 1,2,2,3 and marks 0,1,0,1 to 0,1,1,2, and both become 0,1,1,2.
  st.Add("epi2", "SELECT *, eraw - first_value(eraw) OVER (PARTITION BY id ORDER BY ord) AS epn FROM epi");
  std::vector<std::string> step_items{"id", "eord", "epn", "turn",
                                      "row_number() OVER (PARTITION BY id, epn ORDER BY ord) - 1 AS step_idx"};
  for (size_t i = 0; i < spec.Step.size(); ++i) {
    if (spec.Step[i].Accumulate == kSum) {
      // The total restarts with each episode. A value that is no number casts to NULL and is
      // skipped, and the coalesce gives 0 until the first number arrives.
      step_items.push_back(
          Sprintf("CAST(to_json(coalesce(sum(try_cast(v%d AS DOUBLE)) OVER (PARTITION BY id, epn ORDER "
                  "BY ord ROWS BETWEEN UNBOUNDED PRECEDING AND CURRENT ROW), 0)) AS VARCHAR) AS c%d",
                  i, i));
    } else {
      // Other slots show the value of the step's own event; nothing is carried over from earlier
      // steps here.
      step_items.push_back(Sprintf("v%d AS c%d", i, i));
    }
  }
  st.Add("steps", "SELECT " + Items(step_items) + " FROM epi2");
  for (size_t i = 0; i < spec.Step.size(); ++i) {
    st.arms.push_back(Sprintf("SELECT eord, id, epn, step_idx, turn, %d AS slot_idx, %s AS name, c%d AS val FROM steps",
                              i, Lit(spec.Step[i].Name), i));
  }
  if (spec.Step.empty()) {
    st.arms.push_back(
        "SELECT eord, id, epn, step_idx, turn, 0 AS slot_idx, CAST(NULL AS VARCHAR) AS name, CAST(NULL AS VARCHAR) AS "
        "val FROM steps");
  }
  st.columns = "id, epn, step_idx, turn, name, val";
  st.order = "eord, epn, step_idx, slot_idx";
  return st.Text();
}

}  // namespace ot::animation
