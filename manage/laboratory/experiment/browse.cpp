// The lab experiment's browse views: the run handed to a reader, the scenario view and
// vocabulary, entity counts, pages of entities and events, one entity's fields and events, and
// exports. The caller's read right is checked first; the facade's own read lock orders each view
// against a run in progress.
#include <mutex>
#include <shared_mutex>

#include "manage/laboratory/experiment/lab_experiment.h"

namespace ot::labexperiment {

// Access is settled before heldRun, so a refused caller never causes a run to be loaded. heldRun
// fills files with a shared lock that lasts until use returns, which keeps DropRuntime,
// ReleaseAtRest and Delete from closing the run meanwhile. For the same reason use must not call
// any of those: they want the same lock exclusively and would wait on their own caller.
ot::Status LabExperiment::Browse(const models::Actor& actor, const std::function<ot::Status(const Facade&)>& use) {
  OT_RETURN_IF_ERROR(authorize(actor, /*write=*/false));
  std::shared_lock<sync::RWMutex> files;
  OT_ASSIGN_OR_RETURN(auto run, heldRun(files));
  return use(run);
}

// Works from the config alone and asks for no run, so it does not go through Browse.
Result<ostrel::ScenarioModel> LabExperiment::Model(const models::Actor& actor, projection::ModelForm form) {
  OT_RETURN_IF_ERROR(authorize(actor, /*write=*/false));
  OT_ASSIGN_OR_RETURN(auto config, ReadConfig());
  return ostrel::BuildScenarioModel(*config, form);
}

Result<ostrel::Vocabulary> LabExperiment::Vocabulary(const models::Actor& actor,
                                                     const ostrel::VocabularyFormat& format) {
  OT_RETURN_IF_ERROR(authorize(actor, /*write=*/false));
  OT_ASSIGN_OR_RETURN(auto config, ReadConfig());
  return ostrel::VocabularyOf(*config, format);
}

Result<int64_t> LabExperiment::Turn() {
  OT_ASSIGN_OR_RETURN(auto run, Runtime());
  return run->Turn();
}

// The bare pointer carries no share in the run. The local handle is given up on return, so a
// caller has to keep the run alive by other means for as long as it uses the store.
Result<ostrel::EntityStore*> LabExperiment::Store() {
  OT_ASSIGN_OR_RETURN(auto run, Runtime());
  return run->Store();
}

Result<std::pair<std::string, bool>> LabExperiment::ResolveMachine(std::string_view param) {
  OT_ASSIGN_OR_RETURN(auto config, ReadConfig());
  return ostrel::ResolveMachineName(*config, param);
}

Result<ostrel::ResolvedInstance> LabExperiment::ResolveInstance(std::string_view param, std::string_view display_id) {
  OT_ASSIGN_OR_RETURN(auto run, Runtime());
  return run->ResolveInstance(param, display_id);
}

Result<ostrel::EntityTypesReport> LabExperiment::EntityTypes(const models::Actor& actor) {
  ostrel::EntityTypesReport report;
  // Browse hands back only a status, so the callback writes its result into the outer variable. An
  // error inside the callback leaves through Browse, and the report is returned only after
  // success. The other views below follow the same pattern.
  OT_RETURN_IF_ERROR(Browse(actor, [&](const Facade& run) -> ot::Status {
    OT_ASSIGN_OR_RETURN(report, run->EntityTypes());
    return {};
  }));
  return report;
}

Result<std::map<std::string, int64_t>> LabExperiment::EntityCountsByState(const models::Actor& actor) {
  std::map<std::string, int64_t> counts;
  OT_RETURN_IF_ERROR(Browse(actor, [&](const Facade& run) -> ot::Status {
    OT_ASSIGN_OR_RETURN(counts, run->EntityCountsByState());
    return {};
  }));
  return counts;
}

// Reduces the EntityTypes report to name and count, so the caller check and the hold on the run
// happen there. A type named order with count 3 becomes the pair order, 3; if two entries shared a
// name, the later count would stand.
Result<std::map<std::string, int64_t>> LabExperiment::EntityCountsByMachine(const models::Actor& actor) {
  OT_ASSIGN_OR_RETURN(auto report, EntityTypes(actor));
  std::map<std::string, int64_t> counts;
  for (const auto& type : report.Types) counts[type.Name] = type.Count;
  return counts;
}

Result<ostrel::InstancePage> LabExperiment::ReadInstances(const models::Actor& actor, std::string_view machine,
                                                          int64_t from, int64_t limit,
                                                          const ostrel::InstanceFilters& filters, bool include_system) {
  ostrel::InstancePage page;
  // The reference captures are sound because Browse calls the callback before it returns. The
  // values from and limit reach the run as given, with no range check here.
  OT_RETURN_IF_ERROR(Browse(actor, [&](const Facade& run) -> ot::Status {
    OT_ASSIGN_OR_RETURN(page, run->ReadInstances(machine, from, limit, filters, include_system));
    return {};
  }));
  return page;
}

Result<ostrel::FieldDict> LabExperiment::EntityDetail(const models::Actor& actor, std::string_view machine,
                                                      std::string_view display_id) {
  ostrel::FieldDict fields;
  OT_RETURN_IF_ERROR(Browse(actor, [&](const Facade& run) -> ot::Status {
    OT_ASSIGN_OR_RETURN(fields, run->EntityDetail(machine, display_id));
    return {};
  }));
  return fields;
}

Result<ostrel::EntityActionsReport> LabExperiment::EntityActions(const models::Actor& actor, std::string_view machine,
                                                                 std::string_view display_id) {
  OT_RETURN_IF_ERROR(authorize(actor, /*write=*/false));
  // The run is obtained before views_ is locked, so time spent getting it does not hold up another
  // task that needs views_.
  OT_ASSIGN_OR_RETURN(auto run, runForRead());
  // `views` keeps the check of an entity's events apart from the start of a run.
  std::lock_guard views(views_);
  return run->EntityActions(machine, display_id);
}

// Shares views_ with EntityActions, so the two never work on the same experiment's run at once.
ot::Status LabExperiment::ValidateEvent(model::EntityHandle handle, std::string_view event) {
  OT_ASSIGN_OR_RETURN(auto run, Runtime());
  std::lock_guard views(views_);
  return run->ValidateEvent(handle, event);
}

Result<ostrel::EventPage> LabExperiment::ReadEvents(const models::Actor& actor, int64_t from, int64_t limit,
                                                    ostrel::EventOrder order, const ostrel::EventFilters& filters) {
  ostrel::EventPage page;
  OT_RETURN_IF_ERROR(Browse(actor, [&](const Facade& run) -> ot::Status {
    OT_ASSIGN_OR_RETURN(page, run->ReadEvents(from, limit, order, filters));
    return {};
  }));
  return page;
}

// Read permission is enough to export. The shared lock lasts for the whole export, so dropping or
// deleting the run waits until it ends. On failure the caller gets the error and no list of paths.
Result<std::vector<std::string>> LabExperiment::Export(const models::Actor& actor, const ostrel::ExportRows& rows,
                                                       const dataset::ExportFormat& format, const std::string& folder) {
  std::vector<std::string> paths;
  OT_RETURN_IF_ERROR(Browse(actor, [&](const Facade& run) -> ot::Status {
    OT_ASSIGN_OR_RETURN(paths, run->Export(rows, format, folder));
    return {};
  }));
  return paths;
}

}  // namespace ot::labexperiment
