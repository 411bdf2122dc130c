// The experiment tools: a scenario's one experiment, run, followed and managed by models, MCP
// clients and workflow steps. Each constructor takes the laboratory registry and builds one tool
// (tooling::New); the catalog calls them once.
//
//   auto run = experimenttools::RunExperiment(registry, {});       // run_experiment, no documents hook
//   auto status = experimenttools::GetRunStatus(registry);         // get_run_status
//
// The tools keep no state beyond the registry; the laboratory does all locking. A started run
// goes on in the laboratory's background task after run_experiment returns.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agentics/tooling/experiment/resolve.h"
#include "agentics/tooling/tooling.h"

namespace ot::experimenttools {

// The most seed entities per root machine a run may ask for.
inline constexpr int64_t kSeedCeiling = 2'000'000;

// Has no fields because the experiment comes from the caller's open page, not from arguments.
struct CurrentExperimentArgs {};
// Holds one of two states: Unread is set and the rest are defaults, or Unread is empty and the
// rest were read. Test Unread before using Turn or Total, because a 0 there may just mean that
// nothing was read.
struct CurrentExperiment {
  // Optional slugs, since a failed read names no scenario.
  tooling::OptionalScenarioSlugs Slugs{};
  std::string Status{};
  int64_t Turn = 0;
  int64_t Total = 0;
  // The counts by entity type; Total is taken from the same EntityTypesOf result and not added up
  // by the formatter.
  std::vector<EntityTypeView> Types{};
  std::string Unread{};  // why nothing could be read
};

struct RunArgs {
  tooling::OptionalScenarioSlugs Slugs{};
  // Zero means not given: each root machine then uses its own spawn.seed, or 100 if it has none.
  // With a spawn.seed of 40, a seed_count of 500 seeds 500, and leaving it out seeds 40.
  int64_t SeedCount = 0;
  int64_t Turns = 0;
};
struct ResumeArgs {
  tooling::OptionalScenarioSlugs Slugs{};
  // Empty asks for the newest checkpoint.
  std::string CheckpointID{};
};
// Describes the start of a run, not its outcome: the status is "running" in the dataset tests, and
// get_run_status tells when the turns are done.
struct RunStarted {
  tooling::ScenarioSlugs Slugs{};
  std::string Status{};
};
struct RunStatus {
  tooling::ScenarioSlugs Slugs{};
  std::string Status{};
  int64_t Turn = 0;
  // A std::map iterates in name order, so the counts come in the same order at every poll.
  std::map<std::string, int64_t> EntityCounts{};
  // The flag to poll for; the dataset tests repeat get_run_status until it is true.
  bool Done = false;
};
struct Checkpoint {
  // This is the value to hand back as ResumeArgs::CheckpointID to return to this point.
  std::string CheckpointID{};
  int64_t Turn = 0;
};
struct Resumed {
  tooling::ScenarioSlugs Slugs{};
  int64_t Turn = 0;
  // May be empty, in which case its key is left out of the JSON.
  std::string ResumedFrom{};
};
struct Reset {
  tooling::ScenarioSlugs Slugs{};
  bool Refreshed = false;
};
struct Hibernated {
  tooling::ScenarioSlugs Slugs{};
  std::string CheckpointID{};
  int64_t Turn = 0;
  // True from the start, so code that fills this struct need not set it. The JSON key is
  // "hibernated", without the prefix.
  bool IsHibernated = true;
};

// Writes the scenario's documents for the experiment of that actor after a started run; may be
// empty.
using DocumentsHook = std::function<Status(const Context&, const models::Actor&)>;

// "experiment: ready · turn 12 · 300 entities (Customer 200, Order 100)", or "experiment: " and
// why nothing could be read.
std::string FormatCurrentExperiment(const CurrentExperiment& current);

// The one tool here that takes no scenario; it follows the page the caller has open.
std::shared_ptr<const tooling::Op<CurrentExperimentArgs, CurrentExperiment>> ReadCurrentExperiment(
    std::shared_ptr<registry::Registry> registry);
// Calling an empty std::function throws std::bad_function_call, so the hook has to be tested
// before it is called. The dataset tests pass {} for it.
std::shared_ptr<const tooling::Op<RunArgs, RunStarted>> RunExperiment(std::shared_ptr<registry::Registry> registry,
                                                                      DocumentsHook documents);
// Works with empty arguments too, which is how the dataset tests poll a run they started.
std::shared_ptr<const tooling::Op<ExperimentArgs, RunStatus>> GetRunStatus(
    std::shared_ptr<registry::Registry> registry);
std::shared_ptr<const tooling::Op<ExperimentArgs, Checkpoint>> CheckpointExperiment(
    std::shared_ptr<registry::Registry> registry);
// Takes its own argument struct because, unlike its neighbours with ExperimentArgs, it may name a
// checkpoint.
std::shared_ptr<const tooling::Op<ResumeArgs, Resumed>> ResumeExperiment(std::shared_ptr<registry::Registry> registry);
std::shared_ptr<const tooling::Op<ExperimentArgs, Reset>> ResetExperiment(std::shared_ptr<registry::Registry> registry);
std::shared_ptr<const tooling::Op<ExperimentArgs, Hibernated>> Hibernate(std::shared_ptr<registry::Registry> registry);

}  // namespace ot::experimenttools

