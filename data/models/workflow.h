// The records a workflow engine and its durable store exchange, and the store's interface.
//
//   models::WorkflowSessionID id = *store.Create(ctx, {scope, owner, "free", "quickstart", 3});
//   store.Advance(ctx, id, models::WorkflowProgress{"plan", {event}, std::nullopt});
//   auto log = store.DurableEvents(ctx, models::ByOwner{owner}, id, 0);   // the whole log, in order
//
// A workflow session is one run of a workflow graph for one principal. Its row holds the scope,
// status, pending question, lease and running token totals; everything it did is an append-only
// log of durable events, numbered 1, 2, ... without gaps by the session's `Seq`, from which the
// engine rebuilds its state. Live stream events are the engine's in-memory progress and are
// never stored.
//
// Records are plain values: a copy is a deep copy, lists inside belong to whoever holds the
// record, and a record may be handed to another thread as it is. Times read from the store are
// in UTC. JSON follows Go's encoding/json: the keys below, members marked "left out when empty"
// omitted when they hold nothing, raw JSON members embedded (not quoted), times as RFC 3339 with
// nanoseconds and trailing zeros cut.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "base/context/context.h"
#include "base/errors/error.h"
#include "base/jsonrecord/raw_json.h"
#include "base/jsonrecord/record.h"
#include "data/models/id.h"
#include "data/models/named_text.h"
#include "data/models/records.h"

