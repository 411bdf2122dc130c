// The laboratory's composite operations that the faces share: the tool catalog, the REST routes
// and the desktop's line operations call these instead of repeating the steps.
//
//   procedure::Ran ran = procedure::RunExperiment(ctx, reg, actor, procedure::Start{.Turns = 50});
//   if (!ran.ok()) return Fail(*ran.Err);   // ran.Actor holds the seeded experiment either way
//   Result<procedure::Saved> saved = procedure::SaveScenario(ctx, reg, actor,
//                                                            procedure::Save{procedure::Draft{.YAML = text}});
//   procedure::Downloaded ds = procedure::DownloadDataset(ctx, reg, actor, {.Format = "csv", .TTL = 15min});
//
// Every operation takes the registry by shared pointer and reaches the laboratory only through
// it. Background runs hold the registry and what they use until they end; their follow tasks
// never throw. Errors carry the registry's sentinels (models::ErrNoScenario, ErrNoExperiment,
// ErrNoWorkbench, ErrReadOnly) and the engine's (ostrel::ErrRunInProgress). Content and copy
// targets come from tools and requests: they reach disk only through the scenario service.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/context/context.h"
#include "base/errors/error.h"
#include "data/models/actor.h"
#include "features/artifacts/artifacts.h"
#include "manage/laboratory/access/targets.h"
#include "manage/laboratory/content/content.h"
#include "manage/laboratory/registry/registry.h"

namespace ot::procedure {

// ---- runs ----

// How long the documents after a background run may take.
inline constexpr std::chrono::seconds kRunDocumentsTimeout{120};

// Work after a background run has ended; none when Documents is empty. DocumentsTimeout limits
// it (kRunDocumentsTimeout unless a caller, such as a test, sets its own).
struct AfterRun {
  std::function<Status(const Context&, const models::Actor&)> Documents{};
  std::chrono::nanoseconds DocumentsTimeout = kRunDocumentsTimeout;
};

// Start Turns turns in the background and return at once; a scenario without an experiment is
// first seeded with SeedCount entities (0 or less: the scenario's own count).
struct Start {
  int64_t Turns = 0;
  int64_t SeedCount = 0;
  AfterRun After{};
};
// Run a fresh experiment for Turns turns and return when the run has ended.
struct Run {
  int64_t Turns = 0;
};
// Reseed the existing experiment and run the scenario's default number of turns in the
// background.
struct Refresh {
  AfterRun After{};
};
// std::monostate: no input (refused).
using RunInput = std::variant<std::monostate, Start, Run, Refresh>;

// The actor to go on with (re-pointed at a newly seeded experiment once one was seeded, also when
// a later step failed), the experiment, and the error when something failed.
struct Ran {
  models::Actor Actor;
  registry::LabExperimentPtr Experiment{};
  std::optional<Error> Err{};
  bool ok() const { return !Err.has_value(); }
};
Ran RunExperiment(const Context& ctx, const std::shared_ptr<registry::Registry>& labRegistry,
                  const models::Actor& actor, const RunInput& in);

// ---- saving ----

// Content saved without validation.
struct Draft {
  std::string YAML;
  std::vector<content::PackageFile> Files{};
};
// Content that must validate.
struct Validated {
  std::string YAML;
  std::vector<content::PackageFile> Files{};
};
using Content = std::variant<std::monostate, Draft, Validated>;
// A copy of an existing scenario named by slugs; its Caller is never read.
struct Copy {
  access::FriendlyScenario Scenario;
};
using DeployContent = std::variant<std::monostate, Validated, Copy>;

// Update the actor's scenario in place, or deploy the content as a new scenario when the actor
// holds none.
struct Save {
  procedure::Content Content;
};
// Deploy a new scenario into the actor's workbench.
struct Deploy {
  DeployContent Content;
};
using SaveInput = std::variant<std::monostate, Save, Deploy>;

struct Saved {
  models::Actor Actor;  // re-pointed at the new scenario after a deployment
  labscenario::Scenario Scenario;
};
Result<Saved> SaveScenario(const Context& ctx, const std::shared_ptr<registry::Registry>& labRegistry,
                           const models::Actor& actor, const SaveInput& in);

// ---- downloads ----

struct Download {
  std::string Format;  // "csv", "parquet" or "jsonl" in any case; empty: "csv"
  std::chrono::seconds TTL{0};
};
struct DatasetFile {
  std::string Name;
  int64_t Size = 0;
};
struct Dataset {
  std::string ExperimentID;
  std::string ScenarioID;
  std::string Format;
  std::string Dir;
  std::vector<DatasetFile> Files{};
  std::vector<artifacts::DatasetLink> Links{};
};
// The payload of the error DownloadDataset answers when links cannot be signed; the error wraps
// the signer's (artifacts::ErrNoSigner still matches it).
struct DownloadUnavailableError {
  std::string Error() const {
    return "Sorry, this dataset can't be downloaded: the server isn't able to create download links for it at the "
           "moment.";
  }
};
// The dataset, and the error when something failed. With a DownloadUnavailableError the dataset
// is filled except for its links; with any other error it is empty.
struct Downloaded {
  procedure::Dataset Dataset;
  std::optional<ot::Error> Err{};
  bool ok() const { return !Err.has_value(); }
};
// Exports the actor's experiment's whole dataset into "exports/<format>" of its folder, the
// format checked before any path is made ("unknown format %q: want csv, parquet or jsonl"). Two
// downloads of one experiment in one format take turns.
Downloaded DownloadDataset(const Context& ctx, const std::shared_ptr<registry::Registry>& labRegistry,
                           const models::Actor& actor, const Download& in);

}  // namespace ot::procedure
