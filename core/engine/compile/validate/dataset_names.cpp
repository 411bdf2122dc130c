// Names an author chooses that would clash, once they become dataset table and column names,
// with the dataset's own tables, with each other or with the leading columns of exported
// tables, and field names that queries over entities use as control keys.
#include <map>
#include <string>
#include <string_view>

#include "base/printfmt/printfmt.h"
#include "base/text/fold.h"
#include "base/text/utf8.h"
#include "core/engine/compile/validate/checks.h"
#include "core/engine/compile/validate/rules.h"
#include "core/engine/model/spatial/environment.h"
#include "core/filesystem/filelayout/names.h"

namespace ot::validate {
namespace {

// Keys that queries over entities read as controls, not as field names.
constexpr std::string_view kQueryControlKeys[] = {"_from", "_limit", "_state"};

// Tables the dataset keeps for itself, and the prefix of its snapshot tables.
constexpr std::string_view reservedTableNames[] = {"environment", "environment_edges", "event_log", "decision_log"};
constexpr std::string_view kSnapshotPrefix = "snapshot_";

// Columns that lead a machine's tables, in the order names are matched against them.
constexpr std::string_view kMachineLeadingColumns[] = {"instance_id", "turn", "retired_turn"};
constexpr std::string_view kEnvironmentLeadingColumn = "turn";

// The first leading column `name` takes, or empty.
std::string_view MatchedLeadingColumn(std::string_view name) {
  for (const std::string_view column : kMachineLeadingColumns) {
    // Names compare as DuckDB compares column names.
    if (text::EqualFold(name, column)) return column;
  }
  return {};
}

// What makes a machine name unfit to name a file, or empty when nothing does. Checkpoint files
// are named after the machine, so a separator, "." or ".." would place them outside their
// folder and a control character would make a name no file system takes.
std::string_view UnfitForFileName(std::string_view name) {
  if (name == ".") return "is \".\"";
  if (name == "..") return "is \"..\"";
  for (size_t at = 0, length = 0; at < name.size(); at += length) {
    const char32_t c = text::DecodeRuneAt(name, at, length);
    if (c == '/' || c == '\\') return "holds a path separator";
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return "holds a NUL or control character";
  }
  return {};
}

}  // namespace

void validateFilterReservedNames(const model::Config& cfg, issue::IssueList& out) {
  printfmt::Arg::List keys;
  for (const std::string_view key : kQueryControlKeys) keys.emplace_back(key);
  for (const model::StateMachine& machine : cfg.StateMachines) {
    for (const model::Field& field : machine.Fields) {
      for (const std::string_view key : kQueryControlKeys) {
        if (field.Name != key) continue;
        Report(out, ruleReservedFieldName, provenance::ConfigPath::Machine(machine.Name).Field(field.Name, ""),
               {machine.Name, field.Name, keys});
        break;
      }
    }
  }
}

// Also refuses machine names that cannot name the machine's files (A0147), each before the
// machine's reserved-name finding.
void validateReservedMachineNames(const model::Config& cfg, issue::IssueList& out) {
  for (const model::StateMachine& machine : cfg.StateMachines) {
    if (const std::string_view unfit = UnfitForFileName(machine.Name); !unfit.empty()) {
      Report(out, ruleUnsafeMachineName, provenance::ConfigPath::Machine(machine.Name), {machine.Name, unfit});
    }
    const std::string table = filelayout::SafeTableName(machine.Name);
    std::string takes;
    for (const std::string_view reserved : reservedTableNames) {
      if (table == reserved) takes = printfmt::Sprintf("the name of the %s table", table);
    }
    if (takes.empty() && table.starts_with(kSnapshotPrefix)) {
      takes = printfmt::Sprintf("the %s prefix of the snapshot tables", kSnapshotPrefix);
    }
    if (takes.empty()) continue;
    Report(out, ruleReservedMachineName, provenance::ConfigPath::Machine(machine.Name), {machine.Name, table, takes});
  }
}

void validateCollidingMachineNames(const model::Config& cfg, issue::IssueList& out) {
  // Each table name to the first machine that produced it: a later machine of a colliding group
  // is reported against that one, never against another later one.
  std::map<std::string, std::string_view, std::less<>> first_by_table;
  for (const model::StateMachine& machine : cfg.StateMachines) {
    std::string table = filelayout::SafeTableName(machine.Name);
    const auto found = first_by_table.find(table);
    if (found == first_by_table.end()) {
      first_by_table.emplace(std::move(table), machine.Name);
      continue;
    }
    Report(out, ruleCollidingMachineNames, provenance::ConfigPath::Machine(machine.Name),
           {machine.Name, table, found->second});
  }
}

void validateLeadingColumnNames(const model::Config& cfg, issue::IssueList& out) {
  for (const model::StateMachine& machine : cfg.StateMachines) {
    const provenance::ConfigPath machine_path = provenance::ConfigPath::Machine(machine.Name);
    const std::string tables = printfmt::Sprintf("the %s tables", machine.Name);
    for (const model::Field& field : machine.Fields) {
      const std::string_view leading = MatchedLeadingColumn(field.Name);
      if (leading.empty()) continue;
      Report(out, ruleLeadingColumnName, machine_path.Field(field.Name, ""),
             {printfmt::Sprintf("machine %q field %q", machine.Name, field.Name), field.Name, leading, tables});
    }
    for (const model::ReferenceSlot& slot : machine.ReferenceSlots) {
      // A slot exports as its name followed by "_id", so only a slot named "instance" clashes.
      const std::string column = slot.Name + "_id";
      const std::string_view leading = MatchedLeadingColumn(column);
      if (leading.empty()) continue;
      Report(out, ruleLeadingColumnName, machine_path.Reference(slot.Name, machine_path.String()),
             {printfmt::Sprintf("machine %q reference %q", machine.Name, slot.Name), column, leading, tables});
    }
  }
  if (cfg.Environment == nullptr) return;
  const provenance::ConfigPath environment = provenance::ConfigPath::Environment();
  for (const auto& layer : cfg.Environment->Layers) {
    if (!text::EqualFold(layer.Name, kEnvironmentLeadingColumn)) continue;
    Report(out, ruleLeadingColumnName, environment.Layer(layer.Name),
           {printfmt::Sprintf("environment layer %q", layer.Name), layer.Name, kEnvironmentLeadingColumn,
            "the snapshot_environment table"});
  }
}

}  // namespace ot::validate
