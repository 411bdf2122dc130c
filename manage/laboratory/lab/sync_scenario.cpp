// The scope changes a scenario's content changes make in its lab's mirror.
#include "manage/laboratory/lab/lab.h"

namespace ot::lab {

namespace {

constexpr std::string_view kExperiments = "experiments";

}  // namespace

Status Service::SyncScenario(const Context& ctx, const labscenario::ContentChange& change) const {
  const labscenario::ContentTarget& target =
      std::visit([](const auto& c) -> const labscenario::ContentTarget& { return c.Target; }, change);
  OT_ASSIGN_OR_RETURN(std::string rel,
                      layout_.GitRelative(layout::ScenarioTarget{target.Lab, target.Workbench, target.Scenario}));
  const std::string folder = "/" + rel + "/**";
  const std::string experiments = "/" + rel + "/" + std::string(kExperiments) + "/**";
  struct Chooser {
    const std::string& folder;
    const std::string& experiments;
    labsync::ScopeChange operator()(const labscenario::Opened&) const {
      return labsync::IncludePathDeferring{folder, experiments};
    }
    labsync::ScopeChange operator()(const labscenario::ExperimentsOpened&) const {
      return labsync::ReleaseDeferred{experiments};
    }
    labsync::ScopeChange operator()(const labscenario::Removing&) const { return labsync::DeletingPath{folder}; }
    labsync::ScopeChange operator()(const labscenario::Removed&) const { return labsync::DeletedPath{folder}; }
  };
  // The change is a closed set: a new case fails to compile here rather than at run time.
  return deps_.Mirrors->ChangeScope(ctx, target.Lab.ID.String(), std::visit(Chooser{folder, experiments}, change));
}

}  // namespace ot::lab
