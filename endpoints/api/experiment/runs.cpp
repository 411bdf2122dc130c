/*
 * Answers the HTTP calls that start, refresh, step, save and rewind a lab experiment. Handlers
 * read the JSON body first where they take one, then resolve the actor and the experiment, act on
 * it, and turn the result or the error into one JSON reply. Starting and refreshing meet in run,
 * while both routes that send an event to a single target meet in requestEventOnTarget. A helper
 * that takes the response writer may already have answered, so its return value decides whether
 * the handler must stop.
 */
#include <nlohmann/json.hpp>

#include <utility>

#include "base/printfmt/printfmt.h"
#include "base/canonjson/json.h"
#include "base/jsonrecord/parse.h"
#include "core/engine/issue/validation_issue.h"
#include "core/engine/runtime/eval/event_errors.h"
#include "data/models/errors.h"
#include "endpoints/api/apicore/body.h"
#include "endpoints/api/apicore/respond.h"
#include "endpoints/api/apicore/targets.h"
#include "endpoints/api/experiment/handlers.h"
#include "endpoints/api/experiment/records.h"
#include "manage/laboratory/experiment/create.h"
#include "manage/laboratory/experiment/errors.h"

namespace ot::experimentapi {
namespace {

// An error body with members beside `error`.
void writeErrorWith(http::ResponseWriter& w, int status, const Error& err, const std::string& extra) {
  // The body is assembled by hand, so extra must be empty or start with a comma and hold complete,
  // already encoded members. With message "busy" and extra ,"turn":3 the result is
  // {"error":"busy","turn":3}.
  std::string body = "{\"error\":";
  canonjson::AppendString(body, err.message());
  body += extra;
  body.push_back('}');
  writeBody(w, status, std::move(body));
}

// Builds one member for writeErrorWith, leading comma included. Key "k" with a and b gives
// ,"k":["a","b"], and an empty list still gives ,"k":[] so the member is present either way.
std::string stringsMember(std::string_view key, const std::vector<std::string>& list) {
  std::string out = ",";
  canonjson::AppendString(out, key);
  out += ":[";
  for (size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out.push_back(',');
    canonjson::AppendString(out, list[i]);
  }
  out.push_back(']');
  return out;
}

// The runtime's event errors; whether it answered.
bool writeEventError(http::ResponseWriter& w, const Error& err) {
  // A false result means nothing was written here and the caller still owes a reply; after true
  // the caller must return, or a second body would follow the first.
  if (As<eval::EventNotFoundError>(err) != nullptr) {
    apicore::WriteError(w, 400, err.message());
  } else if (const auto* wrong = As<eval::EventWrongStateError>(err)) {
    writeErrorWith(w, 409, err,
                   stringsMember("available_in_states", wrong->AvailableInStates) +
                       stringsMember("current_state_events", wrong->CurrentStateEvents));
  } else if (As<eval::TargetNotSteppableError>(err) != nullptr || As<eval::TargetPassivatedError>(err) != nullptr ||
             As<eval::TargetAlreadyActedError>(err) != nullptr || As<eval::TargetUnpartitionedError>(err) != nullptr) {
    apicore::WriteError(w, 409, err.message());
  } else if (const auto* deferred = As<eval::TargetWakeDeferredError>(err)) {
    // Both values are numbers, so they can go in without JSON escaping.
    writeErrorWith(w, 409, err, printfmt::Sprintf(",\"wake_time\":%d,\"turn\":%d", deferred->WakeTime, deferred->Turn));
  } else if (Is(err, ostrel::ErrTargetNotFound)) {
    apicore::WriteError(w, 404, err.message());
  } else {
    return false;
  }
  return true;
}

void writeRunStartError(http::ResponseWriter& w, const Error& err) {
  if (apicore::WriteUnavailable(w, err)) return;
  if (Is(err, ostrel::ErrRunInProgress) || Is(err, ostrel::ErrExperimentNotReady)) {
    apicore::WriteError(w, 409, err.message());
    return;
  }
  // A reader of the scenario may look at its experiment but not start or refresh it: a refusal
  // of the caller's rights, not a fault of the server.
  if (Is(err, models::ErrReadOnly)) {
    apicore::WriteError(w, 403, err.message());
    return;
  }
  // Whatever no earlier check claimed ends as a server error, so a new kind of refusal needs its
  // own branch above this line.
  apicore::WriteError(w, 500, err.message());
}

}  // namespace

Result<LabExperimentPtr> Handlers::run(const Context& ctx, const RunInput& input, const models::Actor& actor) const {
  // A configured run function replaces the whole procedure below, for starts and refreshes alike,
  // and it alone receives the documents.
  if (options_.run) return options_.run(ctx, input, actor, options_.documents);
  // The group's own procedure over the lab experiment: what the run procedure does for a run
  // started here, without after-run documents.
  OT_ASSIGN_OR_RETURN(registry::LabObjects objects, core_.laboratory().NewLabObjects(ctx, actor));
  LabExperimentPtr experiment = objects.Experiment;
  if (const auto* refresh = std::get_if<RunRefresh>(&input)) {
    (void)refresh;
    // Refreshing never creates an experiment, unlike starting. The %w keeps ErrNotFound in the
    // chain, so Is still matches it behind the longer message.
    if (!experiment) return Fail(printfmt::Errorf("scenario has no experiment: %w", Error::From(models::ErrNotFound)));
    OT_RETURN_IF_ERROR(experiment->Reset(ctx, actor));
    return experiment;
  }
  if (!experiment) {
    if (!objects.Scenario) return Fail(Error::From(models::ErrNotFound));
    // The first start in a scenario without an experiment seeds one from a default Spec, then runs
    // it in the same request.
    OT_ASSIGN_OR_RETURN(auto seeded, objects.Scenario->SeedExperiment(ctx, labexperiment::Spec{}, actor));
    experiment = seeded.first;
  }
  // The refresh branch has returned on every path, which matters because std::get throws when the
  // variant holds another alternative.
  const int64_t turns = std::get<RunStart>(input).Turns;
  // The turn limit comes from the tier of the actor's principal, so the same request can meet
  // different limits for different callers.
  OT_RETURN_IF_ERROR(experiment->Run(ctx, actor, turns, std::nullopt, actor.Principal().Tier().MaxTurns()));
  return experiment;
}

void Handlers::handleRun(http::ResponseWriter& w, const http::Request& r) const {
  RunRequest body;
  if (apicore::ReadJSONBody(w, r, body)) return;
  // With a target, any nonzero turns is refused, negative ones too: target plus -1 gets this 400,
  // while target plus 0 goes on to the event.
  if (body.Target && body.Turns != 0) {
    apicore::WriteError(w, 400, "turns and target are mutually exclusive");
    return;
  }
  std::optional<models::Actor> actor = apicore::RequestActor(core_, w, r, apicore::ExperimentTarget);
  if (!actor) return;
  if (body.Target) {
    // Stepping a target bypasses run, so a missing experiment is reported as not found and is not
    // seeded.
    Result<registry::LabObjects> objects = core_.laboratory().NewLabObjects(r.Ctx, *actor);
    if (!objects.ok()) {
      apicore::WriteInteractiveError(w, std::optional<Error>(objects.error()));
      return;
    }
    if (!objects->Experiment) {
      apicore::WriteInteractiveError(w, std::optional<Error>(Error::From(models::ErrNotFound)));
      return;
    }
    requestEventOnTarget(w, r, *objects->Experiment, *actor,
                         {.MachineType = body.Target->Type,
                          .InstanceID = body.Target->ID,
                          .Event = body.Event,
                          .SingleStep = body.SingleStep});
    return;
  }
  // Checked only once a target is ruled out, since a target request arrives here with turns at 0
  // legitimately.
  if (body.Turns <= 0) {
    apicore::WriteError(w, 400, "field \"turns\" must be > 0, or supply a target");
    return;
  }
  Result<LabExperimentPtr> started = run(r.Ctx, RunStart{.Turns = body.Turns}, *actor);
  if (!started.ok()) {
    // Must come before writeRunStartError, which has no branch of its own for a status conflict.
    if (Is(started.error(), models::ErrStatusConflict)) {
      apicore::WriteError(w, 409, started.error().message());
      return;
    }
    writeRunStartError(w, started.error());
    return;
  }
  // The first star opens the Result, the second the experiment pointer.
  writeInfo(w, 202, **started);
}

void Handlers::handleRefresh(http::ResponseWriter& w, const http::Request& r) const {
  std::optional<models::Actor> actor = apicore::RequestActor(core_, w, r, apicore::ExperimentRecordTarget);
  if (!actor) return;
  Result<LabExperimentPtr> refreshed = run(r.Ctx, RunRefresh{}, *actor);
  if (!refreshed.ok()) {
    // Validation failures are taken out first because they carry a list of issues that the shared
    // error writer would drop.
    if (const auto* invalid = As<labexperiment::ValidationError>(refreshed.error())) {
      std::string issues = ",\"issues\":[";
      for (size_t i = 0; i < invalid->Issues.size(); ++i) {
        if (i > 0) issues.push_back(',');
        // Issue texts quote the author's file, which need not be valid UTF-8.
        std::string text =
            issue::ToJSON(invalid->Issues[i]).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        // The dumped text is parsed again so that canonjson does the final encoding, as it does
        // for the error message.
        Result<canonjson::Value> parsed = jsonrecord::Parse(text);
        Result<std::string> one = parsed.ok() ? canonjson::Encode(*parsed) : Result<std::string>(Fail(parsed.error()));
        // An issue that can't be encoded becomes null, which keeps the array valid and the
        // positions aligned: if the second of three fails, the list reads first, null, third.
        issues += one.ok() ? *one : "null";
      }
      issues.push_back(']');
      writeErrorWith(w, 422, refreshed.error(), issues);
      return;
    }
    writeRunStartError(w, refreshed.error());
    return;
  }
  writeInfo(w, 202, **refreshed);
}

void Handlers::handleRequestEvent(http::ResponseWriter& w, const http::Request& r) const {
  RequestEventRequest body;
  if (apicore::ReadJSONBody(w, r, body)) return;
  auto found = experimentOf(w, r);
  if (!found) return;
  // The target's type and id come from the URL path, and the body supplies just the event and the
  // single-step flag.
  requestEventOnTarget(w, r, *found->first, found->second,
                       {.MachineType = r.PathValue("type"),
                        .InstanceID = r.PathValue("entityId"),
                        .Event = body.Event,
                        .SingleStep = body.SingleStep});
}

void Handlers::requestEventOnTarget(http::ResponseWriter& w, const http::Request& r,
                                    labexperiment::LabExperiment& experiment, const models::Actor& actor,
                                    const labexperiment::InstanceEvent& event) const {
  // Both callers rely on this check, and it runs after they have found the experiment, so a
  // missing experiment is reported ahead of a missing event.
  if (event.Event.empty()) {
    apicore::WriteError(w, 400, "field \"event\" is required");
    return;
  }
  Result<labexperiment::EventOutcome> outcome = experiment.RequestEvent(r.Ctx, actor, event);
  if (!outcome.ok()) {
    // The specific event errors go first, then a run in progress, and the general interactive
    // writer takes what is left.
    if (writeEventError(w, outcome.error())) return;
    if (Is(outcome.error(), ostrel::ErrRunInProgress)) {
      apicore::WriteError(w, 409, outcome.error().message());
      return;
    }
    apicore::WriteInteractiveError(w, std::optional<Error>(outcome.error()));
    return;
  }
  writeResult(w, 200, stepResponseJSON(*outcome));
}

void Handlers::handlePersist(http::ResponseWriter& w, const http::Request& r) const {
  PersistRequest body;
  if (apicore::ReadJSONBody(w, r, body)) return;
  auto found = experimentOf(w, r);
  if (!found) return;
  Result<ostrel::PersistOutcome> saved = found->first->Persist(found->second);
  if (!saved.ok()) {
    apicore::WriteInteractiveError(w, std::optional<Error>(saved.error()));
    return;
  }
  // Replies 201 with the id, turn and location taken from the outcome of Persist.
  apicore::WriteJSON(
      w, 201, PersistResponse{.CheckpointID = saved->CheckpointID, .Turn = saved->Turn, .Location = saved->Location});
}

void Handlers::handleLoad(http::ResponseWriter& w, const http::Request& r) const {
  LoadRequest body;
  if (apicore::ReadJSONBody(w, r, body)) return;
  if (body.Checkpoint.empty()) {
    apicore::WriteError(w, 400, "field \"checkpoint\" is required");
    return;
  }
  // A checkpoint id names one archive inside the checkpoints folder: anything that could name
  // another path names no checkpoint, before any file is read or unpacked.
  if (!apicore::ValidPathID(body.Checkpoint)) {
    // A malformed id gets the same status and sentinel text as a checkpoint that doesn't exist.
    apicore::WriteError(w, 404,
                        printfmt::Sprintf("checkpoint %s: %s", body.Checkpoint, ostrel::ErrCheckpointNotFound.message()));
    return;
  }
  // Shared by both failure points below, so a missing checkpoint gives 404 whether it surfaces
  // while loading the experiment or while rewinding it.
  auto answer = [&](const Error& err) {
    if (Is(err, ostrel::ErrCheckpointNotFound)) {
      apicore::WriteError(w, 404, err.message());
      return;
    }
    apicore::WriteInteractiveError(w, std::optional<Error>(err));
  };
  Result<Resolved> loaded = loadExperiment(r);
  if (!loaded.ok()) {
    answer(loaded.error());
    return;
  }
  Result<LabExperimentPtr> rewound = loaded->objects.Experiment->LoadCheckpoint(r.Ctx, loaded->actor, body.Checkpoint);
  if (!rewound.ok()) {
    answer(rewound.error());
    return;
  }
  // Describes the experiment that LoadCheckpoint returned, not the one loaded before the rewind.
  writeInfo(w, 200, **rewound);
}

}  // namespace ot::experimentapi
