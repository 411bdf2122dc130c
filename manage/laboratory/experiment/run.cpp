/*
 * Takes an experiment from ready to running and back. Run claims the row, starts the engine and
 * leaves the wait to a detached thread, which records the outcome through finishRun; a start that
 * fails is undone by abortRunStart. The signal and error for waiters are kept under mu_, and the
 * error is always set before the signal completes. Recover settles rows that an interrupted
 * process left halfway.
 */
#include <exception>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/printfmt/printfmt.h"
#include "base/log/log.h"
#include "data/models/errors.h"
#include "manage/laboratory/experiment/lab_experiment.h"

namespace ot::labexperiment {

namespace {

// Keeps both failures when there are two, and is empty only when neither side failed.
std::optional<ot::Error> joinErrors(std::optional<ot::Error> first, const ot::Status& second) {
  if (second.ok()) return first;
  if (!first) return second.error();
  return ot::Error::Join({*first, second.error()});
}

}  // namespace

// A refused request does not count as a failed run, so finishRun puts the row back to ready. The
// refusal still reaches waiters, because the finishing thread stores run->Err() itself.
std::optional<ot::Error> LabExperiment::runFailed(const Facade& run) {
  auto err = run->Err();
  if (err && ot::As<ostrel::RequestRefusedError>(*err) != nullptr) return std::nullopt;
  return err;
}

ot::Status LabExperiment::runConflict(const Context& ctx) {
  // The record in memory may be older than the row that refused the transition, so it is refreshed
  // before the error is chosen: a row now running gives ErrRunInProgress, any other status the
  // plain conflict.
  OT_RETURN_IF_ERROR(Refresh(ctx));
  if (Record().Status == models::ExperimentRunning) return ot::Error::From(ostrel::ErrRunInProgress);
  return ErrStatusConflict();
}

ot::Status LabExperiment::abortRunStart() {
  std::lock_guard rows(rows_);
  // Uses the background context, since the caller's may already be cancelled and the row would
  // then stay running.
  auto back = store_->TransitionStatus(Context::Background(), Record().ID, models::ExperimentRunning,
                                       models::ExperimentReady, "");
  if (!back.ok()) return printfmt::Errorf("restoring experiment after run start failed: %w", back.error());
  if (auto applied = ApplyRecord(*back); !applied.ok()) {
    return printfmt::Errorf("restoring experiment location after run start failed: %w", applied.error());
  }
  return {};
}

// Moves the row out of running: a failure gives the error status with its message, while a clean
// or refused run gives ready with an empty one. Like abortRunStart, it does not depend on the
// context of the caller that started the run.
ot::Status LabExperiment::finishRun(const Facade& run) {
  auto failed = runFailed(run);
  auto to = failed ? models::ExperimentError : models::ExperimentReady;
  std::lock_guard rows(rows_);
  auto moved = store_->TransitionStatus(Context::Background(), Record().ID, models::ExperimentRunning, to,
                                        failed ? failed->message() : "");
  if (!moved.ok()) return printfmt::Errorf("recording experiment run outcome: %w", moved.error());
  if (auto applied = ApplyRecord(*moved); !applied.ok()) {
    return printfmt::Errorf("resolving experiment after run outcome: %w", applied.error());
  }
  return {};
}

ot::Status LabExperiment::Run(const Context& ctx, const models::Actor& actor, int64_t turns,
                              const std::optional<ostrel::Request>& request, int64_t turn_limit) {
  OT_RETURN_IF_ERROR(authorize(actor, /*write=*/true));
  // Held until the run has started: another experiment's admission waits for it instead of
  // closing the run under this start.
  std::shared_lock<sync::RWMutex> files;
  OT_ASSIGN_OR_RETURN(auto run, heldRun(files));
  std::unique_lock rows(rows_);
  // This transition is the claim: it succeeds only from ready, so of two callers starting at once
  // one gets the row and the other a status conflict.
  auto running = store_->TransitionStatus(ctx, Record().ID, models::ExperimentReady, models::ExperimentRunning, "");
  if (!running.ok()) {
    rows.unlock();
    if (ot::Is(running.error(), models::ErrStatusConflict)) return runConflict(ctx);
    return running.error();
  }
  auto done = std::make_shared<sync::Signal>();
  if (auto applied = ApplyRecord(*running); !applied.ok()) {
    return printfmt::Errorf("resolving running experiment: %w", applied.error());
  }
  rows.unlock();
  // Read before the engine starts, so it is the turn this run sets out from.
  const int64_t from = run->Progress().Turn;
  {
    std::unique_lock lock(mu_);
    // Published before the start, with the previous error cleared, so that a waiter finds this
    // run's signal and not the outcome of an earlier one.
    managedDone_ = done;
    managedErr_.reset();
    runFrom_ = from;
  }
  ot::Status started;
  {
    std::lock_guard views(views_);
    started = run->Run(ctx, turns, request, turn_limit);
  }
  files.unlock();
  if (!started.ok()) {
    // The start's own error comes first, joined by the one from restoring the row if that fails
    // too. It is stored before the signal completes, so a woken waiter reads it.
    auto err = joinErrors(started.error(), abortRunStart());
    {
      std::unique_lock lock(mu_);
      managedErr_ = err;
    }
    done->Complete();
    return *err;
  }
  tell(models::ExperimentStarted{.Experiment = Record()});
  // The finishing task holds the object and the facade, so neither goes away before the outcome
  // is recorded; whatever it meets, the done signal fires.
  std::thread([self = shared_from_this(), run, done] {
    std::optional<ot::Error> err;
    // An exception leaving a detached thread would end the process, so whatever is thrown becomes
    // the run's error instead.
    try {
      run->Done()->Wait();
      err = joinErrors(run->Err(), self->finishRun(run));
    } catch (const std::exception& e) {
      err = ot::Error::New(std::string("finishing an experiment run: ") + e.what());
    } catch (...) {
      err = ot::Error::New("finishing an experiment run: unknown exception");
    }
    {
      std::unique_lock lock(self->mu_);
      self->managedErr_ = err;
    }
    // Told before the done signal fires: a waiter may tear down whoever listens as soon as it
    // returns, so nothing of the owner's is called after it.
    try {
      self->tell(models::ExperimentRan{.Experiment = self->Record()});
    } catch (...) {
      log::Default().Error("telling that an experiment run finished", {{"experiment", run->ExperimentID()}});
    }
    done->Complete();
  }).detach();
  return {};
}

// Running rows go back to ready, while rows caught creating or deleting lose their folder and then
// their row. Errors are collected and joined at the end, so one bad row does not keep the others
// from being recovered.
ot::Status Recover(const Context& ctx, stores::ExperimentStore& store, const layout::Resolver& resolver) {
  OT_ASSIGN_OR_RETURN(auto rows, store.ListByStatus(ctx, {std::string(models::ExperimentCreating),
                                                          std::string(models::ExperimentRunning),
                                                          std::string(models::ExperimentDeleting)}));
  std::vector<ot::Error> errors;
  for (const auto& row : rows) {
    // Experiments with any other slug are left exactly as they are.
    if (row.Slug.String() != "default") continue;
    const std::string id = row.ID.String();
    auto dir = resolver.ContentRoot(layout::ResolvedExperimentTarget{row});
    if (!dir.ok()) {
      errors.push_back(printfmt::Errorf("recovering experiment %s location: %w", id, dir.error()));
      continue;
    }
    if (row.Status == models::ExperimentRunning) {
      // The interrupted run's folder keeps its checkpoints; the load that follows rewinds the
      // dataset to the newest one.
      auto ready = store.TransitionStatus(ctx, row.ID, models::ExperimentRunning, models::ExperimentReady, "");
      if (!ready.ok()) errors.push_back(printfmt::Errorf("recovering experiment %s record: %w", id, ready.error()));
      continue;
    }
    std::error_code ec;
    // The folder goes before the row: if removal fails, the row remains and the next recovery
    // finds it again. A folder that does not exist is no error here, so a creation that never got
    // that far is still cleared.
    std::filesystem::remove_all(*dir, ec);
    if (ec) {
      errors.push_back(printfmt::Errorf("recovering experiment %s content: %w", id, ot::Error::New(ec.message())));
      continue;
    }
    if (auto deleted = store.DeleteByID(ctx, row.ID); !deleted.ok()) {
      errors.push_back(printfmt::Errorf("recovering experiment %s record: %w", id, deleted.error()));
    }
  }
  if (errors.empty()) return {};
  return ot::Error::Join(std::move(errors));
}

}  // namespace ot::labexperiment
