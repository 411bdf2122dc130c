#include "runtime/desktop/tool_entries.h"

#include "agentics/tooling/experiment/dataset.h"
#include "agentics/tooling/experiment/experiment.h"
#include "agentics/tooling/experiment/instances.h"
#include "agentics/tooling/labaccess/labaccess.h"
#include "agentics/tooling/workbench/workbench.h"

namespace ot::desktop {

mcp::Entries ToolEntries(std::shared_ptr<registry::Registry> lab, const std::string&) {
  if (!lab) return {};
  namespace ex = experimenttools;
  return {
      workbenchtools::ListScenarios(labaccess::Over(lab)),
      ex::RunExperiment(lab, {}),
      ex::GetRunStatus(lab),
      ex::CheckpointExperiment(lab),
      ex::ResumeExperiment(lab),
      ex::ResetExperiment(lab),
      ex::Hibernate(lab),
      ex::ListInstances(lab),
      ex::GetInstance(lab),
      ex::GetAvailableEvents(lab),
      ex::RequestEvent(lab),
      ex::DownloadDataset(lab),
  };
}

}  // namespace ot::desktop
