// Creating an experiment all or nothing: the row, the folder with the frozen scenario file and
// the seeded resident run.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/context/context.h"
#include "base/errors/error.h"
#include "core/ostrel/ostrel.h"
#include "data/models/actor.h"
#include "data/pg/stores/experiment_store.h"
#include "manage/laboratory/experiment/lab_experiment.h"
#include "manage/laboratory/layout/layout.h"

namespace ot::labexperiment {

// How a new experiment is seeded.
struct Spec {
  int64_t SeedCount = 0;           // per seeded machine; 0: each machine's own or the default
  bool NoSeedFiles = false;        // machines that name a seed file are seeded by count instead
  std::optional<bool> Flushing{};  // absent: the run does not flush
  std::string ClockOverride{};
};

// The registry's callbacks: `Register` returns the object it keeps for the new experiment;
// `Admit` admits the experiment under the residency policy, then calls `seed` and returns its
// error.
using Register = std::function<std::shared_ptr<LabExperiment>(std::shared_ptr<LabExperiment>)>;
using Admit = std::function<ot::Status(const models::ExperimentID& id, const std::function<ot::Status()>& seed)>;

struct CreateInput {
  std::shared_ptr<stores::ExperimentStore> Store;
  ostrel::DatasetBackend Dataset;
  LabExperiment::Changed Changed;
  Register RegisterExperiment;
  Admit AdmitExperiment;
  layout::Resolver Layout{"", ""};
  std::string ScenarioDir;
  models::ScenarioID ScenarioID;
  std::string ScenarioName;
  labexperiment::Spec Spec;
  models::Actor Actor;
};

// Compiles the deployed scenario file (a ValidationError holding every issue when it does not
// compile), writes the row "creating", seeds the folder and run through `Admit`, then moves the
// row to "ready" and tells "seeded". Any failure after the row exists removes content and row;
// those failures begin "create experiment: ".
Result<std::shared_ptr<LabExperiment>> Create(const Context& ctx, const CreateInput& in);

}  // namespace ot::labexperiment
