// Which result tables an experiment has, opening its dataset with them, writing the final
// tables, recording runs in ot.runs and routing the engine's batches.
#include <filesystem>
#include <utility>

#include "base/printfmt/printfmt.h"
#include "base/canonjson/json.h"
#include "core/dataset/options.h"
#include "core/engine/model/logs.h"
#include "core/experiment/experiment.h"
#include "core/experiment/run_dataset.h"
#include "core/filesystem/filelayout/names.h"
#include "core/filesystem/filelayout/paths.h"
#include "core/filesystem/fsutil/posix.h"
#include "core/sqlname/sqlname.h"

namespace ot::experiment {

namespace {

// Names in main are the ones queries use (see countByState and logTables). The ot schema holds the
// two tables behind each machine of a flushing run, so both kinds can share a machine's name
// without clashing.
dataset::Table mainTable(std::string name) { return {.schema = "main", .name = std::move(name)}; }
dataset::Table otTable(std::string name) { return {.schema = "ot", .name = std::move(name)}; }

// A table definition whose columns are filled in by the declarer.
dataset::TableDef tableDef(dataset::Table table, std::string turn_column = {}, bool align = false) {
  dataset::TableDef def;
  def.table = std::move(table);
  def.turn_column = std::move(turn_column);
  // Only the retired_ tables of a flushing run ask for aligned inserts; every other caller keeps
  // the default of false.
  def.align_inserts = align;
  return def;
}

// For the log tables, whose columns come from a fixed list in the model. The other tables take
// theirs from an Arrow schema in declarer::declare.
dataset::Declared declaredColumns(std::span<const model::LogColumn> columns) {
  dataset::Declared out;
  for (const model::LogColumn& c : columns) {
    out.columns.push_back(dataset::Column{std::string(c.Name), std::string(c.Type), c.NotNull});
  }
  return out;
}

// Opens a reader just to ask for its schema and drops it without pulling a batch, so declaring a
// table costs no row reads.
Result<arrow::SchemaPtr> readerSchema(arrowexport::TableSource source, arrowexport::ReaderOptions options) {
  OT_ASSIGN_OR_RETURN(std::unique_ptr<arrowexport::RecordReader> reader,
                      arrowexport::Reader(std::move(source), std::move(options)));
  return reader->Schema();
}

// Fills the table definitions and views while the tables are declared.
struct declarer {
  // Held by reference, so a declarer must not outlive the request it was built from; declareTables
  // keeps both within one call.
  const declareRequest& req;
  declaredTables out;

