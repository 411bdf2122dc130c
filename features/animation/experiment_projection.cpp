#include "features/animation/experiment_projection.h"

namespace ot::animation {

ot::Result<Result> ProjectExperiment(const experiment::Experiment& exp, const Projection& projection) {
  // Asked before the read: the facade's lock is not taken twice by one thread.
  const bool event_log = exp.RecordsEventLog();
  ot::Result<Result> answer = Fail(std::string("projection: the confined read did not run"));
  OT_RETURN_IF_ERROR(exp.ReadDatasetConfined([&](const model::DatasetQuery& query) -> ot::Status {
    answer = ProjectEvents({.Query = query, .EventLog = event_log}, projection);
    return {};
  }));
  return answer;
}

}  // namespace ot::animation
