/*
 * Builds plain records for the interface out of live scenarios and compiled configs. A row
 * combines the scenario's own record with those of its lab and workbench and the write permission;
 * the settings pair each state machine with its table name.
 */
#include "runtime/local/application/rows.h"

#include "core/filesystem/filelayout/names.h"

namespace ot::application {

namespace {

// The metadata as the row shows it: left out when the scenario declares none or sets no member.
std::optional<models::ScenarioMetadata> ShownMetadata(const std::optional<models::ScenarioMetadata>& metadata) {
  if (!metadata) return std::nullopt;
  Result<std::string> json = jsonrecord::Marshal(*metadata);
  // Metadata that is present but has no member set encodes as "{}". A failed encoding is treated
  // the same way, so the row is still built, just without metadata.
  if (!json.ok() || *json == "{}") return std::nullopt;
  return metadata;
}

}  // namespace

Row RowOf(const labscenario::Scenario& live) {
  const models::Scenario record = live.Record();
  return Row{.ID = record.ID.String(),
             .Slugs = {.Lab = live.LabRecord().Slug.String(),
                       .Workbench = live.WorkbenchRecord().Slug.String(),
                       .Scenario = record.Slug.String()},
             .Name = record.Name,
             .Editable = live.Permissions().Write,
             .Metadata = ShownMetadata(record.Metadata),
             .Machines = record.MachineCount,
             .WorkbenchKind = live.WorkbenchRecord().Kind.String()};
}

Settings SettingsOf(const model::Config& config, int64_t turns, int64_t seed_count) {
  Settings settings{.Turns = turns, .SeedCount = seed_count};
  for (const model::StateMachine& machine : config.StateMachines) {
    // Keyed by the machine's unaltered name, with only the value passed through SafeTableName; a
    // repeated machine name keeps one entry.
    settings.Tables[machine.Name] = filelayout::SafeTableName(machine.Name);
  }
  return settings;
}

}  // namespace ot::application
