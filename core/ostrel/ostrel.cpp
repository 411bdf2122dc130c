/*
 * Hands calls from outside the engine to the packages that own each service, keeping no state of
 * its own. Most functions pass arguments and results through unchanged, so their errors are the
 * owner's errors. A few fix or adapt something on the way, such as the starting point of a tree
 * listing, the ownership of a new experiment or the lower bound of a seed count. CellJSON does the
 * most work here: it turns a loosely typed query cell into a typed value before handing it on for
 * printing.
 */
#include "core/ostrel/ostrel.h"

#include <utility>

#include "core/duckdb/value.h"
#include "core/engine/compile/load/json_to_yaml.h"
#include "core/filesystem/filelayout/filelayout.h"
#include "core/filesystem/fsutil/fsutil.h"

namespace ot::ostrel {

Result<std::string> JSONConfigToYAML(std::string_view json) { return load::JSONConfigToYAML(json); }

issue::IssueList ErrorIssues(const issue::IssueList& issues) { return issue::ErrorIssues(issues); }
issue::IssueList WarningIssues(const issue::IssueList& issues) { return issue::WarningIssues(issues); }
issue::IssueList InfoIssues(const issue::IssueList& issues) { return issue::InfoIssues(issues); }

Result<dataset::ExportFormat> ParseExportFormat(std::string_view text) { return dataset::ParseExportFormat(text); }

Result<dataset::FileStamp> StampDataset(const std::string& path) { return dataset::StampFile(path); }

Result<std::vector<filelayout::FileNode>> ReadTree(const std::string& root, bool include_runtime) {
  // The empty middle argument starts the listing at the root itself, so node paths come out
  // relative to it, as in "data/herd.csv".
  return filelayout::readTree(root, "", include_runtime);
}

Status CopyTree(const std::string& source, const std::string& destination,
                const std::function<bool(std::string_view)>& skip) {
  return fsutil::CopyTree(source, destination, skip);
}

Status WriteFileBytes(const std::string& target, std::string_view bytes) { return fsutil::WriteBytes(target, bytes); }

std::string_view StatusText(experiment::Status status) { return experiment::String(status); }

std::string_view OutcomeText(experiment::OutcomeKind kind) { return experiment::String(kind); }

std::pair<std::string, bool> ResolveMachineName(const model::Config& config, std::string_view param) {
  return experiment::ResolveMachineName(config, param);
}

Result<experiment::Vocabulary> VocabularyOf(const model::Config& config, std::string_view format) {
  return experiment::VocabularyOf(config, format);
}

CompileResult CompileFile(const std::string& path, seedfile::SeedFiles seed_files) {
  return compile::Compile(compile::FileSource{.Path = path, .SeedFiles = seed_files});
}

CompileResult CompileBytes(std::string bytes, std::string dir, seedfile::SeedFiles seed_files) {
  // Both strings are taken by value and moved into the source buffer, so a caller that passes
  // temporaries pays for no extra copy of the scenario text here.
  return compile::Compile(
      compile::BytesSource{.Buf = compile::NewSourceBuffer(std::move(bytes), std::move(dir)), .SeedFiles = seed_files});
}

Result<projection::ScenarioModel> BuildScenarioModel(const model::Config& config, projection::ModelForm form) {
  // The null last argument asks for a view without a source map.
  return projection::BuildScenarioModel(&config, form, nullptr);
}

Result<std::vector<std::string>> ListCheckpointIDs(const std::string& root, const std::string& scenario_id,
                                                   const std::string& experiment_id) {
  return experiment::ListCheckpointIDs(root, scenario_id, experiment_id);
}

Result<experiment::CheckpointHistory> ReadCheckpointHistory(const experiment::ReadSession& session) {
  return experiment::ReadCheckpointHistory(session);
}

Result<bool> CheckpointFlushing(const std::string& archive) { return runtime::CheckpointFlushing(archive); }

// Finds the cell's type by trying one candidate after another. The pointer form of any_cast gives
// null on a mismatch instead of throwing, and it matches exact types without conversion: an
// int64_t of -3 gives "-3", but a plain int or a float matches no branch and gives "null". A new
// kind of cell therefore needs its own branch, or its values are silently printed as null.
std::string CellJSON(const std::any& cell) {
  if (!cell.has_value()) return "null";
  duckdb::Value value;
  if (const auto* b = std::any_cast<bool>(&cell)) {
    value = duckdb::Value(*b);
  } else if (const auto* i = std::any_cast<int64_t>(&cell)) {
    value = duckdb::Value(*i);
  } else if (const auto* u = std::any_cast<uint64_t>(&cell)) {
    value = duckdb::Value(*u);
  } else if (const auto* d = std::any_cast<double>(&cell)) {
    value.data = *d;
  } else if (const auto* s = std::any_cast<std::string>(&cell)) {
    value.data = *s;
  } else if (const auto* n = std::any_cast<duckdb::Number>(&cell)) {
    value.data = *n;
  } else if (const auto* t = std::any_cast<duckdb::Time>(&cell)) {
    value.data = *t;
  } else if (const auto* v = std::any_cast<duckdb::Interval>(&cell)) {
    value.data = *v;
  } else if (const auto* l = std::any_cast<duckdb::List>(&cell)) {
    value.data = *l;
  } else if (const auto* st = std::any_cast<duckdb::StructValue>(&cell)) {
    value.data = *st;
  } else if (const auto* m = std::any_cast<duckdb::MapValue>(&cell)) {
    value.data = *m;
  } else {
    // Reached by a cell that holds a value of a type not listed above; an empty cell has already
    // returned.
    return "null";
  }
  // Every recognised type is printed by the same function, so nested values follow the same rules:
  // a list of 1 and a null gives "[1,null]", and quotes inside text are escaped.
  return duckdb::ValueJSON(value);
}

// The default-constructed RunLogChoice means the run chose nothing, which leaves the decision to
// the config.
model::Logs DefaultLogs(const model::Config& config) { return model::ResolveLogs(&config, model::RunLogChoice{}); }

Result<std::shared_ptr<experiment::Experiment>> NewExperiment(experiment::Options options,
                                                              experiment::DatasetBackend backend) {
  // A failed construction returns its error here, before any shared pointer exists. On success the
  // facade is moved into shared ownership and lives until its last holder lets go.
  OT_ASSIGN_OR_RETURN(auto facade, experiment::New(std::move(options), std::move(backend)));
  return std::shared_ptr<experiment::Experiment>(std::move(facade));
}

bool IsCheckpointID(std::string_view id) { return experiment::IsCheckpointID(id); }

Result<std::string> FindConfig(const std::string& folder) { return scenariofile::FindConfig(folder); }

std::string CheckpointDir(std::string_view root, std::string_view scenario, std::string_view experiment,
                          std::string_view checkpoint) {
  return filelayout::CheckpointDir(root, scenario, experiment, checkpoint);
}

Result<std::string> ArtifactStem(std::string_view source_file, std::string_view scenario_name) {
  return filelayout::ArtifactStem(source_file, scenario_name);
}

Result<experiment::InstanceFilters> NewInstanceFilters(std::vector<std::string> states,
                                                       const std::map<std::string, std::vector<std::string>>& fields) {
  return experiment::NewInstanceFilters(std::move(states), fields);
}

// The clamp comes before the call, so model::NewSeedCount does not see a negative number: -3
// arrives as 0 and 7 as 7.
model::SeedCount NewSeedCount(int64_t n) { return model::NewSeedCount(n < 0 ? 0 : n); }

}  // namespace ot::ostrel
