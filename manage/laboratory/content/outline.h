// The outline of a scenario that a language model reads in place of the full scenario view: its
// name, its machines with fields, references, states and transitions, and its catalog names.
//
//   ScenarioModelUnsafe o = content::ProjectValidated(cfg.get(), rejected, yaml_text);
//   std::string json = content::ToJSON(o);   // {"name":"Shop","machines":[...]}
//
// From a compiled config the outline follows the scenario view; from a text (also a broken
// one) a lenient reading keeps what the longest readable prefix holds. Pure functions over
// their inputs; any number may run at once.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/engine/model/config.h"

namespace ot::content {

struct TransitionProjection {
  std::string Event{};    // "event", left out when empty
  std::string Message{};  // "message", left out when empty
  std::string To{};       // "to", always written
  bool operator==(const TransitionProjection&) const = default;
};
struct StateProjection {
  std::string Name{};
  std::vector<TransitionProjection> Transitions{};
  bool operator==(const StateProjection&) const = default;
};
struct FieldProjection {
  std::string Name{};
  std::string Kind{};  // location, timestamp, float, dimension, taxonomy, catalog or int
  bool operator==(const FieldProjection&) const = default;
};
struct MachineProjection {
  std::string Name{};
  std::vector<FieldProjection> Fields{};
  std::vector<std::string> References{};
  std::vector<StateProjection> States{};
  bool operator==(const MachineProjection&) const = default;
};
// Named so because the text it comes from may not have validated.
struct ScenarioModelUnsafe {
  std::string Name{};
  std::vector<MachineProjection> Machines{};
  std::vector<std::string> Catalogs{};
  bool operator==(const ScenarioModelUnsafe&) const = default;
};

// The outline of a compiled config; null gives the empty outline.
ScenarioModelUnsafe ProjectScenario(const model::Config* cfg);
// The config's outline unless `rejected`, or unless that outline is empty (no name, no
// machines); then the lenient outline of `source`.
ScenarioModelUnsafe ProjectValidated(const model::Config* cfg, bool rejected, std::string_view source);
// The outline read leniently from a YAML text: up to 8 decodes, each of the text cut before the
// line its predecessor's error names, keeping the richest record. Never fails.
ScenarioModelUnsafe ProjectScenarioSource(std::string_view yaml_document);

// Compact JSON with the keys "name", "machines", "catalogs", "fields", "references", "states",
// "transitions", "event", "message", "to", "kind"; empty members left out except "to".
std::string ToJSON(const ScenarioModelUnsafe& outline);

}  // namespace ot::content
