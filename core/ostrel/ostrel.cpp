#include "core/ostrel/ostrel.h"

#include <utility>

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
  return filelayout::readTree(root, "", include_runtime);
}

Status CopyTree(const std::string& source, const std::string& destination,
                const std::function<bool(std::string_view)>& skip) {
  return fsutil::CopyTree(source, destination, skip);
}

Status WriteFileBytes(const std::string& target, std::string_view bytes) { return fsutil::WriteBytes(target, bytes); }

std::string_view StatusText(experiment::Status status) { return experiment::String(status); }

CompileResult CompileFile(const std::string& path, seedfile::SeedFiles seed_files) {
  return compile::Compile(compile::FileSource{.Path = path, .SeedFiles = seed_files});
}

model::Logs DefaultLogs(const model::Config& config) { return model::ResolveLogs(&config, model::RunLogChoice{}); }

Result<std::shared_ptr<experiment::Experiment>> NewExperiment(experiment::Options options,
                                                              experiment::DatasetBackend backend) {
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

model::SeedCount NewSeedCount(int64_t n) { return model::NewSeedCount(n < 0 ? 0 : n); }

}  // namespace ot::ostrel
