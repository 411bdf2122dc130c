// The dataset file of every readable scenario's default experiment, for the dataset lists of the
// REST server and the desktop.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "base/printfmt/printfmt.h"
#include "manage/laboratory/registry/registry.h"

namespace ot::registry {

namespace {

constexpr std::string_view kDatasetExtension = ".duckdb";

// Takes the saved errno value as an argument, because calls made in between may overwrite errno
// itself.
Error ErrnoError(int err) { return Error::New(std::error_code(err, std::generic_category()).message()); }

// The first regular "*.duckdb" file of the folder by name; links and folders are never taken. A
// folder that is not there holds no file.
Result<std::optional<Registry::DatasetFile>> DatabaseIn(const std::string& folder) {
  // The error_code overloads report failures as values; the throwing forms would bypass the
  // Result.
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) return std::optional<Registry::DatasetFile>{};
    return Fail(printfmt::Errorf("reading its folder: %w", Error::New(ec.message())));
  }
  std::vector<std::string> names;
  // A failed increment turns the iterator into the end iterator, so the loop just stops; only the
  // check of ec after it tells a read error from a complete listing.
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  if (ec) return Fail(printfmt::Errorf("reading its folder: %w", Error::New(ec.message())));
  // Directory order is unspecified. Sorting makes the choice repeatable: with "b.duckdb" and
  // "a.duckdb" present, "a.duckdb" is taken.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    size_t dot = name.rfind('.');
    // Compares from the last dot on: "runs.duckdb" passes, while "runs.duckdb.wal" yields ".wal"
    // and is skipped.
    if (dot == std::string::npos || std::string_view(name).substr(dot) != kDatasetExtension) continue;
    std::string path = folder + "/" + name;
    struct stat st {};
    // lstat describes a link itself rather than its target, which is what lets the S_ISREG test
    // below reject links.
    if (::lstat(path.c_str(), &st) != 0) {
      int err = errno;
      // A file removed since the listing counts as no dataset, not as an error; later names are
      // not tried.
      if (err == ENOENT) return std::optional<Registry::DatasetFile>{};
      return Fail(printfmt::Errorf("checking its dataset: %w", ErrnoError(err)));
    }
    if (!S_ISREG(st.st_mode)) continue;
    std::filesystem::file_time_type modified = std::filesystem::last_write_time(path, ec);
    if (ec == std::errc::no_such_file_or_directory) return std::optional<Registry::DatasetFile>{};
    if (ec) return Fail(printfmt::Errorf("checking its dataset: %w", Error::New(ec.message())));
    return std::optional<Registry::DatasetFile>{Registry::DatasetFile{path, modified}};
  }
  return std::optional<Registry::DatasetFile>{};
}

// Parsed once, on first use, and shared by later calls.
const models::Slug& DefaultExperimentSlug() {
  static const models::Slug slug = *models::ParseSlug("default");
  return slug;
}

}  // namespace

// Access is decided by the store's query for the actor's principal; the rows are then narrowed to
// those with a file on disk. One folder that cannot be read fails the whole list, whereas a
// missing folder or file only leaves its scenario out.
Result<std::vector<Registry::ScenarioDataset>> Registry::ListDatasets(const Context& ctx, const models::Actor& a) {
  OT_ASSIGN_OR_RETURN(std::vector<stores::ScenarioExperiment> rows,
                      stores_.Access->ListScenarioExperiments(ctx, stores::ListScenariosParams{a.Principal()},
                                                              DefaultExperimentSlug()));
  layout::Resolver resolver(root_, labenv::Environment(env_));
  std::vector<ScenarioDataset> listed;
  for (const stores::ScenarioExperiment& row : rows) {
    // Rows already marked as missing content are dropped before their folder is resolved or read.
    if (row.Scenario.Scenario.ContentState == models::ContentMissing || row.Experiment.ContentMissing) continue;
    OT_ASSIGN_OR_RETURN(std::string folder, resolver.ContentRoot(layout::ResolvedExperimentTarget{row.Experiment}));
    Result<std::optional<DatasetFile>> file = DatabaseIn(folder);
    // Adds the experiment to the inner message, giving for example "experiment <id>: reading its
    // folder: ...".
    if (!file) return Fail(printfmt::Errorf("experiment %s: %w", row.Experiment.ID.String(), file.error()));
    // The outer Result held an error, handled above; the inner optional is empty when there is no
    // dataset. Hence the double dereference below.
    if (!*file) continue;
    listed.push_back(ScenarioDataset{scenarios_->NewScenario(row.Scenario.Lab, row.Scenario.Workbench,
                                                             row.Scenario.Scenario, row.Scenario.Permissions),
                                     row.Experiment.ID, **file});
  }
  return listed;
}

}  // namespace ot::registry
