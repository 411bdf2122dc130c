/*
 * Builds the plain response records for scenarios, workbenches and labs from live laboratory
 * objects. rowScenarioResponseFor is the shared core: the single-row form and the lab tree both
 * embed its result, so a field set there shows in both. The lab tree is made in two passes, first
 * the labs and workbenches, then the scenarios, which are placed through the positions noted in
 * the first pass.
 */
#include "endpoints/api/scenario/responses.h"

#include <chrono>

#include "base/timetext/time.h"
#include "core/ostrel/theme.h"
#include "manage/laboratory/lab/lab.h"

namespace ot::scenario {

std::string AccessText(const models::Permissions& permissions) {
  return permissions.Write ? "read-write" : "read-only";
}

std::string TimeText(const models::Time& t) {
  if (t == models::Time{}) return timetext::FormatRFC3339Nano(timetext::Date(1, 1, 1));
  // Floors rather than truncates, so the fraction is never negative: 0.25 s before the epoch
  // becomes second -1 plus 750,000,000 ns, where truncation would give second 0 and minus
  // 250,000,000 ns.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(t);
  return timetext::FormatRFC3339Nano(timetext::TimePoint{.Seconds = seconds, .Nanos = t - seconds});
}

ScenarioResponse rowScenarioResponseFor(const labscenario::Scenario& live) {
  const models::Scenario& row = live.Row;
  // Both Editable and Owned below come from this one Write flag, read once so that they cannot
  // differ.
  const models::Permissions permissions = live.Permissions();
  ScenarioResponse out{
      .ID = row.ID.String(),
      .WorkbenchID = live.Workbench.ID.String(),
      .Slug = row.Slug.String(),
      .StudioPath = live.StudioPath(),
      .APIPath = live.RESTPath(),
      .Name = row.Name,
      .Machines = row.MachineCount,
      .DeployedAt = TimeText(row.DeployedAt),
      .Editable = permissions.Write,
      .Owned = permissions.Write,
      .HasViz = live.HasViz(),
      .HasDocuments = live.HasDocuments(),
      .Invalid = row.Invalid,
      .Metadata = row.Metadata,
      .Theme = {},
  };
  // An unreadable or unparsable theme means no theme: the listing never fails over it.
  if (Result<std::optional<ostrel::Theme>> theme = live.Theme(); theme.ok() && theme->has_value()) {
    // Until this line Theme.Text is empty, which IsZero reports and kOmitEmpty uses to drop the
    // member.
    out.Theme.Text = ostrel::ThemeJSON(**theme);
  }
  return out;
}

WorkbenchResponse workbenchResponse(const workbench::Workbench& live, const models::Permissions& permissions) {
  const models::Workbench record = live.Record();
  return WorkbenchResponse{.ID = record.ID.String(),
                           .LabID = record.LabID.String(),
                           .Slug = record.Slug.String(),
                           .Access = AccessText(permissions),
                           .Kind = record.Kind.String(),
                           .Scenarios = {}};
}

namespace {

std::string LabName(const models::Lab& lab) { return lab.Name.empty() ? lab.Slug.String() : lab.Name; }

}  // namespace

std::vector<LabResponse> rowLabResponses(const std::vector<workbench::Workbench>& workbenches,
                                         const std::map<models::WorkbenchID, models::Permissions>& permissions,
                                         const std::vector<labscenario::Scenario>& scenarios,
                                         const models::Actor& actor) {
  std::vector<LabResponse> labs;
  std::map<std::string, size_t> lab_at;                           // lab id → position in labs
  std::map<std::string, std::pair<size_t, size_t>> workbench_at;  // workbench id → (lab, position)
  for (const workbench::Workbench& bench : workbenches) {
    // The local lab does not hide the namespace in lab::RequireMember: a name before :: is looked
    // up among namespaces and types only.
    const models::Lab lab = bench.LabRecord();
    // labs.size() is the index the lab gets if it is new; for a known lab try_emplace keeps the
    // earlier index. Benches of labs A, B, A give 0, 1, 0. Indexes are kept instead of pointers
    // because push_back may move the elements.
    auto [at, fresh] = lab_at.try_emplace(lab.ID.String(), labs.size());
    if (fresh) {
      labs.push_back(LabResponse{.ID = lab.ID.String(),
                                 .Slug = lab.Slug.String(),
                                 .Name = LabName(lab),
                                 .Member = lab::RequireMember(lab, actor).ok(),
                                 .Workbenches = {}});
    }
    auto found = permissions.find(bench.ID());
    const models::Permissions perms = found == permissions.end() ? models::Permissions{} : found->second;
    LabResponse& into = labs[at->second];
    // Noted before the push_back, while the size still equals the index the workbench is about to
    // take.
    workbench_at[bench.ID().String()] = {at->second, into.Workbenches.size()};
    into.Workbenches.push_back(workbenchResponse(bench, perms));
  }
  for (const labscenario::Scenario& live : scenarios) {
    if (!lab_at.contains(live.Lab.ID.String())) continue;
    // The position comes from the workbench's entry alone, so the scenario lands under the lab
    // that was listed with that workbench.
    auto bench = workbench_at.find(live.Workbench.ID.String());
    if (bench == workbench_at.end()) continue;
    labs[bench->second.first].Workbenches[bench->second.second].Scenarios.push_back(rowScenarioResponseFor(live));
  }
  return labs;
}

ScenarioRowResponse rowScenarioRowResponse(const labscenario::Scenario& live, const models::Actor& actor) {
  return ScenarioRowResponse{.LabID = live.Lab.ID.String(),
                             .LabSlug = live.Lab.Slug.String(),
                             .LabName = LabName(live.Lab),
                             .LabMember = lab::RequireMember(live.Lab, actor).ok(),
                             .WorkbenchID = live.Workbench.ID.String(),
                             .WorkbenchSlug = live.Workbench.Slug.String(),
                             .Access = AccessText(live.Permissions()),
                             .WorkbenchKind = live.Workbench.Kind.String(),
                             .Scenario = rowScenarioResponseFor(live)};
}

}  // namespace ot::scenario
