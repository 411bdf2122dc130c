// The engine's outward package: the laboratory, the scenario packages and the desktop sidecar
// reach engine services through these names instead of the engine's own packages.
//
//   if (auto r = ds->Commit(changes); !r && ot::Is(r.error(), ostrel::ErrDatasetClosed)) { ... }
//   OT_ASSIGN_OR_RETURN(auto format, ostrel::ParseExportFormat(" CSV "));   // "csv"
//   OT_RETURN_IF_ERROR(ostrel::CopyTree(lab, copy, [](std::string_view rel) { return rel == "experiments"; }));
//
// Constants and sentinels alias the owning package's values (sentinels keep their identity, so
// Is compares them with the package's own); forwarders call the owning package. Everything here
// is constant after start-up and safe to use from any thread.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/error.h"
#include "core/dataset/dataset.h"
#include "core/dataset/export.h"
#include "core/dataset/options.h"
#include "core/dataset/table.h"
#include "core/duckdb/db.h"
#include "core/engine/compile/compile.h"
#include "core/engine/compile/projection/projection.h"
#include "core/engine/issue/rule.h"
#include "core/engine/issue/validation_issue.h"
#include "core/engine/model/action_type.h"
#include "core/engine/model/logs.h"
#include "core/engine/model/reads.h"
#include "core/engine/model/spawn.h"
#include "core/engine/model/value.h"
#include "core/engine/runtime/eval/event_errors.h"
#include "core/engine/runtime/checkpoint/run_checkpoint.h"
#include "core/engine/seed/seed.h"
#include "core/engine/seedfile/seedfile.h"
#include "core/experiment/dataset_reads.h"
#include "core/experiment/errors.h"
#include "core/experiment/event_pages.h"
#include "core/experiment/experiment.h"
#include "core/experiment/filters.h"
#include "core/experiment/machine_names.h"
#include "core/experiment/native_dataset.h"
#include "core/experiment/views.h"
#include "core/experiment/vocabulary.h"
#include "core/filesystem/filelayout/tree.h"
#include "core/osi/metrics.h"
#include "core/scenariofile/scenariofile.h"