namespace ot::jsonrecord {

template <>
struct Record<experimenttools::CurrentExperimentArgs> {
  static constexpr std::string_view kName = "experiment.CurrentExperimentArgs";
  // An empty tuple still gives the type a Record, like the argument structs that have fields.
  static constexpr auto kFields = std::tuple{};
};
template <>
struct Record<experimenttools::CurrentExperiment> {
  using R = experimenttools::CurrentExperiment;
  static constexpr std::string_view kName = "experiment.CurrentExperiment";
  // "turn" and "total" have no kOmitEmpty, so a real 0 stays visible. A failed read therefore
  // shows both as 0 beside "unread", while "status" and "types" drop out.
  static constexpr auto kFields = std::tuple{Field("", &R::Slugs, kEmbedded),
                                             Field("status", &R::Status, kOmitEmpty),
                                             Field("turn", &R::Turn),
                                             Field("total", &R::Total),
                                             Field("types", &R::Types, kOmitEmpty),
                                             Field("unread", &R::Unread, kOmitEmpty)};
};
template <>
struct Record<experimenttools::RunArgs> {
  using R = experimenttools::RunArgs;
  static constexpr std::string_view kName = "experiment.RunArgs";
  // An omitted seed_count and an explicit 0 both end up as 0 in RunArgs, so a run cannot ask for
  // zero seeds by way of this field.
  static constexpr auto kFields = std::tuple{
      Field("", &R::Slugs, kEmbedded),
      Field("seed_count", &R::SeedCount, kOmitEmpty)
          .Describe("seed entities per root machine, overriding its spawn.seed (default: its spawn.seed, else 100)"),
      Field("turns", &R::Turns).Describe("the number of turns to advance"),
  };
};
template <>
struct Record<experimenttools::ResumeArgs> {
  using R = experimenttools::ResumeArgs;
  static constexpr std::string_view kName = "experiment.ResumeArgs";
  // The slugs are embedded, so "checkpoint_id" stands beside them in one flat object.
  static constexpr auto kFields = std::tuple{
      Field("", &R::Slugs, kEmbedded),
      Field("checkpoint_id", &R::CheckpointID, kOmitEmpty)
          .Describe("the checkpoint to resume; omit to resume the newest"),
  };
};
template <>
struct Record<experimenttools::RunStarted> {
  using R = experimenttools::RunStarted;
  static constexpr std::string_view kName = "experiment.RunStarted";
  static constexpr auto kFields = std::tuple{Field("", &R::Slugs, kEmbedded), Field("status", &R::Status)};
};
template <>
struct Record<experimenttools::RunStatus> {
  using R = experimenttools::RunStatus;
  static constexpr std::string_view kName = "experiment.RunStatus";
  // "done" is written even when false, so a poller finds the key in each reply and has to compare
  // its value.
  static constexpr auto kFields =
      std::tuple{Field("", &R::Slugs, kEmbedded), Field("status", &R::Status), Field("turn", &R::Turn),
                 Field("entity_counts", &R::EntityCounts), Field("done", &R::Done)};
};
template <>
struct Record<experimenttools::Checkpoint> {
  using R = experimenttools::Checkpoint;
  static constexpr std::string_view kName = "experiment.Checkpoint";
  static constexpr auto kFields = std::tuple{Field("checkpoint_id", &R::CheckpointID), Field("turn", &R::Turn)};
};
template <>
struct Record<experimenttools::Resumed> {
  using R = experimenttools::Resumed;
  static constexpr std::string_view kName = "experiment.Resumed";
  // "turn" stays even at 0, but a reader must accept a reply without "resumed_from".
  static constexpr auto kFields = std::tuple{Field("", &R::Slugs, kEmbedded), Field("turn", &R::Turn),
                                             Field("resumed_from", &R::ResumedFrom, kOmitEmpty)};
};
template <>
struct Record<experimenttools::Reset> {
  using R = experimenttools::Reset;
  static constexpr std::string_view kName = "experiment.Reset";
  // A false value is left out, so a missing "refreshed" key means false.
  static constexpr auto kFields =
      std::tuple{Field("", &R::Slugs, kEmbedded), Field("refreshed", &R::Refreshed, kOmitEmpty)};
};
template <>
struct Record<experimenttools::Hibernated> {
  using R = experimenttools::Hibernated;
  static constexpr std::string_view kName = "experiment.Hibernated";
  // None of these fields may drop out, so the checkpoint, the turn and the flag are there even
  // when empty, 0 or false.
  static constexpr auto kFields = std::tuple{Field("", &R::Slugs, kEmbedded), Field("checkpoint_id", &R::CheckpointID),
                                             Field("turn", &R::Turn), Field("hibernated", &R::IsHibernated)};
};

}  // namespace ot::jsonrecord
