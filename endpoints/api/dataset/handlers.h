// The dataset route group: an experiment's result dataset as a whole.
//
//   datasetapi::Handlers dataset{core, procedures};
//   OT_RETURN_IF_ERROR(dataset.RegisterRoutes(mux));
//
// Routes (under /api; S is /scenarios/{lab}/{workbench}/{scenario}):
//   GET  /datasets                      every dataset the caller may see (no slug guard)
//   GET  /datasets/{lab}/{workbench}/{scenario}   the DuckDB file, with ranges and conditions
//   POST S/experiment/projection        an event projection of the dataset
//   POST S/experiment/export            every table written to files, with signed links
//   GET  S/experiment/db                the zip of the database and the semantic model file
//   GET  S/experiment/osi               the semantic model and the metrics for the experiment
//   POST S/experiment/osi/refresh       the model file regenerated
//   GET  S/experiment/dataset           the dataset's summary
// The listing and the export call the registry's dataset procedures, given as `Procedures`;
// routes whose procedure is not given are not registered. One value serves every request;
// handlers keep no state of their own.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/context/context.h"
#include "base/errors/status.h"
#include "base/http/mux.h"
#include "base/jsonrecord/record.h"
#include "data/models/actor.h"
#include "endpoints/api/apicore/core.h"
#include "features/artifacts/artifacts.h"
#include "manage/laboratory/scenario/scenario.h"

namespace ot::datasetapi {

// One listed dataset, as the registry's listing gives it.
struct DatasetEntry {
  labscenario::Scenario Scenario;
  models::ExperimentID ExperimentID{};
  std::string Path{};
  std::filesystem::file_time_type Modified{};
};

// What an export wrote: the format, the folder, each file's name and size, the signed links.
struct ExportedFile {
  std::string Name{};
  int64_t Size = 0;
};
struct Exported {
  std::string Format{};
  std::string Dir{};
  std::vector<ExportedFile> Files{};
  std::vector<artifacts::DatasetLink> Links{};
};

// The registry's dataset procedures. DownloadDataset exports the actor's experiment's tables
// in the format ("csv" when empty) and takes turns per experiment and format; with an error that
// is or wraps artifacts::ErrNoSigner the files are there and only the links are missing.
struct Procedures {
  std::function<Result<std::vector<DatasetEntry>>(const Context&, const models::Actor&)> ListDatasets;
  std::function<std::pair<Exported, std::optional<Error>>(const Context&, const models::Actor&,
                                                          const std::string& format, std::chrono::seconds ttl)>
      DownloadDataset;
};

// One row of GET /datasets.
struct DatasetRow {
  std::string ScenarioID{};
  std::string ScenarioName{};
  std::string LabSlug{};
  std::string WorkbenchSlug{};
  std::string ScenarioSlug{};
  std::string ExperimentID{};
  std::string Filename{};
  std::string Modified{};  // UTC, RFC 3339 with the fraction when there is one
};
DatasetRow DatasetRowFor(const DatasetEntry& entry);

// The read-only error (a run kept in memory) answers 409 {"error": message}; any other 500.
void WriteExportDBError(http::ResponseWriter& w, const Error& err);

class Handlers {
 public:
  Handlers(const apicore::Core& core, Procedures procedures) : core_(core), procedures_(std::move(procedures)) {}
  Status RegisterRoutes(http::Mux& mux) const;

 private:
  void ListDatasets(http::ResponseWriter& w, const http::Request& r) const;
  void DownloadDatabase(http::ResponseWriter& w, const http::Request& r) const;
  void Projection(http::ResponseWriter& w, const http::Request& r) const;
  void Export(http::ResponseWriter& w, const http::Request& r) const;
  void ExportDB(http::ResponseWriter& w, const http::Request& r) const;
  void ExperimentOSI(http::ResponseWriter& w, const http::Request& r) const;
  void RefreshOSIModel(http::ResponseWriter& w, const http::Request& r) const;
  void Dataset(http::ResponseWriter& w, const http::Request& r) const;

  const apicore::Core& core_;
  Procedures procedures_;
};

}  // namespace ot::datasetapi

// The JSON form of a listed dataset, shared with the desktop's dataset list.
template <>
struct ot::jsonrecord::Record<ot::datasetapi::DatasetRow> {
  using R = ot::datasetapi::DatasetRow;
  static constexpr std::string_view kName = "dataset.DatasetRow";
  static constexpr auto kFields = std::tuple{
      jsonrecord::Field("scenario_id", &R::ScenarioID),     jsonrecord::Field("scenario_name", &R::ScenarioName),
      jsonrecord::Field("lab_slug", &R::LabSlug),           jsonrecord::Field("workbench_slug", &R::WorkbenchSlug),
      jsonrecord::Field("scenario_slug", &R::ScenarioSlug), jsonrecord::Field("experiment_id", &R::ExperimentID),
      jsonrecord::Field("filename", &R::Filename),          jsonrecord::Field("modified", &R::Modified)};
};
