// The scenario's export defaults: which logs a run writes and which snapshots it takes.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace ot::model {

struct Snapshots {
  bool Entities = false;       // snapshot the entity tables
  bool Environment = false;    // snapshot the environment's layers
  int64_t Every = 0;           // every this many turns; 0 when the scenario has no snapshots
  bool IncludeSystem = false;  // entity snapshots include the system columns (not serialised)
};

struct Export {
  // Absent when the scenario does not say; a run applies its defaults (event log on,
  // decision log off) and its own overrides.
  std::optional<bool> EventLog;
  std::optional<bool> DecisionLog;
  model::Snapshots Snapshots;
};

// Run parameter overrides: parameter name to the override's value as text.
using ParameterOverrides = std::map<std::string, std::string>;

}  // namespace ot::model
