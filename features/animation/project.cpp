// Running a projection: validation, the statement, the confined query and the reshaped answer.
#include <re2/re2.h>

#include <semaphore>

#include "base/context/context.h"
#include "core/engine/model/outcome.h"
#include "features/animation/internal.h"

namespace ot::animation {

namespace {

using printfmt::Sprintf;

// Projections open a confined session of their own each (hundreds of megabytes for up to half a
// minute): at most this many run at once in the process, later callers wait their turn.
std::counting_semaphore<kMaxConcurrentProjections>& Sessions() {
  // A local static is built once, on first use, even when several threads arrive together. All
  // datasets share it, so the limit holds for the process and not per dataset.
  static std::counting_semaphore<kMaxConcurrentProjections> sessions(kMaxConcurrentProjections);
  return sessions;
}

const RE2& EventLogTableRE() {
  // Matches "FROM event_log" and "join dataset.main.event_log" in any case. The closing \b keeps
  // out longer names such as event_log_old, because the underscore counts as a word character.
  static const RE2 re(R"((?i)\b(?:from|join)\s+(?:dataset\.(?:main\.)?)?event_log\b)");
  return re;
}

// Stands in for the query's result when there is no event log. The column counts 3, 4 and 6 must
// agree with the tests in the Reshape functions, or the empty answer would fail as a wrong column
// count.
model::DatasetRows EmptyProjectionRows(const Spec& spec) {
  model::DatasetRows rows;
  if (!spec.SQL.empty() || !spec.Aggregates.empty()) return rows;
  if (spec.Shape == kShapeGlobalSnapshot) {
    rows.Columns = {"step", "name", "val"};
  } else if (spec.Shape == kShapeEntityTimeline) {
    rows.Columns = {"id", "turn", "name", "val"};
  } else {
    rows.Columns = {"id", "epn", "step_idx", "turn", "name", "val"};
  }
  return rows;
}

bool HasSlot(const std::vector<FrameSlot>& slots, const std::string& name) {
  for (const FrameSlot& s : slots)
    if (s.Name == name) return true;
  return false;
}

// An index read from a row (a step, turn or step index): never negative, and never beyond the
// rows read, since each unit of the answer has at least one row.
ot::Result<int64_t> Index(const std::any& cell, size_t rows, std::string_view what) {
  OT_ASSIGN_OR_RETURN(int64_t v, CellInt(cell));
  // Tested first, because the cast to unsigned below would turn -1 into a huge number and give a
  // misleading message.
  if (v < 0) return Fail(Sprintf("%s %d is negative", what, v));
  // The callers fill lists up to this index, so the bound limits what one row can cost: a lone row
  // with step 1000000 is refused instead of growing a million frames.
  if (static_cast<uint64_t>(v) > rows) return Fail(Sprintf("%s %d is beyond the %d rows read", what, v, rows));
  return v;
}

TableResult ReshapeTable(const model::DatasetRows& rows) {
  TableResult t{.Columns = rows.Columns, .Truncated = rows.Truncated};
  t.Rows.reserve(rows.Rows.size());
  for (const auto& row : rows.Rows) {
    std::vector<std::string> cells;
    cells.reserve(row.size());
    // Stored as finished JSON text; the encoder later copies it into the answer unchanged.
    for (const auto& c : row) cells.push_back(CellJSON(c));
    t.Rows.push_back(std::move(cells));
  }
  return t;
}

ot::Result<GlobalSnapshotResult> ReshapeGlobalSnapshot(const Spec& spec, const model::DatasetRows& rows) {
  if (rows.Columns.size() != 3) {
    return Fail(Sprintf("reshaping global-snapshot: got %d columns, want 3 (step, name, val)", rows.Columns.size()));
  }
  GlobalSnapshotResult out{.Truncated = rows.Truncated};
  for (const auto& row : rows.Rows) {
    auto step = Index(row[0], rows.Rows.size(), "step");
    if (!step) return Fail(printfmt::Errorf("reshaping global-snapshot step: %w", step.error()));
    // Keeps each frame's position equal to its step, whatever order the rows come in. Step 0
    // followed by step 3 also creates frames 1 and 2, which stay empty unless later rows fill
    // them.
    while (static_cast<int64_t>(out.Frames.size()) <= *step) {
      out.Frames.push_back({.Step = static_cast<int64_t>(out.Frames.size())});
    }
    const std::string* name = CellText(row[1]);
    // Comes after the loop above on purpose: a row without a name or value still makes its frame
    // exist, it just sets no slot.
    if (name == nullptr || CellIsNull(row[2])) continue;
    if (!HasSlot(spec.Frame, *name)) return Fail(Sprintf("reshaping global-snapshot: no slot named %q", *name));
    auto v = DecodeJSONCell(row[2]);
    if (!v) return Fail(printfmt::Errorf("reshaping global-snapshot slot %q: %w", *name, v.error()));
    // When two rows give the same step and name, the later one wins.
    out.Frames[*step].Values.insert_or_assign(*name, std::move(*v));
  }
  return out;
}

// Reads the rows three times: for the number of turns, for the number of distinct entities, and to
// fill the lists. The turns must be known first because each entity's lists get their full length
// as soon as it is met.
ot::Result<EntityTimelineResult> ReshapeEntityTimeline(const Spec& spec, const model::DatasetRows& rows) {
  if (rows.Columns.size() != 4) {
    return Fail(
        Sprintf("reshaping entity-timeline: got %d columns, want 4 (id, turn, name, val)", rows.Columns.size()));
  }
  EntityTimelineResult out{.Truncated = rows.Truncated};
  for (const auto& row : rows.Rows) {
    auto turn = Index(row[1], rows.Rows.size(), "turn");
    if (!turn) return Fail(printfmt::Errorf("reshaping entity-timeline turn: %w", turn.error()));
    out.Turns = std::max(out.Turns, *turn + 1);
  }
  // The statement gives every entity `turns` rows per slot (the last one perhaps cut short):
  // lists beyond that would be built from nothing the rows hold.
  std::map<std::string, size_t> seen;
  for (const auto& row : rows.Rows)
    if (const std::string* id = CellText(row[0])) seen.emplace(*id, seen.size());
  const uint64_t per_entity = static_cast<uint64_t>(out.Turns) * std::max<size_t>(1, spec.Frame.size());
  // With 3 entities, 4 turns and 2 slots each entity takes 8 rows. The last may be cut short, so
  // (3 - 1) * 8 = 16 rows are the least that fit, and 15 are refused.
  if (!seen.empty() && (seen.size() - 1) * per_entity > rows.Rows.size()) {
    return Fail(Sprintf("reshaping entity-timeline: %d entities of %d turns do not fit %d rows", seen.size(), out.Turns,
                        rows.Rows.size()));
  }
  // The map is used again with another meaning: from here it gives an id's position in
  // out.Entities, so the counts above must not remain.
  seen.clear();
  for (const auto& row : rows.Rows) {
    const std::string* id = CellText(row[0]);
    if (id == nullptr) {
      return Fail(Sprintf("reshaping entity-timeline id: got %s, want string", CellTypeName(row[0])));
    }
    // emplace leaves an id that is already there alone and returns its entry, so entities keep the
    // order of their first row, and rows of different entities may be mixed.
    auto [it, fresh] = seen.emplace(*id, out.Entities.size());
    if (fresh) {
      EntityTimelineEntry e{.ID = *id};
      // Each slot starts as nulls for all turns, so a turn without a value still shows as null and
      // every list has the same length.
      for (const FrameSlot& s : spec.Frame) e.Fields[s.Name].assign(static_cast<size_t>(out.Turns), canonjson::Value());
      out.Entities.push_back(std::move(e));
    }
    const std::string* name = CellText(row[2]);
    if (name == nullptr || CellIsNull(row[3])) continue;
    auto slot = out.Entities[it->second].Fields.find(*name);
    if (slot == out.Entities[it->second].Fields.end()) {
      return Fail(Sprintf("reshaping entity-timeline: no slot named %q", *name));
    }
    auto v = DecodeJSONCell(row[3]);
    if (!v) return Fail(printfmt::Errorf("reshaping entity-timeline slot %q: %w", *name, v.error()));
    // CellInt cannot fail here, and the position is in range: the first pass put the same cell
    // through Index and made Turns at least one greater than each turn.
    slot->second[static_cast<size_t>(*CellInt(row[1]))] = std::move(*v);
  }
  return out;
}

ot::Result<EpisodesResult> ReshapeEpisodes(const Spec& spec, const model::DatasetRows& rows) {
  if (rows.Columns.size() != 6) {
    return Fail(Sprintf("reshaping episodes: got %d columns, want 6 (id, epn, step_idx, turn, name, val)",
                        rows.Columns.size()));
  }
  EpisodesResult out{.Truncated = rows.Truncated};
  std::string last_id;
  // Index refuses negative numbers, so -1 matches no real episode.
  int64_t last_epn = -1;
  const size_t n = rows.Rows.size();
  for (const auto& row : rows.Rows) {
    const std::string* id = CellText(row[0]);
    if (id == nullptr) return Fail(Sprintf("reshaping episodes id: got %s, want string", CellTypeName(row[0])));
    auto epn = Index(row[1], n, "episode");
    if (!epn) return Fail(printfmt::Errorf("reshaping episodes index: %w", epn.error()));
    auto step = Index(row[2], n, "step");
    if (!step) return Fail(printfmt::Errorf("reshaping episodes step: %w", step.error()));
    // Read without the row bound of Index, since the turn is just stored and does not size or
    // index anything: turn 500 among 3 rows is fine.
    auto turn = CellInt(row[3]);
    if (turn && *turn < 0) turn = Fail(Sprintf("turn %d is negative", *turn));
    if (!turn) return Fail(printfmt::Errorf("reshaping episodes turn: %w", turn.error()));
    // Compared with the previous row alone, so the rows must arrive grouped by id and episode. An
    // episode whose rows are split by another's would appear twice in the answer.
    if (out.Episodes.empty() || *id != last_id || *epn != last_epn) {
      // With a boundary one id can have several episodes, so the number is added: id "a" and
      // episode 2 give "a#2". Without one the id stands alone.
      out.Episodes.push_back({.ID = spec.EpisodeBoundary.empty() ? *id : Sprintf("%s#%d", *id, *epn)});
      last_id = *id;
      last_epn = *epn;
    }
    auto& steps = out.Episodes.back().Steps;
    while (static_cast<int64_t>(steps.size()) <= *step) {
      // A step takes its turn from the row that first creates it, and so do the steps filled in
      // before it; later rows of the same step leave the turn as it is.
      steps.push_back(canonjson::Value::Object{{"turn", canonjson::Value(*turn)}});
    }
    const std::string* name = CellText(row[4]);
    if (name == nullptr || CellIsNull(row[5])) continue;
    if (!HasSlot(spec.Step, *name)) return Fail(Sprintf("reshaping episodes: no slot named %q", *name));
    auto v = DecodeJSONCell(row[5]);
    if (!v) return Fail(printfmt::Errorf("reshaping episodes slot %q: %w", *name, v.error()));
    steps[*step].insert_or_assign(*name, std::move(*v));
  }
  return out;
}

// Raw SQL must be one query: the session runs every statement of a text before the last, so a
// second statement would run in part before anything could refuse it. The text is parsed, never
// run, by the database's own parser (a bound argument of the probe); a text that does not parse
// is left to fail as the statement error it is, before anything of it runs.
ot::Status CheckOneStatement(const ProjectionDataset& ds, const std::string& sql) {
  // Tested before the probe so that the message comes back bare, without the "executing" prefix
  // that probe failures get.
  if (!ds.Query) return Error::New("projection dataset has no query executor");
  auto probe = ds.queryWith("SELECT CAST(json_serialize_sql(CAST(? AS VARCHAR)) AS VARCHAR)", {std::any(sql)});
  if (!probe) return printfmt::Errorf("executing duckdb projection: %w", probe.error());
  if (probe->Rows.size() != 1 || probe->Rows[0].size() != 1) return {};
  auto parsed = DecodeJSONCell(probe->Rows[0][0]);
  if (!parsed) return {};
  const auto* object = std::get_if<canonjson::Value::Object>(&parsed->V);
  if (object == nullptr) return {};
  auto error = object->find("error");
  // holds_alternative goes first because std::get throws when the variant holds another type.
  if (error != object->end() && std::holds_alternative<bool>(error->second.V) && std::get<bool>(error->second.V)) {
    auto type = object->find("error_type");
    const std::string* kind = type != object->end() ? std::get_if<std::string>(&type->second.V) : nullptr;
    // A syntax error is let through, and ds.query then reports it with the database's own message.
    // Any other refusal by the probe means the text is not a plain SELECT.
    if (kind != nullptr && *kind == "parser") return {};
    return Invalid("raw sql must be a single SELECT statement");
  }
  auto statements = object->find("statements");
  if (statements == object->end()) return {};
  const auto* list = std::get_if<canonjson::Value::Array>(&statements->second.V);
  if (list != nullptr && list->size() > 1) {
    return Invalid("raw sql must be a single statement, got %d", list->size());
  }
  return {};
}

ot::Result<Result> ProjectSpec(const ProjectionDataset& ds, const Spec& spec) {
  // Compiled before the event log is considered, so an invalid spec is an error even where the
  // answer would be empty.
  OT_ASSIGN_OR_RETURN(std::string sql, CompileProjectionSQL(spec));
  // Shapes and aggregates get the empty answer whenever the log is missing. Raw SQL gets it only
  // when its text names the log table; other raw queries still run.
  if (!ds.EventLog && (spec.SQL.empty() || RE2::PartialMatch(sql, EventLogTableRE()))) {
    model::DatasetRows empty = EmptyProjectionRows(spec);
    // Goes through the normal reshaping, so the empty answer has the same form as a real one.
    OT_ASSIGN_OR_RETURN(Result r, ReshapeProjectionRows(spec, &empty));
    r.NoEventLog = true;
    return r;
  }
  // The probe and the query take and release a session slot one after the other, so one projection
  // does not hold two at once.
  if (!spec.SQL.empty()) OT_RETURN_IF_ERROR(CheckOneStatement(ds, sql));
  auto rows = ds.query(sql);
  if (!rows) {
    const Error& err = rows.error();
    // For raw SQL a failing statement or a timeout is the request's own fault and wraps the
    // sentinel. Compiled statements keep the plain execution error.
    if (!spec.SQL.empty()) {
      // The message is passed as an argument to "%s", since a percent sign in it would otherwise
      // be read as a format.
      if (const auto* statement = As<model::StatementError>(err)) return Fail(Invalid("%s", statement->Msg));
      if (Is(err, ErrDeadlineExceeded)) return Fail(Invalid("query exceeded its time limit"));
    }
    return Fail(printfmt::Errorf("executing duckdb projection: %w", err));
  }
  return ReshapeProjectionRows(spec, &*rows);
}

}  // namespace

ot::Result<model::DatasetRows> ProjectionDataset::query(const std::string& sql) const { return queryWith(sql, {}); }

ot::Result<model::DatasetRows> ProjectionDataset::queryWith(const std::string& sql,
                                                            const std::vector<std::any>& args) const {
  // Returns before the slot is taken, so a dataset without an executor does not wait.
  if (!Query) return Fail(std::string("projection dataset has no query executor"));
  Sessions().acquire();
  // Gives the slot back on every way out, exceptions included. It is declared after acquire(), so
  // it cannot release a slot that was not taken. The executor must not call back into this method:
  // with all slots held that way, each holder would wait for another.
  struct Release {
    ~Release() { Sessions().release(); }
  } release;
  try {
    return Query(Context::Background(), kMaxProjectionTableRows, sql, args);
  } catch (const std::exception& e) {
    return Fail(Sprintf("projection query: %s", e.what()));
  }
}

ot::Result<std::string> CompileProjectionSQL(const Spec& spec) {
  OT_RETURN_IF_ERROR(ValidateSpec(spec));
  // The order SQL, aggregates, shape is repeated in EmptyProjectionRows and ReshapeProjectionRows.
  // The three must stay in step, or rows of one statement would be reshaped as those of another.
  if (!spec.SQL.empty()) return spec.SQL;
  if (!spec.Aggregates.empty()) return CompileAggregatesSQL(spec);
  if (spec.Shape == kShapeGlobalSnapshot) return CompileGlobalSnapshotSQL(spec);
  if (spec.Shape == kShapeEntityTimeline) return CompileEntityTimelineSQL(spec);
  return CompileEpisodesSQL(spec);
}

ot::Result<Result> ReshapeProjectionRows(const Spec& spec, const model::DatasetRows* rows) {
  OT_RETURN_IF_ERROR(ValidateSpec(spec));
  if (rows == nullptr) return Fail(std::string("reshaping projection: nil rows"));
  // The Reshape functions test the column count and then index row[0] to row[5] directly, so each
  // row has to be as wide as the header before they run.
  for (const auto& row : rows->Rows) {
    if (row.size() != rows->Columns.size()) {
      return Fail(
          Sprintf("reshaping projection: a row of %d cells under %d columns", row.size(), rows->Columns.size()));
    }
  }
  Result r;
  if (!spec.SQL.empty() || !spec.Aggregates.empty()) {
    r.Table = ReshapeTable(*rows);
  } else if (spec.Shape == kShapeGlobalSnapshot) {
    OT_ASSIGN_OR_RETURN(r.GlobalSnapshot, ReshapeGlobalSnapshot(spec, *rows));
  } else if (spec.Shape == kShapeEntityTimeline) {
    OT_ASSIGN_OR_RETURN(r.EntityTimeline, ReshapeEntityTimeline(spec, *rows));
  } else {
    OT_ASSIGN_OR_RETURN(r.Episodes, ReshapeEpisodes(spec, *rows));
  }
  return r;
}

ot::Result<Result> ProjectEvents(const ProjectionDataset& ds, const Projection& projection) {
  // Each kind is validated before the dataset is touched. CompileProjectionSQL and
  // ReshapeProjectionRows validate the spec again because they can also be called on their own.
  if (const auto* spec = std::get_if<Spec>(&projection)) {
    OT_RETURN_IF_ERROR(ValidateSpec(*spec));
    return ProjectSpec(ds, *spec);
  }
  if (const auto* window = std::get_if<SnapshotWindow>(&projection)) {
    OT_RETURN_IF_ERROR(ValidateSnapshotWindow(*window));
    OT_ASSIGN_OR_RETURN(SnapshotResult s, ProjectSnapshotWindow(ds, *window));
    return Result{.Snapshot = std::move(s)};
  }
  if (const auto* index = std::get_if<SnapshotIndex>(&projection)) {
    OT_RETURN_IF_ERROR(ValidateSnapshotOf(index->Of));
    OT_ASSIGN_OR_RETURN(SnapshotResult s, ProjectSnapshotIndex(ds, *index));
    return Result{.Snapshot = std::move(s)};
  }
  return Fail(Invalid("no projection"));
}

}  // namespace ot::animation
