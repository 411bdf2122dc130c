// The static picture of how a compiled scenario's machines interact: who receives which
// message in which state, which action sites move, send, create, write references, scan, follow
// paths, read children or use the environment, which states are starts, stops, unreachable or
// passive, and which pairs of machines are related and why.
//
//   const Connectivity& c = cfg.Connectivity;
//   Connectivity mine = c.Machine(2);          // every row of machine 2
//   Names(NeverFires{4 | 8});                  // {"unreachable_state", "undelivered_message"}
//
// Filled once per compile by the connectivity analysis and read-only afterwards. Every machine
// index in a row is a valid position in the config's machines or -1.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/engine/model/index.h"
#include "core/engine/model/path.h"
#include "core/engine/model/spatial/layer.h"

namespace ot::model {

struct MessagesAccepted;
struct StateMachine;

// Why a run or site can never fire; a set of the bits below.
struct NeverFires {
  uint16_t Bits = 0;
  bool Empty() const { return Bits == 0; }
  // Every bit of `other` is set; true for the empty argument.
  bool Has(NeverFires other) const { return (Bits & other.Bits) == other.Bits; }
  NeverFires operator|(NeverFires other) const { return {static_cast<uint16_t>(Bits | other.Bits)}; }
  NeverFires& operator|=(NeverFires other) { return *this = *this | other; }
  bool operator==(const NeverFires&) const = default;
};
inline constexpr NeverFires kNeverFiresPassiveMachine{1};
inline constexpr NeverFires kNeverFiresPassiveState{2};
inline constexpr NeverFires kNeverFiresUnreachableState{4};
inline constexpr NeverFires kNeverFiresUndeliveredMessage{8};
inline constexpr NeverFires kNeverFiresZeroWeight{16};
inline constexpr NeverFires kNeverFiresShadowed{32};
inline constexpr NeverFires kNeverFiresRepeatedMessage{64};
inline constexpr NeverFires kNeverFiresNoSender{128};
inline constexpr NeverFires kNeverFiresNoHandlers{256};

// The texts of the set bits, ascending ("passive_machine", ...); unknown bits print nothing.
std::vector<std::string> Names(NeverFires reasons);

// Why two machines are related.
enum class Reason : uint8_t {
  kSpawn = 1,
  kSend = 2,
  kReply = 3,
  kForEach = 4,
  kReference = 5,
  kCollection = 6,
  kReferenceWrite = 7,
  kScan = 8,
  kDereference = 9,
  kChildRead = 10,
  kCollectionAppend = 11,
  kEnvironment = 12,
};

// The facts of one state, a set of bits.
enum StateFact : uint16_t {
  kFactEntry = 1,
  kFactStart = 2,
  kFactStop = 4,
  kFactUnreachable = 8,
  kFactPassive = 16,
  kFactNoFiresOrPassivation = 32,
  kFactReadyActive = 64,
  kFactReadyPassive = 128,
  kFactTransitOnly = 256,
};

enum class Liveness : uint8_t { kUnknown = 0, kFires = 1, kOnlyByRequest = 2, kNeverFires = 3 };

struct Verdict {
  model::Liveness Liveness = Liveness::kUnknown;
  NeverFires Reason{};  // empty unless Liveness is kNeverFires
  bool operator==(const Verdict&) const = default;
};

enum class GateOutcome : uint8_t { kReceives = 1, kRepeated = 2, kShadowed = 3 };
enum class BindState : uint8_t { kNotReached = 0, kDropped = 1, kBound = 2 };
enum class AnalysisBasis : uint8_t { kUnlinked = 0, kPartial = 1, kComplete = 2 };

enum class ElementKind : uint8_t {
  kMachine = 1,
  kState = 2,
  kEvent = 3,
  kAccepted = 4,
  kHandler = 5,
  kCondition = 6,
  kAction = 7,
  kReferenceSlot = 8,
  kCollectionSlot = 9,
};
// "machine", "state", ...; the empty text for any value outside the kinds.
std::string String(ElementKind kind);

inline constexpr ElementID kNoElement = -1;
inline constexpr GateID kNoGate = -1;

// An accepted-message group of a state (State) or of the machine (Machine).
struct MessageRef {
  enum class Scope : uint8_t { kState, kMachine };
  model::MessageRef::Scope Scope = Scope::kState;
  MessagesAcceptedIdx Message = -1;
  bool Repeated = false;  // a second group for the same message in the same scope
  bool operator==(const MessageRef&) const = default;
};

// What starts a run: an event of the state, or a handler of an accepted-message group.
struct EventTrigger {
  EventIdx Event = -1;
  bool operator==(const EventTrigger&) const = default;
};
struct HandlerTrigger {
  MessageRef Ref{};
  HandlerIdx Handler = -1;
  bool operator==(const HandlerTrigger&) const = default;
};
using Trigger = std::variant<EventTrigger, HandlerTrigger>;

// Where a row sits. From is the state whose event or handler runs.
struct ActionRef {
  StateIdx From = -1;
  model::Trigger Trigger{};
  ActionIdx Action = -1;
  bool operator==(const ActionRef&) const = default;
};
struct ConditionRef {
  StateIdx From = -1;
  model::Trigger Trigger{};
  ConditionIdx Condition = -1;
  bool operator==(const ConditionRef&) const = default;
};
struct DwellRef {
  StateIdx From = -1;
  bool operator==(const DwellRef&) const = default;
};
using Site = std::variant<ActionRef, ConditionRef, DwellRef>;

// Who receives a send.
struct ReferencedEntity {
  ReferenceIdx Slot = -1;
  MachineIdx Machine = -1;
  bool operator==(const ReferencedEntity&) const = default;
};
struct CollectionChildren {
  CollectionIdx Collection = -1;
  MachineIdx Machine = -1;
  bool operator==(const CollectionChildren&) const = default;
};
struct MessageSender {
  std::vector<MachineIdx> Machines{};
  bool operator==(const MessageSender&) const = default;
};
using Recipient = std::variant<std::monostate, ReferencedEntity, CollectionChildren, MessageSender>;

struct LayerResource {
  spatial::LayerIdx Layer = -1;
  bool operator==(const LayerResource&) const = default;
};
struct OccupancyResource {
  MachineIdx Of = -1;
  bool operator==(const OccupancyResource&) const = default;
};
using EnvResource = std::variant<LayerResource, OccupancyResource>;

// The deep-analysis row a dereference came from: an action site, a run (a condition of it) or
// a state's facts row (its dwell).
struct SiteSourceSite {
  SiteID ID = -1;
  bool operator==(const SiteSourceSite&) const = default;
};
struct SiteSourceRun {
  RunID ID = -1;
  bool operator==(const SiteSourceRun&) const = default;
};
struct SiteSourceState {
  StateFactsID ID = -1;
  bool operator==(const SiteSourceState&) const = default;
};
using SiteSource = std::variant<SiteSourceSite, SiteSourceRun, SiteSourceState>;

struct SlotRef {
  MachineIdx Machine = -1;
  ReferenceIdx Slot = -1;
  bool operator==(const SlotRef&) const = default;
};

// The shared tail of every action-site row (Transition, Send, Spawn, ReferenceWrite, Scan,
// ChildRead, CollectionAppend).
struct SiteMark {
  NeverFires Reason{};
  bool OnlyByRequest = false;  // fires only when a request names its event; set only with no reason
  SiteID Source = -1;
  bool operator==(const SiteMark&) const = default;
};

struct MachineStates {
  MachineIdx Machine = -1;
  ElementID Source = kNoElement;
  std::vector<StateIdx> Starts{}, Stops{}, Unreachable{}, Passive{}, NoFiresOrPassivation{};
  bool operator==(const MachineStates&) const = default;
};
struct Receive {
  MachineIdx Machine = -1;
  StateIdx State = -1;
  MessageRef Ref{};
  MessageIdx Message = -1;
  GateID Source = kNoGate;
  bool operator==(const Receive&) const = default;
};
struct Transition {
  MachineIdx Machine = -1;
  ActionRef At{};
  StateIdx To = -1;
  SiteMark Mark{};
  bool operator==(const Transition&) const = default;
};
struct Send {
  MachineIdx Machine = -1;
  ActionRef At{};
  MessageIdx Message = -1;
  Recipient To{};
  SiteMark Mark{};
  bool operator==(const Send&) const = default;
};
struct Spawn {
  MachineIdx Machine = -1;
  ActionRef At{};
  MachineIdx Target = -1;
  StateIdx TargetState = -1;
  SiteMark Mark{};
  bool operator==(const Spawn&) const = default;
};
struct Reference {
  MachineIdx Machine = -1;
  ReferenceIdx Slot = -1;
  MachineIdx Target = -1;
  ElementID Source = kNoElement;
  bool operator==(const Reference&) const = default;
};
struct Collection {
  MachineIdx Machine = -1;
  CollectionIdx Collection = -1;
  MachineIdx Child = -1;
  ElementID Source = kNoElement;
  bool operator==(const model::Collection&) const = default;
};
struct ReferenceWrite {
  MachineIdx Machine = -1;
  ActionRef At{};
  SlotRef Slot{};
  SiteMark Mark{};
  bool operator==(const ReferenceWrite&) const = default;
};
struct Scan {
  MachineIdx Machine = -1;
  ActionRef At{};
  MachineIdx Target = -1;
  SlotRef Slot{};
  SiteMark Mark{};
  bool operator==(const Scan&) const = default;
};
struct Dereference {
  MachineIdx Machine = -1;
  std::optional<Site> At{};  // absent when the row has no site
  SlotRef Slot{};
  MachineIdx Target = -1;
  std::shared_ptr<const PathExpr> Path{};  // shared with the compiled program
  SiteSource Source{};
  bool operator==(const Dereference&) const = default;
};
struct ChildRead {
  MachineIdx Machine = -1;
  ActionRef At{};
  CollectionChildren Children{};
  SiteMark Mark{};
  bool operator==(const ChildRead&) const = default;
};
struct CollectionAppend {
  MachineIdx Machine = -1;
  ActionRef At{};
  MachineIdx Child = -1;
  ReferenceIdx Binding = -1;
  MachineIdx Parent = -1;
  CollectionIdx Collection = -1;
  SiteMark Mark{};
  bool operator==(const CollectionAppend&) const = default;
};
struct EnvironmentUse {
  MachineIdx Machine = -1;
  EnvResource Resource{};
  bool Write = false;
  bool operator==(const EnvironmentUse&) const = default;
};
struct Relationship {
  MachineIdx From = -1;
  MachineIdx To = -1;
  std::vector<model::Reason> Reasons{};  // ascending, without repeats
  bool operator==(const Relationship&) const = default;
};

// The receivers of a send: the stored senders of a reply, the one machine of a referenced
// entity or collection (none when it is -1), nothing without a recipient.
std::vector<MachineIdx> Receivers(const Send& send);

struct Connectivity {
  std::vector<MachineStates> Machines{};
  std::vector<Receive> Receives{};
  std::vector<Transition> Transitions{};
  std::vector<Send> Sends{};
  std::vector<Spawn> Spawns{};
  std::vector<Reference> References{};
  std::vector<model::Collection> Collections{};
  std::vector<ReferenceWrite> ReferenceWrites{};
  std::vector<Scan> Scans{};
  std::vector<Dereference> Dereferences{};
  std::vector<ChildRead> ChildReads{};
  std::vector<CollectionAppend> CollectionAppends{};
  std::vector<EnvironmentUse> EnvironmentUses{};
  bool EnvironmentUnited = false;
  std::vector<Relationship> Relationships{};

  // Every row of machine `m`, declared or not (a relationship counts for its From only).
  Connectivity Machine(MachineIdx m) const;
  // The rows of one state: only rows that sit in state `s` of machine `m`; the machine's
  // declared rows (states, slots, environment uses, relationships) are left out.
  Connectivity State(MachineIdx m, StateIdx s) const;
};

// The accepted-message group that `ref` names: one of the machine's own groups, or one of
// state `state`'s; null when the index or the state lies outside its list.
const MessagesAccepted* AcceptedMessage(const StateMachine& machine, StateIdx state, const MessageRef& ref);

}  // namespace ot::model