namespace ot::models {

namespace workflow_internal {
struct StatusTag {
  static constexpr std::string_view kWord = "workflow status";
};
struct ControlTag {
  static constexpr std::string_view kWord = "workflow control";
};
struct DurableKindTag {
  static constexpr std::string_view kWord = "workflow durable event kind";
};
struct StreamKindTag {
  static constexpr std::string_view kWord = "workflow stream event kind";
};
}  // namespace workflow_internal

// "running" and "paused" are open; "done", "failed" and "cancelled" are final and written only
// by a completion, which also stamps the finish time.
using WorkflowStatus = NamedText<workflow_internal::StatusTag>;
inline const WorkflowStatus WorkflowRunning{"running"};
inline const WorkflowStatus WorkflowPaused{"paused"};
inline const WorkflowStatus WorkflowDone{"done"};
inline const WorkflowStatus WorkflowFailed{"failed"};
inline const WorkflowStatus WorkflowCancelled{"cancelled"};

// A control request waiting for the next node boundary: none (empty), "pause" or "cancel". A
// pending "cancel" is never replaced by "pause".
class WorkflowControl : public NamedText<workflow_internal::ControlTag> {
 public:
  using NamedText::NamedText;
  // No request pending: left out of JSON.
  bool IsZero() const { return empty(); }
};
inline const WorkflowControl WorkflowControlNone{""};
inline const WorkflowControl WorkflowControlPause{"pause"};
inline const WorkflowControl WorkflowControlCancel{"cancel"};

// Kind of a logged event; "model" events carry the call accounting summed into the session.
using WorkflowDurableEventKind = NamedText<workflow_internal::DurableKindTag>;
inline const WorkflowDurableEventKind WorkflowEventNode{"node"};
inline const WorkflowDurableEventKind WorkflowEventModel{"model"};
inline const WorkflowDurableEventKind WorkflowEventTool{"tool"};
inline const WorkflowDurableEventKind WorkflowEventAct{"act"};
inline const WorkflowDurableEventKind WorkflowEventPause{"pause"};
inline const WorkflowDurableEventKind WorkflowEventDecision{"decision"};
inline const WorkflowDurableEventKind WorkflowEventError{"error"};
inline const WorkflowDurableEventKind WorkflowEventControl{"control"};

// Kind of a live stream event ("session", "delta", "thinking", "tool_args", "phase", "prompt",
// "action", "tool_call", "tool_done", "pause", "done", "error", "control").
using WorkflowStreamEventKind = NamedText<workflow_internal::StreamKindTag>;

// JSON text held as written (see jsonrecord::RawJSON).
using RawJSON = jsonrecord::RawJSON;

// Whether `text` is JSON that a JSONB column stores as written: one valid JSON value (see
// jsonrecord::Parse) whose strings hold no \u0000 escape and no lone surrogate. The error says
// what is wrong.
Status CheckStorableJSON(std::string_view text);

// An instant in JSON: RFC 3339 in UTC with nanoseconds, trailing zeros cut.
struct WorkflowTime {
  Time At{};
  Result<std::string> MarshalJSON() const;
  Status UnmarshalJSON(std::string_view json);
  friend bool operator==(const WorkflowTime&, const WorkflowTime&) = default;
};

// Where a session runs. A zero scenario or experiment id means none.
struct WorkflowScope {
  models::LabID LabID;
  models::WorkbenchID WorkbenchID;
  models::ScenarioID ScenarioID;
  models::ExperimentID ExperimentID;
  friend bool operator==(const WorkflowScope&, const WorkflowScope&) = default;
};

// The pending question of a paused session; an empty ID means no question.
struct WorkflowAsk {
  std::string ID;
  std::string Reason;
  RawJSON Payload;
  friend bool operator==(const WorkflowAsk&, const WorkflowAsk&) = default;
};

// One stored session.
struct WorkflowSession {
  WorkflowSessionID ID;
  WorkflowScope Scope;
  std::string PrincipalID;  // the principal's owner id; no user row (the anonymous principal has none)
  std::string PrincipalTier;
  std::string Graph;
  int64_t GraphVersion = 0;
  WorkflowStatus Status;
  WorkflowControl Control;
  int64_t Seq = 0;   // number of the last durable event, 0 before the first
  std::string Node;  // node of the last step, for listings only; cleared at completion
  WorkflowAsk Ask;
  std::string Error;
  std::string LeaseOwner;
  std::optional<WorkflowTime> LeaseExpires;
  int64_t InputTokens = 0;
  int64_t OutputTokens = 0;
  int64_t CacheCreate = 0;
  int64_t CacheRead = 0;
  int64_t ModelCalls = 0;
  WorkflowTime CreatedAt;
  WorkflowTime UpdatedAt;
  std::optional<WorkflowTime> FinishedAt;
  friend bool operator==(const WorkflowSession&, const WorkflowSession&) = default;
};

// One entry of a session's log, written once and never changed.
struct WorkflowDurableEvent {
  WorkflowSessionID SessionID;
  int64_t Seq = 0;
  std::string Branch;  // "trunk" when written empty
  WorkflowDurableEventKind Kind;
  std::string Node;
  std::string Edge;  // the outcome that selected the edge, recorded so a replay never decides again
  std::string Status;
  RawJSON Result;    // merged into the state on replay
  std::string Role;  // "", "user", "assistant" or "system"
  RawJSON Content;   // transcript content in the provider's shape
  int64_t Turn = 0;
  std::string Model;
  std::string Tier;
  int64_t InputTokens = 0;
  int64_t OutputTokens = 0;
  int64_t CacheCreate = 0;
  int64_t CacheRead = 0;
  std::string StopReason;
  int64_t DurationMS = 0;
  std::string EffectKey;  // idempotency key of an action
  WorkflowTime At;        // set by the store
  friend bool operator==(const WorkflowDurableEvent&, const WorkflowDurableEvent&) = default;
};

// A live event; never stored.
struct WorkflowStreamEvent {
  WorkflowStreamEventKind Kind;
  int64_t Seq = 0;
  std::string Session;
  std::string Node;
  std::string Branch;
  RawJSON Payload;
  friend bool operator==(const WorkflowStreamEvent&, const WorkflowStreamEvent&) = default;
};

// What creating a session needs.
struct NewWorkflowSession {
  WorkflowScope Scope;
  std::string PrincipalID;
  std::string PrincipalTier;
  std::string Graph;
  int64_t GraphVersion = 0;
};

// A listing filter; empty or zero members match anything.
struct WorkflowQuery {
  std::string Graph;
  std::vector<WorkflowStatus> Status;
  models::ScenarioID ScenarioID;
  int64_t Limit = 0;  // 0 or less: no limit
  // When set, only sessions created strictly before that session (paging newest first).
  WorkflowSessionID BeforeID;
};

// The scenario and experiment a session's actor works on now; a step that carries it replaces
// both references (a zero id clears one).
struct WorkflowObjects {
  models::ScenarioID ScenarioID;
  models::ExperimentID ExperimentID;
};

// Reads authorised for one principal: only sessions whose principal id equals this non-empty
// text are seen.
struct ByOwner {
  std::string PrincipalID;
};
// How a session read is authorised; std::monostate is the nil access, refused by the store.
using WorkflowAccess = std::variant<std::monostate, ByOwner>;

// The run moved on: events appended, status "running", node set, ask, error and finish time
// cleared; a pending control request stays.
struct WorkflowProgress {
  std::string Node;
  std::vector<WorkflowDurableEvent> DurableEvents;
  std::optional<WorkflowObjects> Objects;
};
// The run paused with a question: status "paused", node and ask set, control consumed.
struct WorkflowSuspend {
  WorkflowAsk Ask;
  std::string Node;
  std::vector<WorkflowDurableEvent> DurableEvents;
  std::optional<WorkflowObjects> Objects;
};
// The run ended: status and error from here, node and ask cleared, finish time now, control
// consumed.
struct WorkflowComplete {
  WorkflowStatus Status;
  std::string Error;
  std::vector<WorkflowDurableEvent> DurableEvents;
  std::optional<WorkflowObjects> Objects;
};
// Ask a running session to pause or cancel at its next node boundary; no events.
struct WorkflowRequestControl {
  WorkflowControl Control;
};
// One step's change; std::monostate is the nil transition, refused by the store.
using WorkflowTransition =
    std::variant<std::monostate, WorkflowProgress, WorkflowSuspend, WorkflowComplete, WorkflowRequestControl>;

// The Go-style type names "%T" prints for the alternatives ("<nil>" for none).
std::string TypeName(const WorkflowAccess& access);
std::string TypeName(const WorkflowTransition& transition);

// A step's COMMIT failed without the server saying it was refused (the connection broke, or the
// server ended the session): the step may or may not have committed. The engine rereads the
// session's seq to learn which.
inline constexpr Sentinel ErrWorkflowCommitInDoubt{"workflows.Advance: commit outcome unknown"};

// The outcome of a retention sweep. Principals (not serialised): the distinct principal ids of
// the deleted sessions, sorted by byte, so each can be told its list changed.
struct WorkflowSwept {
  int64_t Sessions = 0;
  int64_t DurableEvents = 0;
  std::vector<std::string> Principals;
  friend bool operator==(const WorkflowSwept&, const WorkflowSwept&) = default;
};

// The durable store the workflow engine holds. Every operation runs under the store deadline of
// the caller's context. Errors: ErrNotFound for a missing or invisible session; ErrStatusConflict
// when a step lost a race on the sequence number, or a control request found the session missing
// or not running; ErrWorkflowCommitInDoubt when a step's commit got no answer; everything else
// wrapped with the operation's name ("workflows.Advance: ..."). A lease that cannot be taken or
// renewed is a false result, not an error. Implementations are safe from any number of threads
// at once and hold no in-process lock.
class WorkflowStore {
 public:
  virtual ~WorkflowStore() = default;
  // Takes the lease when nobody holds it or its expiry (database clock) has passed.
  virtual Result<bool> AcquireLease(const Context& ctx, const WorkflowSessionID& id, std::string_view owner,
                                    std::chrono::nanoseconds ttl) = 0;
  // Applies one transition: for a step, one transaction guarded by the sequence number.
  virtual Status Advance(const Context& ctx, const WorkflowSessionID& id, const WorkflowTransition& t) = 0;
  virtual Result<WorkflowSessionID> Create(const Context& ctx, const NewWorkflowSession& s) = 0;
  // The events numbered above after_seq, in order.
  virtual Result<std::vector<WorkflowDurableEvent>> DurableEvents(const Context& ctx, const WorkflowAccess& access,
                                                                  const WorkflowSessionID& id, int64_t after_seq) = 0;
  // Running sessions whose lease has expired, longest expired first, at most `limit`.
  virtual Result<std::vector<WorkflowSessionID>> ExpiredLeases(const Context& ctx, int64_t limit) = 0;
  virtual Status ReleaseLease(const Context& ctx, const WorkflowSessionID& id, std::string_view owner) = 0;
  // Extends the lease while the caller still owns it, even past its expiry.
  virtual Result<bool> RenewLease(const Context& ctx, const WorkflowSessionID& id, std::string_view owner,
                                  std::chrono::nanoseconds ttl) = 0;
  virtual Result<WorkflowSession> Session(const Context& ctx, const WorkflowAccess& access,
                                          const WorkflowSessionID& id) = 0;
  // The session's principal id, without an access check.
  virtual Result<std::string> SessionOwner(const Context& ctx, const WorkflowSessionID& id) = 0;
  // Newest first.
  virtual Result<std::vector<WorkflowSession>> Sessions(const Context& ctx, const WorkflowAccess& access,
                                                        const WorkflowQuery& q) = 0;
  // Deletes at most `limit` sessions finished before `before`, those finished longest ago first.
  virtual Result<WorkflowSwept> Sweep(const Context& ctx, Time before, int64_t limit) = 0;
};

}  // namespace ot::models

