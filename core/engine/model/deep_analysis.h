// The deep analysis of a scenario: every authored element (machines, their reference and
// collection slots, accepted-message groups, handlers, states, events, conditions, actions) as a
// flat pre-order list of rows, placed in the text and bound to what it compiled into, plus the
// rows the connectivity analysis decides from: one run per event or handler a state can start,
// one site per action of a run, one gate per accepted-message group and state, one facts row per
// state.
//
//   const DeepAnalysis& d = *cfg.DeepAnalysis;
//   for (const Element& e : d.Elements) ...    // e.End: one past the last row of its subtree
//
// Made once per compile (even a failed one) and read-only afterwards.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/engine/model/connectivity.h"
#include "core/engine/model/index.h"
#include "core/engine/model/provenance/source_map.h"

namespace ot::model {

// What an element became in the compiled scenario. Indices that do not apply are -1.
struct Binding {
  BindState State = BindState::kNotReached;
  MachineIdx Machine = -1;
  StateIdx InState = -1;  // -1 for elements directly under a machine
  int64_t Item = -1;      // event, accepted-message group, reference or collection slot position
  HandlerIdx Handler = -1;
  int64_t Index = -1;  // condition or action position
  bool operator==(const Binding&) const = default;
};

// A bound event's, handler's, condition's or action's compiled form is found through its
// binding (bound_body.h), not kept in the row.
struct Element {
  ElementKind Kind{};
  ElementID Parent = kNoElement;          // the enclosing row; -1 for a machine
  ElementID End = 0;                      // one past the last row of the subtree
  int64_t Index = 0;                      // ordinal among its siblings of its kind
  std::string Name{};                     // empty for conditions, actions and empty handler items
  std::string Target{};                   // an action's authored `target`
  MachineIdx TargetMachine = -1;          // the machine a bound action reaches
  StateIdx TargetState = -1;              // the state a bound new_entity creates in
  MessageIdx Message = -1;                // a bound accepted-message group's message
  provenance::Position Position{};
  provenance::Position NamePosition{};
  ElementID Origin = kNoElement;  // a synthetic row's update_reference action
  Binding Bound{};
  model::Verdict Verdict{};
};

enum class DivergenceKind : uint8_t { kNullKey = 1, kNullItem = 2, kMergeCopy = 3 };

// A place where the text and the decoded document differ.
struct Divergence {
  DivergenceKind Kind{};
  std::string Chain{};  // the breadcrumb of the place
  ElementID Element = kNoElement;
  bool operator==(const Divergence&) const = default;
};

// One event or handler that a state can start.
struct Run {
  ElementID Trigger = kNoElement;
  StateFactsID State = -1;
  MachineIdx Machine = -1;
  StateIdx From = -1;
  GateID Gate = kNoGate;  // kNoGate for an event
  MessageIdx Message = -1;
  NeverFires Reason{};
  bool OnlyByRequest = false;
  bool FiredActive = false;
  bool FiredPassive = false;
};

// One action of a run.
struct SiteRun {
  RunID Run = -1;
  ElementID Action = kNoElement;
  StateIdx In = -1;      // the state the entity is in after the action
  bool Passive = false;  // the entity is passive after the action
  NeverFires Reason{};
};

// One accepted-message group seen from one state.
struct Gate {
  ElementID Accepted = kNoElement;
  ElementID State = kNoElement;
  GateOutcome Outcome = GateOutcome::kReceives;
  ElementID By = kNoElement;  // the deciding group for kRepeated and kShadowed
};

struct StateFacts {
  ElementID State = kNoElement;
  uint16_t Facts = 0;  // StateFact bits
};

struct DeepAnalysis {
  AnalysisBasis Basis = AnalysisBasis::kUnlinked;
  std::vector<Element> Elements{};
  std::vector<model::Run> Runs{};
  std::vector<SiteRun> Sites{};
  std::vector<model::Gate> Gates{};
  std::vector<StateFacts> States{};
  std::vector<Divergence> Divergences{};
};

}  // namespace ot::model
