// The experiment route group: every REST route under /api that acts on a scenario's default
// experiment (create and read it, run, refresh, requested events, browsing, the event log,
// downloads, checkpoints, the vocabulary) and the scenario and workspace event streams.
//
//   experimentapi::Handlers experiments(server.Core());
//   OT_RETURN_IF_ERROR(experiments.RegisterRoutes(
//       [&](std::string_view pattern, http::Handler h) { return server.Handle(pattern, std::move(h)); }));
//
// The record is built once, registered once and only read afterwards; its handlers may run on
// any number of request tasks. It must outlive every handler it registered (the server and the
// listener stop before it goes). Event streams run in their request's task for the stream's life
// and own what they use, so nothing of theirs outlives the request.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>

#include "base/context/context.h"
#include "base/errors/error.h"
#include "base/http/request.h"
#include "base/http/writer.h"
#include "data/models/actor.h"
#include "data/models/id.h"
#include "endpoints/api/apicore/core.h"
#include "manage/laboratory/experiment/lab_experiment.h"

namespace ot::experimentapi {

using LabExperimentPtr = std::shared_ptr<labexperiment::LabExperiment>;

// After-run document generation for the actor; absent, runs generate no documents.
using Documents = std::function<Status(const Context&, const models::Actor&)>;

// The inputs of the run procedure: turns from the scenario's own seeding, or a refresh of the
// existing experiment from the scenario's current content.
struct RunStart {
  int64_t Turns = 0;
};
struct RunRefresh {};
using RunInput = std::variant<RunStart, RunRefresh>;
// The laboratory's run procedure: starts the work in the background and returns the experiment
// at once. Errors are the laboratory's (ErrRunInProgress, the status conflict, a ValidationError,
// ErrShuttingDown, ...).
using RunProcedure = std::function<Result<LabExperimentPtr>(const Context& ctx, const RunInput& input,
                                                            const models::Actor& actor, const Documents& documents)>;
// Opening progress of a scenario: 1 to 3 while it opens, anything else when it is open.
using OpenProgress = std::function<int(const models::ScenarioID& scenario)>;

struct Options {
  Documents documents{};
  // Absent: the group's own procedure over the lab experiment (seeds through the scenario when
  // it has no experiment, then runs the turns under the caller's tier).
  RunProcedure run{};
  OpenProgress open_progress{};
  // Keep-alive period of the event streams; a departed client is noticed within one.
  std::chrono::milliseconds ping{std::chrono::seconds(25)};
  // Where downloads are staged; empty: the system's temporary folder.
  std::string temp_root{};
};

// Registers one route; fails on a pattern that conflicts with a registered one.
using Registrar = std::function<Status(std::string_view pattern, http::Handler handler)>;

class Handlers {
 public:
  explicit Handlers(const apicore::Core& core, Options options = {});
  Handlers(const Handlers&) = delete;
  Handlers& operator=(const Handlers&) = delete;

  // The seventeen routes in their order; every one but the workspace stream behind the slug
  // guard. Stops at the first registration that fails.
  Status RegisterRoutes(const Registrar& handle) const;

  // --- handlers (one per route) ---
  void handleWorkspaceStream(http::ResponseWriter& w, const http::Request& r) const;
  void handleScenarioStream(http::ResponseWriter& w, const http::Request& r) const;
  void handleScenarioVocabulary(http::ResponseWriter& w, const http::Request& r) const;
  void handleCreateExperiment(http::ResponseWriter& w, const http::Request& r) const;
  void handleGetExperiment(http::ResponseWriter& w, const http::Request& r) const;
  void handleRun(http::ResponseWriter& w, const http::Request& r) const;
  void handleRefresh(http::ResponseWriter& w, const http::Request& r) const;
  void handleEventLog(http::ResponseWriter& w, const http::Request& r) const;
  void handleEventLogExport(http::ResponseWriter& w, const http::Request& r) const;
  void handleListEntityTypes(http::ResponseWriter& w, const http::Request& r) const;
  void handleEntityExport(http::ResponseWriter& w, const http::Request& r) const;
  void handleListInstances(http::ResponseWriter& w, const http::Request& r) const;
  void handleEntityDetail(http::ResponseWriter& w, const http::Request& r) const;
  void handleEntityActions(http::ResponseWriter& w, const http::Request& r) const;
  void handleRequestEvent(http::ResponseWriter& w, const http::Request& r) const;
  void handlePersist(http::ResponseWriter& w, const http::Request& r) const;
  void handleLoad(http::ResponseWriter& w, const http::Request& r) const;

 private:
  struct Resolved {
    registry::LabObjects objects;
    models::Actor actor;
  };
  // Scenario objects and actor, or nothing after writeScenarioError answered.
  std::optional<Resolved> scenarioObjects(http::ResponseWriter& w, const http::Request& r, std::string_view slug) const;
  // The default experiment's objects and actor; the error unanswered.
  Result<Resolved> loadExperiment(const http::Request& r) const;
  // The live experiment and actor, or nothing after answering.
  std::optional<std::pair<LabExperimentPtr, models::Actor>> experimentOf(http::ResponseWriter& w,
                                                                         const http::Request& r) const;
  // experimentOf and the machine `{type}` names, or nothing after answering.
  std::optional<std::tuple<LabExperimentPtr, models::Actor, std::string>> experimentMachine(
      http::ResponseWriter& w, const http::Request& r) const;
  void requestEventOnTarget(http::ResponseWriter& w, const http::Request& r, labexperiment::LabExperiment& experiment,
                            const models::Actor& actor, const labexperiment::InstanceEvent& event) const;
  Result<LabExperimentPtr> run(const Context& ctx, const RunInput& input, const models::Actor& actor) const;

  const apicore::Core& core_;
  Options options_;
};

// "unknown scenario: " + slug (404) for the laboratory's not-found error; 500 with the message
// otherwise.
void writeScenarioError(http::ResponseWriter& w, std::string_view slug, const Error& err);

}  // namespace ot::experimentapi
