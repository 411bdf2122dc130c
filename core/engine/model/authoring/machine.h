// `state_machines`: the entity types of a scenario, by machine name.
//
//   state_machines:
//     Cow:
//       spawn: {seed: 40}
//       reference: [herd, {name: pen, entity: Pen}]
//       collections: [{name: calves, entity: Calf}]
//       init_state: Grazing
//       fields: {counters: [{name: energy, init: 5}]}
//       messages_accepted: [{message: alarm, handlers: [{name: flee, actions: [...]}]}]
//       states: {Grazing: {...}, Resting: {...}}
//
//   std::map<std::string, RawStateMachine> machines;
//   if (Status r = DecodeStateMachines(*raw.state_machines, machines); !r) ...
//   // r.error().message() may read:
//   //   yaml: unmarshal errors:
//   //     line 9: field colour not found in type authoring.RawState
//   //     line 14: action: unknown field "vaule"
//
// The machines and every record below them without a reader of its own are decoded strictly;
// the blocks with readers (reference, dwell, probabilities, actions and what lies below them,
// where items) check their own keys. `RawStateMachines` (a map of records) can equally be a
// member of a record decoded strictly. The authored order of machine and state names is not
// kept here; the source walk records it.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/errors/error.h"
#include "base/yaml/node.h"
#include "base/yaml/record.h"
#include "core/engine/model/authoring/field.h"
#include "core/engine/model/authoring/machine_messages.h"
#include "core/engine/model/authoring/reference.h"
#include "core/engine/model/authoring/state.h"

namespace ot::authoring {

// `spawn`: how many entities exist at the start and how more come into being. The numbers are 0
// when not given; `probability` is empty when not given.
struct RawSpawnPolicy {
  int seed = 0;                       // created at the start, in the initial state
  int min_active = 0;                 // kept active at least, by creating the deficit
  std::optional<double> probability;  // the chance of creating entities
  int count = 0;                      // how many the probability strategy creates

  bool operator==(const RawSpawnPolicy&) const = default;
};

// One item of `collections`: a slot holding children of another machine.
struct RawCollectionSlot {
  std::string name;
  std::string entity;

  bool operator==(const RawCollectionSlot&) const = default;
};

struct RawStateMachine {
  std::string load_file;  // a seed CSV file beside the scenario
  std::optional<RawSpawnPolicy> spawn;
  RawReferences reference;
  std::vector<RawCollectionSlot> collections;
  bool passive = false;
  std::string init_state;
  RawFields fields;
  std::vector<RawMessagesAccepted> messages_accepted;  // machine level, in any state
  std::map<std::string, RawState> states;

  bool operator==(const RawStateMachine&) const = default;
};

using RawStateMachines = std::map<std::string, RawStateMachine>;

// Decodes the `state_machines` node strictly into `out`, which is reset first. The error is
// the decoder's: a yaml::TypeErrors list of every problem in document order, or an error that
// aborted the decode (excessive aliasing, too deep). `out` holds nodes of the node's Document.
Status DecodeStateMachines(const yaml::Node& node, std::map<std::string, RawStateMachine>& out);

}  // namespace ot::authoring

template <>
struct ot::yaml::Record<ot::authoring::RawSpawnPolicy> {
  using T = ot::authoring::RawSpawnPolicy;
  static constexpr std::string_view kName = "authoring.RawSpawnPolicy";
  static constexpr auto kFields = std::tuple{Field("seed", &T::seed), Field("min_active", &T::min_active),
                                             Field("probability", &T::probability), Field("count", &T::count)};
};

template <>
struct ot::yaml::Record<ot::authoring::RawCollectionSlot> {
  using T = ot::authoring::RawCollectionSlot;
  static constexpr std::string_view kName = "authoring.RawCollectionSlot";
  static constexpr auto kFields = std::tuple{Field("name", &T::name), Field("entity", &T::entity)};
};

template <>
struct ot::yaml::Record<ot::authoring::RawStateMachine> {
  using T = ot::authoring::RawStateMachine;
  static constexpr std::string_view kName = "authoring.RawStateMachine";
  static constexpr auto kFields =
      std::tuple{Field("load_file", &T::load_file), Field("spawn", &T::spawn),
                 Field("reference", &T::reference), Field("collections", &T::collections),
                 Field("passive", &T::passive),     Field("init_state", &T::init_state),
                 Field("fields", &T::fields),       Field("messages_accepted", &T::messages_accepted),
                 Field("states", &T::states)};
};
