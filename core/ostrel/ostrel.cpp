#include "core/ostrel/ostrel.h"

#include <utility>

#include "core/engine/compile/load/json_to_yaml.h"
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

Result<experiment::InstanceFilters> NewInstanceFilters(std::vector<std::string> states,
                                                       const std::map<std::string, std::vector<std::string>>& fields) {
  return experiment::NewInstanceFilters(std::move(states), fields);
}

model::SeedCount NewSeedCount(int64_t n) { return model::NewSeedCount(n < 0 ? 0 : n); }

}  // namespace ot::ostrel