namespace ot::jsonrecord {

template <>
struct Record<models::WorkflowScope> {
  using R = models::WorkflowScope;
  static constexpr std::string_view kName = "models.WorkflowScope";
  static constexpr auto kFields = std::tuple{Field("lab_id", &R::LabID), Field("workbench_id", &R::WorkbenchID),
                                             Field("scenario_id", &R::ScenarioID, kOmitEmpty),
                                             Field("experiment_id", &R::ExperimentID, kOmitEmpty)};
};

template <>
struct Record<models::WorkflowAsk> {
  using R = models::WorkflowAsk;
  static constexpr std::string_view kName = "models.WorkflowAsk";
  static constexpr auto kFields = std::tuple{Field("id", &R::ID), Field("reason", &R::Reason, kOmitEmpty),
                                             Field("payload", &R::Payload, kOmitEmpty)};
};

template <>
struct Record<models::WorkflowSession> {
  using R = models::WorkflowSession;
  static constexpr std::string_view kName = "models.WorkflowSession";
  static constexpr auto kFields = std::tuple{Field("id", &R::ID),
                                             Field("scope", &R::Scope),
                                             Field("principal_id", &R::PrincipalID),
                                             Field("principal_tier", &R::PrincipalTier),
                                             Field("graph", &R::Graph),
                                             Field("graph_version", &R::GraphVersion),
                                             Field("status", &R::Status),
                                             Field("requested_control", &R::Control, kOmitEmpty),
                                             Field("seq", &R::Seq),
                                             Field("node", &R::Node, kOmitEmpty),
                                             Field("ask", &R::Ask),
                                             Field("error", &R::Error, kOmitEmpty),
                                             Field("lease_owner", &R::LeaseOwner, kOmitEmpty),
                                             Field("lease_expires", &R::LeaseExpires, kOmitEmpty),
                                             Field("input_tokens", &R::InputTokens),
                                             Field("output_tokens", &R::OutputTokens),
                                             Field("cache_create", &R::CacheCreate),
                                             Field("cache_read", &R::CacheRead),
                                             Field("model_calls", &R::ModelCalls),
                                             Field("created_at", &R::CreatedAt),
                                             Field("updated_at", &R::UpdatedAt),
                                             Field("finished_at", &R::FinishedAt, kOmitEmpty)};
};

template <>
struct Record<models::WorkflowDurableEvent> {
  using R = models::WorkflowDurableEvent;
  static constexpr std::string_view kName = "models.WorkflowDurableEvent";
  static constexpr auto kFields = std::tuple{Field("session_id", &R::SessionID),
                                             Field("seq", &R::Seq),
                                             Field("branch", &R::Branch),
                                             Field("kind", &R::Kind),
                                             Field("node", &R::Node, kOmitEmpty),
                                             Field("edge", &R::Edge, kOmitEmpty),
                                             Field("status", &R::Status, kOmitEmpty),
                                             Field("result", &R::Result, kOmitEmpty),
                                             Field("role", &R::Role, kOmitEmpty),
                                             Field("content", &R::Content, kOmitEmpty),
                                             Field("turn", &R::Turn, kOmitEmpty),
                                             Field("model", &R::Model, kOmitEmpty),
                                             Field("tier", &R::Tier, kOmitEmpty),
                                             Field("input_tokens", &R::InputTokens, kOmitEmpty),
                                             Field("output_tokens", &R::OutputTokens, kOmitEmpty),
                                             Field("cache_create", &R::CacheCreate, kOmitEmpty),
                                             Field("cache_read", &R::CacheRead, kOmitEmpty),
                                             Field("stop_reason", &R::StopReason, kOmitEmpty),
                                             Field("duration_ms", &R::DurationMS, kOmitEmpty),
                                             Field("effect_key", &R::EffectKey, kOmitEmpty),
                                             Field("at", &R::At)};
};

template <>
struct Record<models::WorkflowStreamEvent> {
  using R = models::WorkflowStreamEvent;
  static constexpr std::string_view kName = "models.WorkflowStreamEvent";
  static constexpr auto kFields = std::tuple{Field("kind", &R::Kind),
                                             Field("seq", &R::Seq),
                                             Field("session", &R::Session, kOmitEmpty),
                                             Field("node", &R::Node, kOmitEmpty),
                                             Field("branch", &R::Branch, kOmitEmpty),
                                             Field("payload", &R::Payload, kOmitEmpty)};
};

template <>
struct Record<models::WorkflowSwept> {
  using R = models::WorkflowSwept;
  static constexpr std::string_view kName = "models.WorkflowSwept";
  static constexpr auto kFields = std::tuple{Field("sessions", &R::Sessions), Field("events", &R::DurableEvents)};
};

}  // namespace ot::jsonrecord
