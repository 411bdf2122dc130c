// An experiment's result dataset handed out as a file: the DuckDB file itself, or a zip of it
// with the scenario's semantic model file. Both work on a private copy in a staging folder of
// their own, so the live dataset is never read while it is sent.
//
//   OT_RETURN_IF_ERROR(datasetapi::Database(ctx, scenario, [&](const datasetapi::StagedFile& f) {
//     return http::ServeFile(w, r, f.Fd, f.Modified);
//   }));
//
// The staging folder ("ot-db-download-" or "ot-db-export-" and a random suffix, in the system's
// temporary folder) is removed with everything in it before the call returns, however it ends:
// success, a failed copy, a sender that fails because its client left. The sender runs inside
// the call; the descriptor it gets is closed after it returns. Safe from any number of request
// tasks: each call has its own folder, and the copy is made by the experiment under its locks.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <utility>

#include "base/context/context.h"
#include "base/errors/status.h"
#include "manage/laboratory/experiment/lab_experiment.h"
#include "manage/laboratory/scenario/scenario.h"

namespace ot::datasetapi {

// One staged file as the sender gets it: its name for the client, an open descriptor, and the
// modification time of what it was copied from (the live dataset's, so conditional requests
// compare with the data, not with the moment of the copy).
struct StagedFile {
  std::string Name{};
  int Fd = -1;
  std::chrono::system_clock::time_point Modified{};
};
using Sender = std::function<Status(const StagedFile& file)>;

// Runs a callback against the experiment's read view (Browse bound to an actor).
using ReadFunc = std::function<Status(const std::function<Status(const labexperiment::LabExperiment::Facade&)>&)>;

// The scenario's default experiment's dataset as `DatasetName` ("Coffee Shop.duckdb" for
// "Coffee Shop.yaml"). Errors: "scenario <id> has no experiment: laboratory record not found"
// (models::ErrNotFound) without an experiment; "staging the database: ..."; the experiment's
// copy errors (not ready; read-only for a run kept in memory); "experiment <id> has no database:
// laboratory record not found" when the copy made no file; the sender's error.
Status Database(const Context& ctx, const labscenario::Scenario& scenario, const Sender& send);

// "<stem>.zip" holding "<stem>.duckdb" and, when the scenario's folder has it, "<stem>.osi.yaml"
// (the stem is the compiled scenario's artifact stem). The archive is written to the staging
// folder and sent from there. Errors: the read's; "staging the dataset: ..."; a scenario file
// name that makes no artifact stem; the copy's; "bundling export: ..."; the sender's.
Status DatabaseArchive(const labscenario::Scenario& scenario, const labscenario::LabExperimentPtr& experiment,
                       const ReadFunc& read, const Sender& send);

// DatabaseArchive's file name and bytes, for callers that hand the archive on whole.
Result<std::pair<std::string, std::string>> DatabaseArchiveBytes(const labscenario::Scenario& scenario,
                                                                 const labscenario::LabExperimentPtr& experiment,
                                                                 const ReadFunc& read);

// A private folder in the system's temporary folder, removed with its contents when the value
// goes. Movable, not copyable.
class StagingFolder {
 public:
  // `prefix` begins the folder's name; a random suffix follows.
  static Result<StagingFolder> Make(std::string_view prefix);
  StagingFolder(StagingFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  StagingFolder& operator=(StagingFolder&&) = delete;
  StagingFolder(const StagingFolder&) = delete;
  ~StagingFolder();
  const std::string& Path() const { return path_; }

 private:
  explicit StagingFolder(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

// Opens `path` (a staged copy) and calls the sender with it under `name` and `modified`; the
// descriptor is closed after the sender returns. A file that does not exist fails with
// `missing`.
Status SendStaged(const std::string& path, const std::string& name, std::chrono::system_clock::time_point modified,
                  const Error& missing, const Sender& send);

}  // namespace ot::datasetapi
