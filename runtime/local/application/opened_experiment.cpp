// The scenario's default experiment as the run operations find it: after the scenario's open,
// never while it is being made.
#include "base/printfmt/printfmt.h"
#include "core/ostrel/ostrel.h"
#include "data/models/records.h"
#include "runtime/local/application/experiment_run.h"
#include "runtime/local/application/lab.h"

namespace ot::application {

Result<registry::LabExperimentPtr> OpenedExperiment(const Scope& scope, const labscenario::Scenario& scenario) {
  // The examples' experiments are readied by their scenario's open, which the start begins.
  if (std::shared_ptr<registry::Registry> reg = scope.lab.Laboratory()) reg->awaitExperiments(scope.ctx, scenario.ID());
  OT_ASSIGN_OR_RETURN(registry::LabExperimentPtr experiment, scenario.Experiment(scope.ctx));
  if (experiment && experiment->Record().Status == models::ExperimentCreating) {
    return Fail(printfmt::Errorf("experiment %s is being seeded: %w", experiment->Record().ID.String(),
                                 Error::From(ostrel::ErrExperimentNotReady)));
  }
  return experiment;
}

}  // namespace ot::application