  // Takes the columns from the same kind of reader that later supplies the rows, so that the
  // declared table and the written batches agree. The definition is added last: a source whose
  // schema cannot be read adds nothing to out.
  ot::Status declare(dataset::TableDef def, const arrowexport::TableSource& source) {
    arrowexport::ReaderOptions options{.Config = req.sim->Config.get(), .IncludeSystem = req.snapshots.IncludeSystem};
    if (!def.turn_column.empty()) {
      // The turn's value does not matter here, as only the schema is read. Setting it together
      // with the column name makes the reader's schema include that column.
      options.Turn = 0;
      options.TurnColumn = def.turn_column;
    }
    auto schema = readerSchema(source, std::move(options));
    if (!schema) return printfmt::Errorf("declaring %s: %w", def.table.String(), schema.error());
    def.columns = dataset::ArrowColumns{.schema = *schema};
    out.tables.push_back(std::move(def));
    return {};
  }
};

}  // namespace

// Finds the dataset table for a batch or a count. A table with an empty name means that this run
// has none for it, for example the event log when it is switched off. There is no catch-all
// overload, so an alternative added to telemetry::RunTable must get its own here.
dataset::Table RouteRunTable(const runDataset& data, const telemetry::RunTable& table) {
  struct visitor {
    const runDataset& d;
    dataset::Table operator()(const telemetry::EnvironmentSnapshot&) const { return d.snapshots.environment; }
    dataset::Table operator()(const telemetry::DecisionLog&) const { return d.decisionLog; }
    dataset::Table operator()(const telemetry::EventLog&) const { return d.eventLog; }
    dataset::Table operator()(const telemetry::MachineSnapshot& s) const {
      const auto& list = d.snapshots.machines;
      // The list exists only when entity snapshots are on. With 3 machines the indexes 0 to 2 are
      // valid, while -1 and 3 give the empty table instead of reading outside the vector.
      if (!list || s.Machine < 0 || s.Machine >= static_cast<int64_t>(list->size())) return {};
      return (*list)[static_cast<size_t>(s.Machine)];
    }
    dataset::Table operator()(const telemetry::RetiredSegment& s) const {
      // The retired list is filled for flushing runs only, so for other runs it is empty and every
      // index ends here.
      if (s.Machine < 0 || s.Machine >= static_cast<int64_t>(d.retired.size())) return {};
      return d.retired[static_cast<size_t>(s.Machine)];
    }
  };
  return std::visit(visitor{data}, table);
}

// Nothing is returned to the engine, so a failed insert shows up later: syncDataset asks Written
// for each retired table, and closeRun gets the error from Drain.
void runSink::Append(const telemetry::RunTable& table, arrow::RecordBatchPtr batch) {
  data_->ds->Append(RouteRunTable(*data_, table), std::move(batch));
}

// Uses the same routing as Append, so the answer is about the very table that the batches went to.
Result<int64_t> runSink::Written(const telemetry::RunTable& table) {
  return data_->ds->Written(RouteRunTable(*data_, table));
}

// Builds the table list and the runDataset that remembers the tables' names. machines, and retired
// in a flushing run, get one entry per state machine in the config's order; routing, syncDataset
// and checkRetiredRows rely on position i meaning machine i. The ds member stays unset until
// openDatasetShaped has opened the sink.
Result<declaredTables> declareTables(const declareRequest& req) {
  declarer d{.req = req, .out = {}};
  d.out.data = std::make_shared<runDataset>();
  runDataset& data = *d.out.data;
  data.flushing = req.flushing;
  const runtime::Experiment& sim = *req.sim;
  const store::ArchetypeEntityStore* st = sim.Store.get();
  if (st == nullptr) return Fail("the dataset reads an *store.ArchetypeEntityStore, not <nil>");
  const model::Config& cfg = *sim.Config;
  const bool entitySnapshots = req.snapshots.Entities;
  // Creates one blank entry per machine up front, because the loop below assigns by index. That
  // the optional is set at all is what RouteRunTable tests.
  if (entitySnapshots) data.snapshots.machines.emplace(cfg.StateMachines.size());

  for (size_t i = 0; i < cfg.StateMachines.size(); ++i) {
    const model::StateMachine& m = cfg.StateMachines[i];
    const store::Archetype* arch = st->Archetype(static_cast<model::MachineIdx>(i));
    if (arch == nullptr) return Fail(printfmt::Sprintf("declaring the dataset: no archetype for machine %q", m.Name));
    // countByState derives its table names with the same function, so a change of naming has to
    // reach both.
    const std::string name = filelayout::SafeTableName(m.Name);
    // This source serves only to declare columns here, so the row selection has no effect on the
    // result.
    const arrowexport::TableSource rows = arrowexport::MachineRows{.Arch = arch, .Rows = arrowexport::Selected{}};
    // Without flushing, every entity stays in memory and the final table can be rewritten whole,
    // so one table in main per machine is enough.
    if (!req.flushing) {
      data.machines.push_back(mainTable(name));
      OT_RETURN_IF_ERROR(d.declare(tableDef(mainTable(name)), rows));
      if (entitySnapshots) {
        OT_RETURN_IF_ERROR(d.declare(tableDef(mainTable("snapshot_" + name), "turn"), rows));
        (*data.snapshots.machines)[i] = mainTable("snapshot_" + name);
      }
      continue;
    }
    // A flushing run splits each machine in two: rows that left memory go to the retired table
    // during the run, and the rest are written to the resident table by syncDataset. For a table
    // name of person these are ot.retired_person and ot.resident_person, and the view main.person
    // stands over both.
    data.retired.push_back(otTable("retired_" + name));
    data.machines.push_back(otTable("resident_" + name));
    // retired_turn is what lets a rewind count and cut the rows by turn. The resident table has no
    // such column, since it is replaced as a whole at each sync.
    OT_RETURN_IF_ERROR(d.declare(tableDef(otTable("retired_" + name), "retired_turn", true), rows));
    OT_RETURN_IF_ERROR(d.declare(tableDef(otTable("resident_" + name)), rows));
    // The view takes the name that a non-flushing run gives its table, so queries such as
    // countByState work on either shape. retired_turn is named apart because just one of the two
    // tables has it.
    d.out.views.push_back(
        dataset::ViewDef{mainTable(name), {otTable("retired_" + name), otTable("resident_" + name)}, {"retired_turn"}});
  }

  // Without cells, data.environment keeps its empty name, which syncDataset reads as nothing to
  // write.
  if (std::optional<space::Cells> cells = sim.EnvironmentCells()) {
    const arrowexport::TableSource source = arrowexport::EnvironmentCells{.Cells = arrowexport::SourceOf(*cells)};
    data.environment = mainTable("environment");
    OT_RETURN_IF_ERROR(d.declare(tableDef(data.environment), source));
    if (req.snapshots.Environment) {
      OT_RETURN_IF_ERROR(d.declare(tableDef(mainTable("snapshot_environment"), "turn"), source));
      data.snapshots.environment = mainTable("snapshot_environment");
    }
  }
  // No name is kept in data for the edges: openDatasetShaped writes them once, right after
  // opening, and syncDataset leaves them alone.
  if (std::optional<space::Edges> edges = sim.EnvironmentEdges()) {
    OT_RETURN_IF_ERROR(d.declare(tableDef(mainTable("environment_edges")),
                                 arrowexport::EnvironmentEdges{.Edges = arrowexport::SourceOf(*edges)}));
  }
  if (req.eventLog) {
    // The name doubles as a flag: maxEventSeqs skips its query when it is empty.
    data.eventLog = mainTable("event_log");
    dataset::TableDef def = tableDef(data.eventLog, "turn");
    def.columns = declaredColumns(model::EventLogColumns());
    d.out.tables.push_back(std::move(def));
  }
  if (req.decisionLog) {
    data.decisionLog = mainTable("decision_log");
    dataset::TableDef def = tableDef(data.decisionLog, "turn");
    def.columns = declaredColumns(model::DecisionLogColumns());
    d.out.tables.push_back(std::move(def));
  }
  // The move is needed because d.out is a member of a local, which a plain return would copy.
  return std::move(d.out);
}

// Replaces the content of several tables in one Commit. All batches are gathered in memory first,
// so a source that fails to read returns an error before anything has been sent to the sink.
ot::Status commitReaders(DatasetSink& sink, const std::vector<tableReader>& tables,
                         const arrowexport::ReaderOptions& options, std::vector<dataset::Change> extra) {
  std::vector<dataset::Change> changes;
  changes.reserve(tables.size() + extra.size());
  for (const tableReader& t : tables) {
    auto reader = arrowexport::Reader(t.source, options);
    if (!reader) return printfmt::Errorf("reading %s: %w", t.table.String(), reader.error());
    dataset::RecordStream rows;
    // The schema is set apart from the batches, so a source without rows still yields a
    // well-formed, empty table content.
    rows.schema = (*reader)->Schema();
    while ((*reader)->Next()) rows.batches.push_back((*reader)->RecordBatch());
    // Next returns false both at the end and on a failure; without this check a broken read would
    // be committed as a shorter table.
    if (ot::Status s = (*reader)->Err(); !s.ok()) return printfmt::Errorf("reading %s: %w", t.table.String(), s.error());
    changes.push_back(dataset::TableContent{.table = t.table, .rows = std::move(rows)});
  }
  // The extra changes follow the table contents, so syncDataset's SyncedTurn comes after the rows
  // it describes.
  for (dataset::Change& c : extra) changes.push_back(std::move(c));
  return sink.Commit(std::move(changes));
}

// duckdb_tables() lists tables and not views, so this suits the log tables but would not find a
// flushing run's machine, which is a view in main. The name is bound as a parameter and needs no
// quoting.
Result<bool> hasMainTable(const model::DatasetQuery& query, const std::string& name) {
  OT_ASSIGN_OR_RETURN(model::DatasetRows rows,
                      query(Context::Background(), 0,
                            "SELECT count(*) FROM duckdb_tables() WHERE database_name = current_database() AND "
                            "schema_name = 'main' AND table_name = ?",
                            {std::any(name)}));
  std::any first;
  if (!rows.Rows.empty() && !rows.Rows[0].empty()) first = rows.Rows[0][0];
  // The pointer form of any_cast gives null on another type or an empty value instead of throwing,
  // so an unexpected result becomes an error that names the type found.
  const int64_t* n = std::any_cast<int64_t>(&first);
  if (n == nullptr) return Fail(printfmt::Sprintf("looking up table %s: got %s", name, TypeName(first)));
  return *n > 0;
}

// Only for error messages. Types outside this list fall back to the compiler's own name for them,
// which differs between platforms.
std::string TypeName(const std::any& value) {
  if (!value.has_value()) return "<nil>";
  if (value.type() == typeid(int64_t)) return "int64";
  if (value.type() == typeid(uint64_t)) return "uint64";
  if (value.type() == typeid(double)) return "float64";
  if (value.type() == typeid(bool)) return "bool";
  if (value.type() == typeid(std::string)) return "string";
  if (value.type() == typeid(duckdb::Time)) return "time.Time";
  return value.type().name();
}

// --- The facade's methods ------------------------------------------------------------------------

ot::Status Experiment::openDataset(const Population& population) {
  if (!backend_.Open) return Fail("the experiment has no dataset writer: pass the target's DatasetBackend to New");
  const std::string dir = Dir();
  if (dir.empty()) {
    return Fail("the experiment has no directory for its dataset: give it a Root, ScenarioID and ExperimentID");
  }
  // The directory has to exist before the backend can create the database file in it.
  if (ot::Status s = fsutil::internal::MkdirAll(dir); !s.ok()) {
    return printfmt::Errorf("creating the experiment directory: %w", s.error());
  }
  if (std::holds_alternative<Seeded>(population)) {
    // A seeded population starts a new history, so an existing file is replaced, and the
    // simulation itself says whether the run is flushing.
    return openDatasetShaped(*sim_, sim_->Flushing(), dataset::ExistingFile::kReplaceExisting);
  }
  // Restored: the run comes from a checkpoint next, so the file is reused in the shape it has.
  ot::Status opened = openDatasetShaped(*sim_, false, dataset::ExistingFile::kKeepMatching);
  if (opened.ok()) return {};
  // The first attempt assumes a file that is not flushing. If the mismatch says that the file's
  // flushing key is true, the same open is tried once more in that shape; any other mismatch goes
  // on to the check below.
  const auto* mismatch = ot::As<dataset::MismatchError>(opened.error());
  if (mismatch != nullptr && mismatch->key == "flushing" && mismatch->found == "true") {
    opened = openDatasetShaped(*sim_, true, dataset::ExistingFile::kKeepMatching);
    if (opened.ok()) return {};
  }
  // A file this run cannot reuse stays as it is, unopened, until a checkpoint has been read: loading
  // one replaces it, and an archive that cannot be read leaves the old dataset whole.
  if (dataset::NotReusable(opened.error())) return {};
  return opened;
}

// Opens the file with the tables that sim needs. sim is a parameter because a rewind opens the
// dataset for the checkpoint's run while sim_ is still the old one. data_ is assigned last, so
// after a failure it is what it was before the call.
ot::Status Experiment::openDatasetShaped(const runtime::Experiment& sim, bool flushing,
                                         dataset::ExistingFile existing) {
  OT_ASSIGN_OR_RETURN(declaredTables declared, declareTables({.sim = &sim,
                                                              .flushing = flushing,
                                                              .snapshots = snapshots_,
                                                              .eventLog = eventLog_,
                                                              .decisionLog = decisionLog_}));
  const dataset::Options options{.tables = std::move(declared.tables),
                                 .views = std::move(declared.views),
                                 .queue_depth = 0,
                                 .include_system_columns = snapshots_.IncludeSystem,
                                 .flushing = flushing,
                                 .existing = existing};
  OT_ASSIGN_OR_RETURN(std::shared_ptr<DatasetSink> sink, backend_.Open(DuckDBPath(), *sim.Config, options));
  // From here the tables' names and the open sink travel together in one shared object, which
  // runSink also holds.
  declared.data->ds = sink;
  if (std::optional<space::Edges> edges = sim.EnvironmentEdges()) {
    const std::vector<tableReader> tables{
        {.table = mainTable("environment_edges"),
         .source = arrowexport::EnvironmentEdges{.Edges = arrowexport::SourceOf(*edges)}}};
    ot::Status s =
        commitReaders(*sink, tables, {.Config = sim_->Config.get(), .IncludeSystem = snapshots_.IncludeSystem}, {});
    if (!s.ok()) {
      Error failure = printfmt::Errorf("writing the environment's edges: %w", s.error());
      // The sink is closed by hand since data_ does not have it yet. An error from closing is
      // joined to the first one, not put in its place.
      if (ot::Status c = sink->Close(); !c.ok()) failure = Error::Join({failure, c.error()});
      return failure;
    }
  }
  data_ = std::move(declared.data);
  return {};
}

// Writes the state in memory over the final tables and records the turn it belongs to. It needs an
// open dataset whose shape matches the run in sim_, so LoadCheckpoint calls it only after both
// have been switched.
ot::Status Experiment::syncDataset() {
  if (data_ == nullptr) return Error::From(ErrExperimentClosed);
  // This happens when openDataset reused a flushing run's file and no checkpoint has been loaded
  // since: the tables are split, but the run in memory is not a flushing one.
  if (sim_->Flushing() != data_->flushing) {
    return Fail(
        "the dataset is a flushing run's and the experiment holds no flushing run: load the run's checkpoint first");
  }
  // Retired rows are no longer in memory, so a lost insert cannot be made good by writing the
  // tables again. Checking first keeps a view with gaps from being recorded as synced. Other runs
  // have no retired tables and skip this loop.
  for (const dataset::Table& t : data_->retired) {
    if (auto written = data_->ds->Written(t); !written) {
      return printfmt::Errorf(
          "%s lost rows to a failed insert, so the machine's table would be missing them: load a checkpoint from "
          "before the failure to run that part again: %w",
          t.String(), written.error());
    }
  }
  const store::ArchetypeEntityStore* st = sim_->Store.get();
  std::vector<tableReader> tables;
  for (size_t i = 0; i < data_->machines.size(); ++i) {
    // In a flushing run machines[i] is the resident table, so the active rows replace that part
    // alone and the retired table keeps its rows.
    tables.push_back({.table = data_->machines[i],
                      .source = arrowexport::MachineRows{.Arch = st->Archetype(static_cast<model::MachineIdx>(i)),
                                                         .Rows = arrowexport::AllActive{}}});
  }
  if (!data_->environment.name.empty()) {
    if (std::optional<space::Cells> cells = sim_->EnvironmentCells()) {
      tables.push_back({.table = data_->environment,
                        .source = arrowexport::EnvironmentCells{.Cells = arrowexport::SourceOf(*cells)}});
    }
  }
  // The turn goes into the same commit as the rows, so the two are handed to the sink as one unit.
  return commitReaders(*data_->ds, tables, {.Config = sim_->Config.get(), .IncludeSystem = snapshots_.IncludeSystem},
                       {dataset::SyncedTurn{.turn = sim_->Turn}});
}

namespace {

// A config without parameters gives an empty string, not an empty JSON object. If a name occurs
// twice, the later value replaces the earlier one.
Result<std::string> parametersJSON(const model::Config& cfg) {
  if (cfg.Parameters.empty()) return std::string();
  canonjson::Value::Object members;
  for (const model::Parameter& p : cfg.Parameters) members[p.Name] = canonjson::Value(p.Value);
  auto text = canonjson::Encode(canonjson::Value(std::move(members)));
  if (!text) return Fail(printfmt::Errorf("encoding the run's parameters: %w", text.error()));
  return *text;
}

}  // namespace

// Records a new run and connects the engine to the dataset. Everything that can fail comes before
// the outputs are configured, so the engine never writes rows for a run that was not recorded.
ot::Status Experiment::openRun() {
  if (data_ == nullptr) return Error::From(ErrExperimentClosed);
  OT_ASSIGN_OR_RETURN(const int32_t id, data_->ds->NextRunID());
  // Encoded ahead of the commit, so parameters that cannot be encoded leave no opened run behind.
  OT_ASSIGN_OR_RETURN(std::string params, parametersJSON(*sim_->Config));
  OT_RETURN_IF_ERROR(data_->ds->Commit({dataset::RunOpened{.id = id,
                                                           .start_turn = sim_->Turn,
                                                           .seed = sim_->Seed(),
                                                           .started_at = std::chrono::system_clock::now(),
                                                           .parameters = std::move(params)}}));
  data_->runID = id;
  // closeRun needs the starting turn to find the rows that retired during this run.
  data_->runStart = sim_->Turn;
  // The sink shares ownership of data_, so the dataset outlives any batch the engine still sends;
  // closeRun releases it by resetting the outputs.
  sim_->ConfigureRunOutputs({.Sink = std::make_shared<runSink>(data_),
                             .RunID = id,
                             .Event = eventLog_,
                             .Decision = decisionLog_,
                             .IncludeSystem = snapshots_.IncludeSystem});
  return {};
}

// Ends the run in a fixed order: detach the engine, drain the queued rows, then commit the closing
// record. The record is attempted even after a failed drain, so that the run does not stay open in
// the dataset.
ot::Status Experiment::closeRun(bool run_failed) {
  if (data_ == nullptr) return Error::From(ErrExperimentClosed);
  sim_->outputs.reset();  // the engine run writes here no more
  std::optional<Error> drainErr;
  if (ot::Status s = data_->ds->Drain(); !s.ok()) {
    drainErr = printfmt::Errorf("writing the run's log and snapshot rows: %w", s.error());
  }
  // A run that the engine finished still counts as failed when its rows could not be written.
  const bool failed = run_failed || drainErr.has_value();
  std::vector<dataset::Change> changes{dataset::RunClosed{
      .id = data_->runID,
      .end_turn = sim_->Turn,
      .status = std::string(failed ? dataset::kRunFailed : dataset::kRunCompleted),
      .ended_at = std::chrono::system_clock::now(),
  }};
  // An entity synced into the resident table before the run may have retired during it and so
  // stand in both tables. Each change names the pair, the ID to match on and the turn the run
  // began. Without flushing there are no pairs.
  for (size_t i = 0; i < data_->retired.size(); ++i) {
    changes.push_back(dataset::DropRetired{
        .resident = data_->machines[i], .retired = data_->retired[i], .key = "ID", .since = data_->runStart});
  }
  ot::Status committed = data_->ds->Commit(std::move(changes));
  // Both errors are reported if both steps failed; a lone drain error is returned even though the
  // commit went through.
  if (drainErr && !committed.ok()) return Error::Join({*drainErr, committed.error()});
  if (drainErr) return *drainErr;
  return committed;
}

// Asks the file itself, not the current log settings, since a reused dataset is what readers will
// query. The first value is for the event log, the second for the decision log.
Result<std::pair<bool, bool>> Experiment::logTables() const {
  if (data_ == nullptr) return Fail(Error::From(ErrExperimentClosed));
  std::pair<bool, bool> out{false, false};
  OT_RETURN_IF_ERROR(data_->ds->Read([&](const model::DatasetQuery& query) -> ot::Status {
    OT_ASSIGN_OR_RETURN(out.first, hasMainTable(query, "event_log"));
    OT_ASSIGN_OR_RETURN(out.second, hasMainTable(query, "decision_log"));
    return {};
  }));
  return out;
}

// Sums over all machines, so a state name that two of them share gets one entry: 3 entities in
// idle in one and 2 in another give idle = 5.
Result<std::map<std::string, int64_t>> Experiment::countByState() const {
  if (data_ == nullptr) return Fail(Error::From(ErrExperimentClosed));
  std::map<std::string, int64_t> counts;
  ot::Status s = data_->ds->Read([&](const model::DatasetQuery& query) -> ot::Status {
    for (const model::StateMachine& m : sim_->Config->StateMachines) {
      // The name is quoted because it comes from the model and cannot be bound as a parameter the
      // way a value can.
      const std::string sql = "SELECT current_state, count(*) FROM main." +
                              sqlname::QuoteColumn(filelayout::SafeTableName(m.Name)) + " GROUP BY current_state";
      OT_ASSIGN_OR_RETURN(model::DatasetRows rows, query(Context::Background(), 0, sql, {}));
      for (const auto& row : rows.Rows) {
        const std::string* state = row.size() > 0 ? std::any_cast<std::string>(&row[0]) : nullptr;
        const int64_t* n = row.size() > 1 ? std::any_cast<int64_t>(&row[1]) : nullptr;
        // A state that is not a string, such as NULL, is counted under the empty key, so its
        // entities still appear in the total.
        counts[state != nullptr ? *state : std::string()] += n != nullptr ? *n : 0;
      }
    }
    return {};
  });
  if (!s.ok()) return Fail(printfmt::Errorf("counting the dataset's entities by state: %w", s.error()));
  return counts;
}

}  // namespace ot::experiment