namespace ot::ostrel {

// The engine's version.
inline constexpr std::string_view Version = "0.1.1";

// Seed-file modes of a compile source.
inline constexpr seedfile::SeedFiles UseSeedFiles = seedfile::SeedFiles::kUseSeedFiles;
inline constexpr seedfile::SeedFiles IgnoreSeedFiles = seedfile::SeedFiles::kIgnoreSeedFiles;
// Issue severities and the validation stage.
inline constexpr issue::Severity SeverityError = issue::Severity::kError;
inline constexpr issue::Severity SeverityWarning = issue::Severity::kWarning;
inline constexpr issue::Severity SeverityInfo = issue::Severity::kInfo;
inline constexpr issue::Stage StageValidation = issue::Stage::kValidation;
// What opening a dataset does with a file that is already there.
inline constexpr dataset::ExistingFile DatasetKeepMatching = dataset::ExistingFile::kKeepMatching;
inline constexpr dataset::ExistingFile DatasetReplaceMismatched = dataset::ExistingFile::kReplaceMismatched;
inline constexpr dataset::ExistingFile DatasetReplaceExisting = dataset::ExistingFile::kReplaceExisting;
// How query text is run.
inline constexpr duckdb::QueryMode QueryAsWritten = duckdb::QueryMode::kAsWritten;
inline constexpr duckdb::QueryMode QueryVariantsToJSON = duckdb::QueryMode::kVariantsToJSON;
// Field value types, the transition action type and the live frame of an expression.
inline constexpr model::ValueTypeEnum ValueTypeInt = model::ValueTypeEnum::kInt;
inline constexpr model::ValueTypeEnum ValueTypeFloat = model::ValueTypeEnum::kFloat;
inline constexpr model::ValueTypeEnum ValueTypeDimension = model::ValueTypeEnum::kDimension;
inline constexpr model::ActionType ActionTypeTransition = model::ActionType::kTransition;
inline constexpr model::Frame FrameLive = model::Frame::kLive;
inline constexpr projection::ModelForm ModelFormAuthored = projection::ModelFormAuthored;  // forms of the scenario view
inline constexpr projection::ModelForm ModelFormLowered = projection::ModelFormLowered;

// Operators of instance filters, and the default and largest page of instances or events.
inline constexpr experiment::FilterOp FilterEq = experiment::FilterEq;
inline constexpr experiment::FilterOp FilterGte = experiment::FilterGte;
inline constexpr experiment::FilterOp FilterLte = experiment::FilterLte;
inline constexpr int DefaultPageLimit = experiment::DefaultPageLimit;
// The order of event pages.
inline constexpr experiment::EventOrder OldestFirst = experiment::OldestFirst;
inline constexpr experiment::EventOrder NewestFirst = experiment::NewestFirst;
// The outcome of a requested step that fired no event.
inline constexpr experiment::OutcomeKind OutcomeStayed = experiment::OutcomeStayed;
inline constexpr int MaxPageLimit = experiment::MaxPageLimit;

// Values of packages this repository does not hold yet (logging), as the numbers those packages
// give them.
inline constexpr int CheckpointZipFormatVersion = 1;  // of a checkpoint archive's description
inline constexpr int LogFormatText = 0;
inline constexpr int LogFormatJSON = 1;

// Outcomes of a probed semantic-model metric.
inline constexpr osi::OSIMetricOutcome OSIMetricWarn = osi::OSIMetricWarn;
inline constexpr osi::OSIMetricOutcome OSIMetricFail = osi::OSIMetricFail;

// The rule category of packaging rules.
inline constexpr const issue::RuleCategory& CategoryPackaging = issue::CategoryPackaging;

// Sentinel failures of the dataset layer, compared by identity.
inline constexpr const Sentinel& ErrDatasetClosed = dataset::ErrClosed;
inline constexpr const Sentinel& ErrDatasetAlreadyOpen = dataset::ErrAlreadyOpen;
// Of the engine run, the checkpoint reader and seeding.
inline constexpr const Sentinel& ErrTargetNotFound = eval::ErrTargetNotFound;
inline constexpr const Sentinel& ErrCheckpointFormat = runtime::ErrCheckpointFormat;
inline constexpr const Sentinel& ErrSeedLimitExceeded = seed::ErrSeedLimitExceeded;
// Of the experiment facade.
inline constexpr const Sentinel& ErrCheckpointNotFound = experiment::ErrCheckpointNotFound;
inline constexpr const Sentinel& ErrExperimentClosed = experiment::ErrExperimentClosed;
inline constexpr const Sentinel& ErrRetiredRowsMismatch = experiment::ErrRetiredRowsMismatch;
inline constexpr const Sentinel& ErrCheckpointHistoryGone = experiment::ErrCheckpointHistoryGone;
inline constexpr const Sentinel& ErrEntityNotFound = experiment::ErrEntityNotFound;
inline constexpr const Sentinel& ErrExperimentNotReady = experiment::ErrExperimentNotReady;
inline constexpr const Sentinel& ErrInvalidFilter = experiment::ErrInvalidFilter;
inline constexpr const Sentinel& ErrReadOnlyRun = experiment::ErrReadOnlyRun;
inline constexpr const Sentinel& ErrRunInProgress = experiment::ErrRunInProgress;
inline constexpr const Sentinel& ErrTurnsOverflow = experiment::ErrTurnsOverflow;

// The experiment facade, its dataset callbacks and what persisting it reports.
using experiment::DatasetBackend;
using experiment::Experiment;
using experiment::PersistOutcome;

// "ready", "running", "error", ... of a facade's status.
std::string_view StatusText(experiment::Status status);

// Building a facade: its options and populations, and compiling a scenario file for it.
using compile::CompileResult;
using experiment::Options;
using experiment::Restored;
using experiment::Seeded;
// The compiled scenario file at `path` with its issues; `seed_files` says whether machines read
// their seed CSV files or are seeded by count.
CompileResult CompileFile(const std::string& path, seedfile::SeedFiles seed_files = UseSeedFiles);
// The compiled scenario text `bytes`, whose relative files resolve against `dir`.
CompileResult CompileBytes(std::string bytes, std::string dir, seedfile::SeedFiles seed_files = UseSeedFiles);
// The logs a run records when it makes no choice of its own: the scenario's export block, else
// the event log alone.
model::Logs DefaultLogs(const model::Config& config);
// A new facade (see experiment::New), shared by its holders.
Result<std::shared_ptr<experiment::Experiment>> NewExperiment(experiment::Options options,
                                                              experiment::DatasetBackend backend);

// A scenario file's validation issues; a single-step request the run refused.
using issue::IssueList;
using issue::ValidationIssue;
using runtime::Request;
using runtime::RequestRefusedError;

// Whether the text is a checkpoint id of the generated form (the only ids looked for on disk).
bool IsCheckpointID(std::string_view id);

// The scenario view of a compiled scenario in one form, without a source map.
using projection::ScenarioModel;
Result<projection::ScenarioModel> BuildScenarioModel(const model::Config& config, projection::ModelForm form);

// Checkpoint archives of an experiment and what its dataset records about them.
using experiment::CheckpointHistory;
// The ids of the experiment's archives, ascending (see experiment::ListCheckpointIDs).
Result<std::vector<std::string>> ListCheckpointIDs(const std::string& root, const std::string& scenario_id,
                                                   const std::string& experiment_id);
// The dataset's checkpoint history through one read session.
Result<experiment::CheckpointHistory> ReadCheckpointHistory(const experiment::ReadSession& session);
// Whether the archive was written by a flushing run; ErrCheckpointFormat for an older format.
Result<bool> CheckpointFlushing(const std::string& archive);

// A cell of a dataset query as JSON text: null, booleans, numbers and texts as themselves,
// times, lists, maps and exact numbers in the dataset's JSON form.
std::string CellJSON(const std::any& cell);

// A scenario folder without a scenario file (FindConfig's "no scenario config" wraps it).
inline constexpr const Sentinel& ErrNoScenarioFile = scenariofile::ErrNotExist;

// The path of the folder's one scenario file (see scenariofile::FindConfig).
Result<std::string> FindConfig(const std::string& folder);
// The unpacked checkpoint folder under a workbench folder; its archive adds ".zip".
std::string CheckpointDir(std::string_view root, std::string_view scenario, std::string_view experiment,
                          std::string_view checkpoint);
// The stem of a scenario file's artifacts ("Traffic.yaml" gives "Traffic"); one plain file name.
Result<std::string> ArtifactStem(std::string_view source_file, std::string_view scenario_name);

// Writes `target` whole or not at all (a synced temporary file renamed over it), mode 0644.
Status WriteFileBytes(const std::string& target, std::string_view bytes);

// The experiment facade's dataset backend over the dataset package: open, read session over a
// closed file, confined query.
using experiment::ConfinedDatasetQuery;
using experiment::NativeDataset;

// Browsing an experiment: filters of instances and events, and pages of both.
using experiment::EventFilters;
using experiment::EventOrder;
using experiment::EventPage;
using experiment::FieldPredicate;
using experiment::InstanceFilters;
using experiment::InstancePage;

// What the browse views answer: entity counts, an entity's fields and events, an entity found
// from the outside, what a requested step did, and what an export writes.
using experiment::DatasetTables;
using experiment::EntityAction;
using experiment::EntityActionsReport;
using experiment::EntityTable;
using experiment::EntityTypeCount;
using experiment::EntityTypesReport;
using experiment::EventLogRows;
using experiment::ExportRows;
using experiment::FieldDict;
using experiment::OutcomeKind;
using experiment::ResolvedInstance;
using experiment::StepOutcome;
// The live entity store of a run (read it only while no run advances it).
using EntityStore = store::ArchetypeEntityStore;
// "fired", "stayed"; "invalid" for any other outcome.
std::string_view OutcomeText(experiment::OutcomeKind kind);
// The machine a type parameter names in the scenario (see experiment::ResolveMachineName).
std::pair<std::string, bool> ResolveMachineName(const model::Config& config, std::string_view param);

// The names of a scenario as text lines or JSON (see experiment::VocabularyOf).
using experiment::Vocabulary;
using experiment::VocabularyFormat;
Result<experiment::Vocabulary> VocabularyOf(const model::Config& config, std::string_view format);

// A JSON scenario document as YAML.
Result<std::string> JSONConfigToYAML(std::string_view json);

// The issues of one severity, in order.
issue::IssueList ErrorIssues(const issue::IssueList& issues);
issue::IssueList WarningIssues(const issue::IssueList& issues);
issue::IssueList InfoIssues(const issue::IssueList& issues);

// "csv", "parquet" or "jsonl" from text such as " CSV ".
Result<dataset::ExportFormat> ParseExportFormat(std::string_view text);

// The size and modification time of a dataset file.
Result<dataset::FileStamp> StampDataset(const std::string& path);

// The file tree under `root` (folders first, by name); runtime folders only when asked.
Result<std::vector<filelayout::FileNode>> ReadTree(const std::string& root, bool include_runtime);

// Recreates the tree under `destination`; `skip` (optional) gets each path relative to `source`
// with "/" separators and leaves out what it accepts (a folder with all its contents).
Status CopyTree(const std::string& source, const std::string& destination,
                const std::function<bool(std::string_view)>& skip = {});

// Instance filters from a state list and request keys ("tier", "balance.gte") with their values.
Result<experiment::InstanceFilters> NewInstanceFilters(std::vector<std::string> states,
                                                       const std::map<std::string, std::vector<std::string>>& fields);

// The seed count n; a negative n counts as 0.
model::SeedCount NewSeedCount(int64_t n);

}  // namespace ot::ostrel
