// Creating a facade: the checks of its options, the engine run, seeding, and the dataset.
#include <cstdlib>
#include <utility>

#include "base/printfmt/printfmt.h"
#include "core/engine/issue/rule.h"
#include "core/engine/issue/validation_issue.h"
#include "core/engine/model/parameter.h"
#include "core/engine/runtime/run_setup.h"
#include "core/engine/runtime/logs/snapshots.h"
#include "core/engine/seed/seed.h"
#include "core/experiment/experiment.h"
#include "core/experiment/run_dataset.h"
#include "core/filesystem/filelayout/names.h"
#include "core/filesystem/filelayout/paths.h"

namespace ot::experiment {

namespace {

// The config must have been loaded with the overrides: each names a declared parameter whose
// loaded value equals the override's number. Names are checked in ascending byte order.
ot::Status checkParameterOverrides(const model::Config& cfg, const model::ParameterOverrides& overrides) {
  for (const auto& [name, text] : overrides) {
    const model::Parameter* declared = nullptr;
    for (const model::Parameter& p : cfg.Parameters) {
      // The scan goes on after a match, so with a repeated name the last declaration is the one
      // compared.
      if (p.Name == name) declared = &p;
    }
    if (declared == nullptr) {
      return Fail(printfmt::Sprintf("parameter override %s=%s: the config declares no such parameter", name, text));
    }
    const std::optional<double> value = model::ParseParameterNumber(text);
    // Numbers are compared, not spellings: "0.50" matches a loaded 0.5, while "0.6" fails. Text
    // that does not parse has no value and fails with the same message.
    if (!value || *value != declared->Value) {
      return Fail(printfmt::Sprintf(
          "parameter override %s=%s: the config was loaded with %s; pass the overrides to the config's load source",
          name, text, model::FormatParameterValue(declared->Type, declared->Value)));
    }
  }
  return {};
}

// The environment is read once: a later change of TMPDIR (another thread's setenv) is never raced.
const std::string& processTempDir() {
  static const std::string dir = [] {
    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. The text is copied at once because the pointer from getenv
    // may not survive a later change of the environment.
    return std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp");
  }();
  return dir;
}

// The null check comes first because the later checks dereference the config. The first failure is
// returned, so a missing population is reported before a wrong override.
ot::Status checkExperimentOptions(const Options& o) {
  if (o.Config == nullptr) return Fail("new experiment: config is nil");
  if (auto stem = filelayout::ArtifactStem(o.Config->SourceFilename, o.Config->Name); !stem) {
    return printfmt::Errorf("new experiment: %w", stem.error());
  }
  if (std::holds_alternative<std::monostate>(o.Population)) return Fail("new experiment: population is nil");
  if (ot::Status s = checkParameterOverrides(*o.Config, o.Parameters); !s.ok()) {
    return printfmt::Errorf("new experiment: %w", s.error());
  }
  return {};
}

}  // namespace

// Builds the experiment in a fixed order: check the options, prepare the config, seed the engine,
// configure snapshots, open the dataset, and write turn 0 for a seeded population. A failure at
// any step returns an error and destroys the partly built experiment, so the caller never receives
// one that is half set up.
Result<std::unique_ptr<Experiment>> New(Options options, DatasetBackend backend) {
  OT_RETURN_IF_ERROR(checkExperimentOptions(options));
  log::Logger& logger = options.Logger != nullptr ? *options.Logger : log::Default();

  // The clock override and the united environment change a config of the facade's own: the
  // compiled config may be shared by other experiments of the same scenario.
  auto prepared = runtime::PrepareRunConfig(
      options.Config, {.ClockOverride = options.ClockOverride, .UniteEnvironment = options.Snapshots.Environment});
  if (!prepared) return Fail(printfmt::Errorf("new experiment: %w", prepared.error()));
  for (const issue::ValidationIssue& i : prepared->Issues) {
    // Warnings keep their level; issues of any other severity are logged as information and do not
    // stop the creation.
    const log::Level level = i.Rule->Severity == issue::Severity::kWarning ? log::Level::kWarn : log::Level::kInfo;
    logger.Log(level, "clock override", {{"rule", std::string(i.Rule->Code)}, {"message", i.Message}});
  }

  std::unique_ptr<Experiment> e(new Experiment());
  // The engine runs on the prepared config, not on options.Config, so a clock override is in force
  // before seeding.
  e->sim_ = runtime::NewExperiment(prepared->Config, {.Flushing = options.Flushing, .Seed = options.Seed});
  // A restored population skips this block: the engine starts without entities and seedCount_
  // keeps its initial value.
  if (const auto* seeded = std::get_if<Seeded>(&options.Population)) {
    if (ot::Status s = seed::SeedAll(e->sim_->SeedCreator(), seeded->Count, seeded->DefaultCount, seeded->Max);
        !s.ok()) {
      return Fail(printfmt::Errorf("new experiment: seeding: %w", s.error()));
    }
    // Used for the log line only. With no explicit count and a DefaultCount of 7 it is 7.
    const int64_t count = seeded->Count.EncodeCount() > 0 ? seeded->Count.EncodeCount() : seeded->DefaultCount;
    logger.Debug("experiment.New: seeded (entities start pending until a turn activates them)", {{"seedCount", count}});
    e->seedCount_ = seeded->Count;
  }
  // The strings are moved out of options from here on; Population stays in place because it is
  // read again below.
  e->root_ = std::move(options.Root);
  e->scenarioID_ = std::move(options.ScenarioID);
  e->experimentID_ = std::move(options.ExperimentID);
  e->scenarioName_ = std::move(options.ScenarioName);
  e->stagingRoot_ = options.StagingRoot.empty() ? processTempDir() : std::move(options.StagingRoot);
  e->eventLog_ = options.EventLog;
  e->decisionLog_ = options.DecisionLog;
  e->createdAt_ = options.CreatedAt;
  e->snapshots_ = options.Snapshots;
  e->backend_ = std::move(backend);
  // Stores the pointer as given, which may be null; the default logger chosen above serves this
  // function only.
  e->logger_ = options.Logger;

  // Done before openDataset, so refused snapshot settings, such as entity snapshots with flushing,
  // leave no dataset file behind.
  if (ot::Status s = runtime::ConfigureSnapshots(*e->sim_, e->snapshots_); !s.ok()) {
    return Fail(printfmt::Errorf("new experiment: snapshots: %w", s.error()));
  }
  if (ot::Status s = e->openDataset(options.Population); !s.ok()) {
    return Fail(printfmt::Errorf("new experiment: dataset: %w", s.error()));
  }
  // Only a seeded run writes here. A restored one leaves the contents of the file it reopened as
  // they were.
  if (std::holds_alternative<Seeded>(options.Population)) {
    if (ot::Status s = e->syncDataset(); !s.ok()) {
      Error failure = printfmt::Errorf("new experiment: writing the dataset's final tables: %w", s.error());
      // Closing releases the file, so another experiment can open it. A failed close is joined to
      // the first error, and neither is lost.
      if (ot::Status c = e->data_->ds->Close(); !c.ok()) failure = Error::Join({failure, c.error()});
      e->data_.reset();
      return Fail(failure);
    }
  }
  return e;
}

std::string Experiment::Dir() const { return filelayout::ExperimentDir(root_, scenarioID_, experimentID_); }

std::string Experiment::ScenarioDir() const { return filelayout::ScenarioDir(root_, scenarioID_); }

// Only builds the path: a config loaded from herd.yaml gives herd.duckdb in Dir(). It does not
// touch the file.
std::string Experiment::DuckDBPath() const {
  const model::Config& cfg = *sim_->Config;
  // New refuses options whose config yields no stem, so the empty fallback is not the normal path.
  const std::string stem = filelayout::ArtifactStem(cfg.SourceFilename, cfg.Name).value_or(std::string());
  return Dir() + "/" + stem + ".duckdb";
}

}  // namespace ot::experiment
