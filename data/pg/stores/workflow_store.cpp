/*
 * Keeps workflow sessions and their event log in Postgres, in the tables workflow_sessions and
 * workflow_events. A step goes through Advance, which turns the transition into a Step, appends
 * its events and then updates the session row, all in one transaction guarded by the session's
 * seq. Reads that take an access value build their SQL through accessCondition, so a session of
 * another principal looks the same as one that does not exist. Control requests and leases are
 * single conditional UPDATEs on the session row that leave seq alone. The store object holds
 * nothing but the database handle, so whatever concurrent callers share lives in the rows.
 */
#include "data/pg/stores/workflow_store.h"

#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/printfmt/printfmt.h"
#include "base/jsonrecord/record.h"
#include "data/models/errors.h"
#include "data/pg/backend/errors.h"
#include "data/pg/stores/conventions.h"

namespace ot::stores {

namespace {

using models::WorkflowDurableEvent;
using models::WorkflowSession;
using models::WorkflowSessionID;

// The order is a contract with scanWorkflowSession, which reads these 27 columns by position, 0
// (id) to 26 (finished_at). A column inserted in the middle shifts each index after it, so change
// the list and the scan together.
constexpr std::string_view kSessionColumns =
    "id, lab_id, workbench_id, scenario_id, experiment_id, principal_id, principal_tier, graph, graph_version, "
    "status, requested_control, seq, node, ask_id, ask_reason, ask_payload, error, lease_owner, lease_expires, "
    "input_tokens, output_tokens, cache_create, cache_read, model_calls, created_at, updated_at, finished_at";

// Read by position in scanWorkflowEvent, 0 (session_id) to 20 (at). The INSERT in
// insertWorkflowEvent spells out the same columns itself, so a new column has to be added in all
// three places.
constexpr std::string_view kEventColumns =
    "session_id, seq, branch, kind, node, edge, status, result, role, content, turn, model, tier, input_tokens, "
    "output_tokens, cache_create, cache_read, stop_reason, duration_ms, effect_key, at";

// A step lost a race on the log's primary key: its text is the failing insert's, and it also
// matches ErrStatusConflict so the engine can tell a lost race by identity.
struct SeqRaceError {
  std::string text;
  std::string Error() const { return text; }
};

// A COMMIT whose outcome is unknown: its text is the failure's, and it also matches
// ErrWorkflowCommitInDoubt.
struct CommitInDoubtError {
  std::string text;
  std::string Error() const { return text; }
};

// libpq sends a parameter as a C string, so a NUL byte would silently cut the text.
Status refuseNul(std::string_view op, std::initializer_list<std::string_view> texts) {
  // The message quotes the text only up to its first NUL: "ab", NUL, "cd" is reported as "ab".
  // Callers run this before the statement that would carry the text.
  for (std::string_view text : texts) {
    if (text.find('\0') != std::string_view::npos) {
      return printfmt::Errorf("%s: text %q holds a NUL byte", op, text.substr(0, text.find('\0')));
    }
  }
  return {};
}

// Empty raw JSON is NULL; anything else must be JSON a JSONB column can hold.
Result<backend::Param> jsonOrNull(const models::RawJSON& raw) {
  if (raw.empty()) return backend::Null();
  // Checked here so that a bad document fails with its own error before the statement is sent.
  // Inside Advance's transaction a rejected statement would abort the whole transaction.
  OT_RETURN_IF_ERROR(models::CheckStorableJSON(raw.String()));
  return backend::Param(raw.String());
}

// A zero scenario or experiment id is NULL.
template <class Id>
Result<backend::Param> optionalID(const Id& id) {
  // Callers use this for links that may be absent. Required ids such as the lab and workbench go
  // through ToParam directly and are never turned into NULL here.
  if (id.IsZero()) return backend::Null();
  return ToParam(id);
}

// A nullable id column; NULL reads as the zero id.
template <class Id>
Status scanOptionalID(const backend::Row& row, size_t column, Id& id) {
  if (row.IsNull(column)) {
    id = Id();
    return {};
  }
  return ScanColumn(row, column, id);
}

// Columns hold microseconds and the models count nanoseconds, so times read back are whole
// multiples of 1000 ns.
models::Time toTime(backend::Micros at) { return backend::ToNanos(at); }

// NULL becomes an empty optional rather than a zero time, which keeps "not finished" and "no
// lease" distinct from a real instant.
Result<std::optional<models::WorkflowTime>> optionalTime(const backend::Row& row, size_t column) {
  if (row.IsNull(column)) return std::optional<models::WorkflowTime>();
  OT_ASSIGN_OR_RETURN(backend::Micros at, row.Time(column));
  return std::optional<models::WorkflowTime>(models::WorkflowTime{toTime(at)});
}

// "%d seconds" with the whole seconds of the ttl, fractions cut off.
std::string intervalSeconds(std::chrono::nanoseconds ttl) {
  // The text is cast with ::interval in the lease statements. A ttl of 1500 ms gives "1 seconds",
  // and 30 s gives "30 seconds".
  return printfmt::Sprintf("%d seconds",
                        static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(ttl).count()));
}

// A text array literal, each element quoted, so no element text can split or end the array.
std::string textArray(const std::vector<models::WorkflowStatus>& values) {
  // Running and paused, for example, give {"running","paused"}, and an element a"b is written
  // "a\"b". Quoting also keeps an element spelled NULL a plain string, which Postgres would
  // otherwise read as a null element. An empty list gives {}.
  std::string out = "{";
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ',';
    out += '"';
    for (char c : values[i].String()) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  out += '}';
  return out;
}

// The visibility condition of a read, with the principal as parameter $n (n = params' new size).
Result<std::string> accessCondition(const models::WorkflowAccess& access, std::vector<backend::Param>& params) {
  const auto* owner = std::get_if<models::ByOwner>(&access);
  // Anything other than ByOwner is an error, so an unset or new kind of access can never turn into
  // a query without a principal condition.
  if (owner == nullptr) {
    return Fail(printfmt::Errorf("workflows: nil or unknown access %s", models::TypeName(access)));
  }
  OT_RETURN_IF_ERROR(refuseNul("workflows", {owner->PrincipalID}));
  // The number in the returned text is the position this push gives the principal, so it depends
  // on what the caller pushed earlier: $2 in Session, where the id is first, and $1 in Sessions.
  params.emplace_back(owner->PrincipalID);
  const int n = static_cast<int>(params.size());
  // The second half makes an empty principal match no row, even a row whose own principal_id is
  // empty.
  return printfmt::Sprintf("(principal_id = $%d AND $%d <> '')", n, n);
}

// Indexes follow kSessionColumns. The first column that fails to convert fails the whole row, so a
// caller never gets a half-filled session.
Result<WorkflowSession> scanWorkflowSession(const backend::Row& row) {
  WorkflowSession s;
  OT_RETURN_IF_ERROR(ScanColumn(row, 0, s.ID));
  OT_RETURN_IF_ERROR(ScanColumn(row, 1, s.Scope.LabID));
  OT_RETURN_IF_ERROR(ScanColumn(row, 2, s.Scope.WorkbenchID));
  OT_RETURN_IF_ERROR(scanOptionalID(row, 3, s.Scope.ScenarioID));
  OT_RETURN_IF_ERROR(scanOptionalID(row, 4, s.Scope.ExperimentID));
  s.PrincipalID = row.Text(5);
  s.PrincipalTier = row.Text(6);
  s.Graph = row.Text(7);
  OT_ASSIGN_OR_RETURN(s.GraphVersion, row.Int64(8));
  s.Status = models::WorkflowStatus(row.Text(9));
  s.Control = models::WorkflowControl(row.Text(10));
  OT_ASSIGN_OR_RETURN(s.Seq, row.Int64(11));
  s.Node = row.Text(12);
  s.Ask.ID = row.Text(13);
  s.Ask.Reason = row.Text(14);
  s.Ask.Payload = models::RawJSON(row.Text(15));
  s.Error = row.Text(16);
  s.LeaseOwner = row.Text(17);
  OT_ASSIGN_OR_RETURN(s.LeaseExpires, optionalTime(row, 18));
  OT_ASSIGN_OR_RETURN(s.InputTokens, row.Int64(19));
  OT_ASSIGN_OR_RETURN(s.OutputTokens, row.Int64(20));
  OT_ASSIGN_OR_RETURN(s.CacheCreate, row.Int64(21));
  OT_ASSIGN_OR_RETURN(s.CacheRead, row.Int64(22));
  OT_ASSIGN_OR_RETURN(s.ModelCalls, row.Int64(23));
  OT_ASSIGN_OR_RETURN(backend::Micros created, row.Time(24));
  OT_ASSIGN_OR_RETURN(backend::Micros updated, row.Time(25));
  s.CreatedAt.At = toTime(created);
  s.UpdatedAt.At = toTime(updated);
  OT_ASSIGN_OR_RETURN(s.FinishedAt, optionalTime(row, 26));
  return s;
}

// Indexes follow kEventColumns. As with sessions, one column that cannot be read fails the whole
// event.
Result<WorkflowDurableEvent> scanWorkflowEvent(const backend::Row& row) {
  WorkflowDurableEvent e;
  OT_RETURN_IF_ERROR(ScanColumn(row, 0, e.SessionID));
  OT_ASSIGN_OR_RETURN(e.Seq, row.Int64(1));
  e.Branch = row.Text(2);
  e.Kind = models::WorkflowDurableEventKind(row.Text(3));
  e.Node = row.Text(4);
  e.Edge = row.Text(5);
  e.Status = row.Text(6);
  e.Result = models::RawJSON(row.Text(7));
  e.Role = row.Text(8);
  e.Content = models::RawJSON(row.Text(9));
  OT_ASSIGN_OR_RETURN(e.Turn, row.Int64(10));
  e.Model = row.Text(11);
  e.Tier = row.Text(12);
  OT_ASSIGN_OR_RETURN(e.InputTokens, row.Int64(13));
  OT_ASSIGN_OR_RETURN(e.OutputTokens, row.Int64(14));
  OT_ASSIGN_OR_RETURN(e.CacheCreate, row.Int64(15));
  OT_ASSIGN_OR_RETURN(e.CacheRead, row.Int64(16));
  e.StopReason = row.Text(17);
  OT_ASSIGN_OR_RETURN(e.DurationMS, row.Int64(18));
  e.EffectKey = row.Text(19);
  OT_ASSIGN_OR_RETURN(backend::Micros at, row.Time(20));
  e.At.At = toTime(at);
  return e;
}

// One transition in the store's terms.
struct Step {
  // Advance writes node, status, error, ask and finished_at on each step that is not a control
  // request. A field the transition leaves unset is therefore stored empty and replaces the old
  // value: progress after a suspension clears the ask.
  std::string node;
  models::WorkflowStatus status;
  std::string error;
  models::WorkflowAsk ask;
  std::optional<backend::Micros> finished_at;
  // Points into the transition given to stepOf, so that transition must outlive the Step. It stays
  // null for a control request, which is why Advance must branch off before it walks the events.
  const std::vector<WorkflowDurableEvent>* events = nullptr;
  // When true, the update clears requested_control, because suspending or completing answers the
  // request. Progress leaves it false, so a pause or cancel asked for meanwhile survives until a
  // later step consumes it.
  bool consume_control = false;
  models::WorkflowControl control;  // set only for a control request
  // Absent means the scenario and experiment links stay as they are. Present means both are
  // replaced, and a zero id inside sets that link to NULL.
  std::optional<models::WorkflowObjects> objects;
};

// Maps each transition type to the columns it changes, without touching the database. The visit
// has to handle each alternative: a new transition type that gets no branch here stops the build
// at the static_assert instead of being stored wrongly at run time.
Result<Step> stepOf(const models::WorkflowTransition& t) {
  return std::visit(
      [&](const auto& v) -> Result<Step> {
        using T = std::decay_t<decltype(v)>;
        Step s;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return Fail(printfmt::Errorf("workflows.Advance: nil or unknown transition %s", models::TypeName(t)));
        } else if constexpr (std::is_same_v<T, models::WorkflowRequestControl>) {
          // An empty control must not get through: Advance tells a control request from a step by
          // step.control being non-empty, and would go on to walk a null event list.
          if (v.Control != models::WorkflowControlPause && v.Control != models::WorkflowControlCancel) {
            return Fail(printfmt::Errorf("workflows.Advance: invalid control %q", v.Control.String()));
          }
          s.control = v.Control;
          return s;
        } else {
          if constexpr (std::is_same_v<T, models::WorkflowProgress>) {
            s.node = v.Node;
            s.status = models::WorkflowRunning;
          } else if constexpr (std::is_same_v<T, models::WorkflowSuspend>) {
            s.node = v.Node;
            s.status = models::WorkflowPaused;
            s.ask = v.Ask;
            s.consume_control = true;
          } else {
            static_assert(std::is_same_v<T, models::WorkflowComplete>, "a transition the store does not map");
            s.status = v.Status;
            s.error = v.Error;
            // Taken from this process's clock, unlike updated_at and the event times, which are
            // the database's now(). Floored because the column holds microseconds.
            s.finished_at = std::chrono::floor<std::chrono::microseconds>(std::chrono::system_clock::now());
            s.consume_control = true;
          }
          s.events = &v.DurableEvents;
          s.objects = v.Objects;
          return s;
        }
      },
      t);
}

// Reached only through the WorkflowStore interface that NewWorkflowStore returns. Methods keep no
// state between calls, so any ordering between callers is enforced by conditions in the SQL.
class PgWorkflowStore final : public models::WorkflowStore {
 public:
  explicit PgWorkflowStore(std::shared_ptr<backend::Database> db) : db_(std::move(db)) {}

  // Sets only scope, principal and graph. Status, seq, counters, lease and times are not listed in
  // the INSERT, so they start at the table's column defaults, and the new id comes back through
  // RETURNING.
  Result<WorkflowSessionID> Create(const Context& ctx, const models::NewWorkflowSession& s) override {
    OT_RETURN_IF_ERROR(refuseNul("workflows.Create", {s.PrincipalID, s.PrincipalTier, s.Graph}));
    auto params = createParams(s);
    if (!params) return Fail(printfmt::Errorf("workflows.Create: %w", params.error()));
    Deadline deadline(ctx);
    auto row = db_->QueryRow(deadline.ctx(),
                             "INSERT INTO workflow_sessions (lab_id, workbench_id, scenario_id, experiment_id, "
                             "principal_id, principal_tier, graph, graph_version) "
                             "VALUES ($1, $2, $3, $4, $5, $6, $7, $8) RETURNING id",
                             *params);
    if (!row) return Fail(printfmt::Errorf("workflows.Create: %w", row.error()));
    WorkflowSessionID id;
    if (Status scanned = ScanColumn(*row, 0, id); !scanned.ok()) {
      return Fail(printfmt::Errorf("workflows.Create: %w", scanned.error()));
    }
    return id;
  }

  // A missing session and one owned by someone else both give ErrNotFound, so the answer does not
  // reveal that a foreign id exists.
  Result<WorkflowSession> Session(const Context& ctx, const models::WorkflowAccess& access,
                                  const WorkflowSessionID& id) override {
    std::vector<backend::Param> params;
    OT_ASSIGN_OR_RETURN(backend::Param id_param, ToParam(id));
    // The id has to be pushed before accessCondition runs: the query names it $1, and the
    // principal then becomes $2.
    params.push_back(std::move(id_param));
    OT_ASSIGN_OR_RETURN(std::string visible, accessCondition(access, params));
    Deadline deadline(ctx);
    auto row = db_->QueryRow(
        deadline.ctx(),
        "SELECT " + std::string(kSessionColumns) + " FROM workflow_sessions WHERE id = $1 AND " + visible, params);
    if (!row) {
      if (Is(row.error(), backend::ErrNoRows)) return Fail(Error::From(models::ErrNotFound));
      return Fail(printfmt::Errorf("workflows.Session: %w", row.error()));
    }
    auto session = scanWorkflowSession(*row);
    if (!session) return Fail(printfmt::Errorf("workflows.Session: %w", session.error()));
    return session;
  }

  // Looks the session up by id alone, with no principal condition, unlike Session.
  Result<std::string> SessionOwner(const Context& ctx, const WorkflowSessionID& id) override {
    OT_ASSIGN_OR_RETURN(backend::Param id_param, ToParam(id));
    Deadline deadline(ctx);
    auto row = db_->QueryRow(deadline.ctx(), "SELECT principal_id FROM workflow_sessions WHERE id = $1", {id_param});
    if (!row) {
      if (Is(row.error(), backend::ErrNoRows)) return Fail(Error::From(models::ErrNotFound));
      return Fail(printfmt::Errorf("workflows.SessionOwner: %w", row.error()));
    }
    return row->Text(0);
  }

  // Joins the optional filters with AND behind the access condition, newest session first. With a
  // Graph and a Limit of 10 the parameters are $1 principal, $2 graph and $3 limit; filters that
  // are not set take no number.
  Result<std::vector<WorkflowSession>> Sessions(const Context& ctx, const models::WorkflowAccess& access,
                                                const models::WorkflowQuery& q) override {
    std::vector<backend::Param> params;
    // Must stay the first push: the BeforeID subquery below names the principal as a literal $1.
    OT_ASSIGN_OR_RETURN(std::string visible, accessCondition(access, params));
    std::vector<std::string> conditions{visible};
    // Appends a value and returns its 1-based position, so placeholder numbers stay right
    // whichever filters are present.
    auto next = [&](backend::Param value) {
      params.push_back(std::move(value));
      return static_cast<int>(params.size());
    };
    if (!q.Graph.empty()) {
      OT_RETURN_IF_ERROR(refuseNul("workflows.Sessions", {q.Graph}));
      conditions.push_back(printfmt::Sprintf("graph = $%d", next(q.Graph)));
    }
    if (!q.Status.empty()) {
      for (const auto& status : q.Status) OT_RETURN_IF_ERROR(refuseNul("workflows.Sessions", {status.String()}));
      conditions.push_back(printfmt::Sprintf("status = ANY($%d::text[])", next(textArray(q.Status))));
    }
    if (!q.ScenarioID.IsZero()) {
      OT_ASSIGN_OR_RETURN(backend::Param scenario, ToParam(q.ScenarioID));
      conditions.push_back(printfmt::Sprintf("scenario_id = $%d", next(std::move(scenario))));
    }
    // If BeforeID names no session of this principal, the subquery yields NULL. A comparison with
    // NULL holds for no row, so the result is an empty page and not an error.
    if (!q.BeforeID.IsZero()) {
      OT_ASSIGN_OR_RETURN(backend::Param before, ToParam(q.BeforeID));
      // The reference is read within the caller's own sessions, so paging never reveals when
      // another principal's session was created.
      conditions.push_back(
          printfmt::Sprintf("created_at < (SELECT created_at FROM workflow_sessions WHERE id = $%d AND principal_id = $1)",
                         next(std::move(before))));
    }
    std::string sql = "SELECT " + std::string(kSessionColumns) + " FROM workflow_sessions WHERE ";
    for (size_t i = 0; i < conditions.size(); ++i) {
      if (i > 0) sql += " AND ";
      sql += conditions[i];
    }
    sql += " ORDER BY created_at DESC, id DESC";
    // Zero or a negative limit means no LIMIT clause at all, unlike ExpiredLeases and Sweep, where
    // zero selects nothing and a negative value is an error.
    if (q.Limit > 0) sql += printfmt::Sprintf(" LIMIT $%d", next(static_cast<long long>(q.Limit)));
    Deadline deadline(ctx);
    auto rows = db_->Query(deadline.ctx(), sql, params);
    if (!rows) return Fail(printfmt::Errorf("workflows.Sessions: %w", rows.error()));
    std::vector<WorkflowSession> sessions;
    sessions.reserve(rows->size());
    for (const backend::Row& row : *rows) {
      auto session = scanWorkflowSession(row);
      if (!session) return Fail(printfmt::Errorf("workflows.Sessions scan: %w", session.error()));
      sessions.push_back(std::move(*session));
    }
    return sessions;
  }

  // Applies one step completely or not at all. It reads the current seq, appends the events after
  // it and updates the session only if seq is still the one read. With seq 4 and three events, it
  // inserts 5, 6 and 7 and then sets seq to 7 where seq = 4. Losing to a writer that advanced seq
  // meanwhile gives ErrStatusConflict, either from an insert or from the update.
  Status Advance(const Context& ctx, const WorkflowSessionID& id, const models::WorkflowTransition& t) override {
    OT_ASSIGN_OR_RETURN(Step step, stepOf(t));
    OT_ASSIGN_OR_RETURN(backend::Param id_param, ToParam(id));
    // A control request only sets a flag on the row. It has no events and no new status, so it
    // must leave here, before step.events is dereferenced.
    if (!step.control.empty()) return requestControl(ctx, id_param, step.control);
    OT_RETURN_IF_ERROR(
        refuseNul("workflows.Advance", {step.node, step.status.String(), step.error, step.ask.ID, step.ask.Reason}));
    auto ask_payload = jsonOrNull(step.ask.Payload);
    if (!ask_payload) return printfmt::Errorf("workflows.Advance: ask payload: %w", ask_payload.error());
    backend::Param scenario = backend::Null();
    backend::Param experiment = backend::Null();
    if (step.objects) {
      OT_ASSIGN_OR_RETURN(scenario, optionalID(step.objects->ScenarioID));
      OT_ASSIGN_OR_RETURN(experiment, optionalID(step.objects->ExperimentID));
    }

    // One deadline context covers everything from begin to commit, so a long list of events shares
    // the same time budget.
    Deadline deadline(ctx);
    auto tx = db_->Begin(deadline.ctx());
    if (!tx) return printfmt::Errorf("workflows.Advance begin: %w", tx.error());
    // Dropping the transaction unfinished rolls it back, on every way out below.
    auto read = tx->QueryRow(deadline.ctx(), "SELECT seq FROM workflow_sessions WHERE id = $1", {id_param});
    if (!read) {
      if (Is(read.error(), backend::ErrNoRows)) return Error::From(models::ErrNotFound);
      return printfmt::Errorf("workflows.Advance read seq: %w", read.error());
    }
    // The conflict check starts from this read, so it covers writers that advance the session
    // between here and the commit.
    auto expected = read->Int64(0);
    if (!expected) return printfmt::Errorf("workflows.Advance read seq: %w", expected.error());

    int64_t seq = *expected;
    int64_t input = 0, output = 0, cache_create = 0, cache_read = 0, model_calls = 0;
    for (const WorkflowDurableEvent& event : *step.events) {
      // Incremented before the insert, so the first new event gets the number right after the
      // stored seq and the last one leaves seq at the value the session row will take.
      ++seq;
      if (Status inserted = insertWorkflowEvent(*tx, deadline.ctx(), id_param, seq, event); !inserted.ok()) {
        Error err = printfmt::Errorf("workflows.Advance event seq %d: %w", static_cast<long long>(seq), inserted.error());
        // Two steps that read the same seq both try to insert the same next number, and the
        // primary key lets one through. The loser's error keeps the insert's text and also matches
        // ErrStatusConflict.
        if (IsUniqueViolation(inserted.error())) {
          return Error::TypedWrapping(SeqRaceError{err.message()},
                                      Error::Join({inserted.error(), Error::From(models::ErrStatusConflict)}));
        }
        return err;
      }
      // Only model events count towards the session totals. Two model events with 100 and 50 input
      // tokens plus one of another kind add 150 input tokens and 2 model calls; token fields on
      // the other kind are stored with the event but not summed.
      if (event.Kind == models::WorkflowEventModel) {
        input += event.InputTokens;
        output += event.OutputTokens;
        cache_create += event.CacheCreate;
        cache_read += event.CacheRead;
        ++model_calls;
      }
    }

    // The totals are sent as increments, so the row's old values never need to be read. The flag
    // $16 decides whether the pending control is cleared, and $17 whether the scenario and
    // experiment links are replaced, since a NULL id alone could not tell "clear the link" from
    // "leave it". The condition on $2 is what detects a step that got in between.
    auto swapped = tx->QueryRow(
        deadline.ctx(),
        "UPDATE workflow_sessions SET seq = $3, node = $4, status = $5, error = $6, ask_id = $7, ask_reason = $8, "
        "ask_payload = $9::jsonb, finished_at = $10::timestamptz, updated_at = now(), "
        "input_tokens = input_tokens + $11, output_tokens = output_tokens + $12, "
        "cache_create = cache_create + $13, cache_read = cache_read + $14, model_calls = model_calls + $15, "
        "requested_control = CASE WHEN $16::boolean THEN '' ELSE requested_control END, "
        "scenario_id = CASE WHEN $17::boolean THEN $18::uuid ELSE scenario_id END, "
        "experiment_id = CASE WHEN $17::boolean THEN $19::uuid ELSE experiment_id END "
        "WHERE id = $1 AND seq = $2 RETURNING true",
        {id_param, static_cast<long long>(*expected), static_cast<long long>(seq), step.node, step.status.String(),
         step.error, step.ask.ID, step.ask.Reason, *ask_payload, backend::Param(step.finished_at),
         static_cast<long long>(input), static_cast<long long>(output), static_cast<long long>(cache_create),
         static_cast<long long>(cache_read), static_cast<long long>(model_calls), step.consume_control,
         step.objects.has_value(), scenario, experiment});
    if (!swapped) {
      // Another writer advanced the session since the read: its seq is no longer the expected one.
      if (Is(swapped.error(), backend::ErrNoRows)) return Error::From(models::ErrStatusConflict);
      return printfmt::Errorf("workflows.Advance swap: %w", swapped.error());
    }
    // Nothing is visible to other connections until this succeeds, neither the events nor the new
    // seq.
    Status committed = tx->Commit(deadline.ctx());
    if (committed.ok()) return {};
    // An ERROR from the server means COMMIT was refused and the step rolled back; anything else
    // (a lost connection, a FATAL) leaves the outcome unknown, which the caller must tell apart.
    const backend::ServerError* server = As<backend::ServerError>(committed.error());
    // A refused commit is passed on as it came. In the in-doubt case the step may already be
    // stored, and because Advance reads the seq afresh, calling it again could append the same
    // events a second time under new numbers.
    if (server != nullptr && server->severity == "ERROR") return committed;
    return Error::TypedWrapping(CommitInDoubtError{committed.error().message()},
                                Error::Join({committed.error(), Error::From(models::ErrWorkflowCommitInDoubt)}));
  }

  // Returns the events with seq greater than after_seq, in log order, so a reader can continue by
  // passing the last seq it saw; 4 returns 5 onwards.
  Result<std::vector<WorkflowDurableEvent>> DurableEvents(const Context& ctx, const models::WorkflowAccess& access,
                                                          const WorkflowSessionID& id, int64_t after_seq) override {
    std::vector<backend::Param> params;
    OT_ASSIGN_OR_RETURN(backend::Param id_param, ToParam(id));
    params.push_back(id_param);
    OT_ASSIGN_OR_RETURN(std::string visible, accessCondition(access, params));
    Deadline deadline(ctx);
    // The visibility check is a query of its own because an empty event list is a valid answer.
    // Without it, a hidden or missing session would look like one with no new events.
    auto scope =
        db_->QueryRow(deadline.ctx(), "SELECT true FROM workflow_sessions WHERE id = $1 AND " + visible, params);
    if (!scope) {
      if (Is(scope.error(), backend::ErrNoRows)) return Fail(Error::From(models::ErrNotFound));
      return Fail(printfmt::Errorf("workflows.DurableEvents scope: %w", scope.error()));
    }
    auto rows = db_->Query(deadline.ctx(),
                           "SELECT " + std::string(kEventColumns) +
                               " FROM workflow_events WHERE session_id = $1 AND seq > $2 ORDER BY seq",
                           {id_param, static_cast<long long>(after_seq)});
    if (!rows) return Fail(printfmt::Errorf("workflows.DurableEvents: %w", rows.error()));
    std::vector<WorkflowDurableEvent> events;
    events.reserve(rows->size());
    for (const backend::Row& row : *rows) {
      auto event = scanWorkflowEvent(row);
      if (!event) return Fail(printfmt::Errorf("workflows.DurableEvents scan: %w", event.error()));
      events.push_back(std::move(*event));
    }
    return events;
  }

  // True means the caller now holds the lease. The condition and the write are one UPDATE, so of
  // several callers racing for a free lease one wins and the others get false. A holder whose
  // lease is still live also gets false here and has to use RenewLease. A missing session is false
  // as well.
  Result<bool> AcquireLease(const Context& ctx, const WorkflowSessionID& id, std::string_view owner,
                            std::chrono::nanoseconds ttl) override {
    return leaseUpdate(ctx, "workflows.AcquireLease", id, owner, ttl,
                       "UPDATE workflow_sessions SET lease_owner = $2, lease_expires = now() + $3::interval, "
                       "updated_at = now() WHERE id = $1 AND (lease_owner = '' OR lease_expires < now()) "
                       "RETURNING true");
  }

  // Matches on the owner only, not on the expiry: a late renewal still succeeds if nobody took the
  // lease in between, and gives false once another owner has it. The new expiry counts from now,
  // not from the old expiry.
  Result<bool> RenewLease(const Context& ctx, const WorkflowSessionID& id, std::string_view owner,
                          std::chrono::nanoseconds ttl) override {
    return leaseUpdate(ctx, "workflows.RenewLease", id, owner, ttl,
                       "UPDATE workflow_sessions SET lease_expires = now() + $3::interval, updated_at = now() "
                       "WHERE id = $1 AND lease_owner = $2 RETURNING true");
  }

  // The owner condition keeps a former holder from dropping a lease that someone else has since
  // acquired. In that case no row changes and the call still returns OK.
  Status ReleaseLease(const Context& ctx, const WorkflowSessionID& id, std::string_view owner) override {
    OT_ASSIGN_OR_RETURN(backend::Param id_param, ToParam(id));
    OT_RETURN_IF_ERROR(refuseNul("workflows.ReleaseLease", {owner}));
    Deadline deadline(ctx);
    auto done = db_->Exec(deadline.ctx(),
                          "UPDATE workflow_sessions SET lease_owner = '', lease_expires = NULL, updated_at = now() "
                          "WHERE id = $1 AND lease_owner = $2",
                          {id_param, owner});
    if (!done) return printfmt::Errorf("workflows.ReleaseLease: %w", done.error());
    return {};
  }

  // Lists running sessions whose lease has run out, longest expired first. It claims nothing, so
  // two callers can get the same id and AcquireLease decides between them. A released lease has a
  // NULL expiry and is never listed.
  Result<std::vector<WorkflowSessionID>> ExpiredLeases(const Context& ctx, int64_t limit) override {
    // Postgres rejects a negative LIMIT, so the call fails here with a clearer message. Zero is
    // allowed and returns an empty list.
    if (limit < 0)
      return Fail(printfmt::Errorf("workflows.ExpiredLeases: negative limit %d", static_cast<long long>(limit)));
    Deadline deadline(ctx);
    auto rows = db_->Query(deadline.ctx(),
                           "SELECT id FROM workflow_sessions WHERE status = 'running' AND lease_expires < now() "
                           "ORDER BY lease_expires, id LIMIT $1",
                           {static_cast<long long>(limit)});
    if (!rows) return Fail(printfmt::Errorf("workflows.ExpiredLeases: %w", rows.error()));
    std::vector<WorkflowSessionID> ids;
    ids.reserve(rows->size());
    for (const backend::Row& row : *rows) {
      WorkflowSessionID id;
      if (Status scanned = ScanColumn(row, 0, id); !scanned.ok()) {
        return Fail(printfmt::Errorf("workflows.ExpiredLeases scan: %w", scanned.error()));
      }
      ids.push_back(id);
    }
    return ids;
  }

  // Deletes up to limit sessions that finished before the cut, earliest finished first, and
  // reports how many sessions and events went and whose they were.
  Result<models::WorkflowSwept> Sweep(const Context& ctx, models::Time before, int64_t limit) override {
    if (limit < 0) return Fail(printfmt::Errorf("workflows.Sweep: negative limit %d", static_cast<long long>(limit)));
    // Stored times are whole microseconds, so "before the cut" is "before the cut rounded up".
    const backend::Micros cut = std::chrono::ceil<std::chrono::microseconds>(before);
    Deadline deadline(ctx);
    // The DELETE repeats the finished-before condition: a victim revived by a step after this
    // statement's snapshot is rechecked against its new row and kept. Events go with their
    // session through the foreign key's cascade; those counted are the deleted sessions' ones.
    auto row = db_->QueryRow(
        deadline.ctx(),
        "WITH victims AS (SELECT id FROM workflow_sessions WHERE finished_at IS NOT NULL AND finished_at < $1 "
        "ORDER BY finished_at LIMIT $2), "
        "gone AS (DELETE FROM workflow_sessions WHERE id IN (SELECT id FROM victims) "
        "AND finished_at IS NOT NULL AND finished_at < $1 RETURNING id, principal_id) "
        "SELECT (SELECT count(*) FROM gone), "
        "(SELECT count(*) FROM workflow_events WHERE session_id IN (SELECT id FROM gone)), "
        "(SELECT COALESCE(json_agg(p ORDER BY p), '[]'::json) "
        "FROM (SELECT DISTINCT principal_id COLLATE \"C\" AS p FROM gone) AS principals)::text",
        {cut, static_cast<long long>(limit)});
    if (!row) return Fail(printfmt::Errorf("workflows.Sweep: %w", row.error()));
    models::WorkflowSwept swept;
    auto sessions = row->Int64(0);
    if (!sessions) return Fail(printfmt::Errorf("workflows.Sweep: %w", sessions.error()));
    // All parts of the statement read one snapshot, taken before the delete, so the events being
    // removed by the cascade are still there to be counted.
    auto events = row->Int64(1);
    if (!events) return Fail(printfmt::Errorf("workflows.Sweep: %w", events.error()));
    swept.Sessions = *sessions;
    swept.DurableEvents = *events;
    // The principals arrive as the text of a JSON array, each once and in byte order: deleted
    // sessions of b, a and b give ["a","b"]. The COALESCE in the query supplies [] when nothing
    // was deleted, because json_agg over no rows is NULL.
    if (Status read = jsonrecord::Unmarshal(row->Text(2), swept.Principals); !read.ok()) {
      return Fail(printfmt::Errorf("workflows.Sweep: %w", read.error()));
    }
    return swept;
  }

 private:
  // The order must match $1 to $8 in Create's INSERT. Errors come back without a prefix, and
  // Create wraps them all in one place.
  static Result<std::vector<backend::Param>> createParams(const models::NewWorkflowSession& s) {
    OT_ASSIGN_OR_RETURN(backend::Param lab, ToParam(s.Scope.LabID));
    OT_ASSIGN_OR_RETURN(backend::Param workbench, ToParam(s.Scope.WorkbenchID));
    OT_ASSIGN_OR_RETURN(backend::Param scenario, optionalID(s.Scope.ScenarioID));
    OT_ASSIGN_OR_RETURN(backend::Param experiment, optionalID(s.Scope.ExperimentID));
    return std::vector<backend::Param>{
        lab,           workbench,       scenario, experiment,
        s.PrincipalID, s.PrincipalTier, s.Graph,  static_cast<long long>(s.GraphVersion)};
  }

  // A pending cancel is never downgraded to a pause; only a running session takes a request.
  Status requestControl(const Context& ctx, const backend::Param& id, const models::WorkflowControl& control) {
    // One UPDATE decides everything on the current row: pause then cancel ends as cancel, and
    // cancel then pause stays cancel. Since seq is untouched, a request does not make a step that
    // is under way fail with a conflict.
    Deadline deadline(ctx);
    auto done = db_->Exec(deadline.ctx(),
                          "UPDATE workflow_sessions SET requested_control = CASE "
                          "WHEN requested_control = 'cancel' THEN requested_control "
                          "ELSE $2 "
                          "END, updated_at = now() WHERE id = $1 AND status = 'running'",
                          {id, control.String()});
    if (!done) return printfmt::Errorf("workflows.Advance control: %w", done.error());
    // No row changed means the session is not running or does not exist. Both give
    // ErrStatusConflict here, whereas an ordinary step on a missing session gives ErrNotFound.
    if (done->affected == 0) return Error::From(models::ErrStatusConflict);
    return {};
  }

  // The session id and seq come from Advance; the event's own SessionID, Seq and At are ignored.
  static Status insertWorkflowEvent(backend::Tx& tx, const Context& ctx, const backend::Param& session, int64_t seq,
                                    const WorkflowDurableEvent& e) {
    // Errors from here on carry only a short prefix, because Advance adds the seq in front, as in
    // "workflows.Advance event seq 5: result: ...".
    OT_RETURN_IF_ERROR(refuseNul("event", {e.Branch, e.Kind.String(), e.Node, e.Edge, e.Status, e.Role, e.Model, e.Tier,
                                           e.StopReason, e.EffectKey}));
    auto result = jsonOrNull(e.Result);
    if (!result) return printfmt::Errorf("result: %w", result.error());
    auto content = jsonOrNull(e.Content);
    if (!content) return printfmt::Errorf("content: %w", content.error());
    // An empty branch is stored as "trunk" and reads back that way. In Postgres now() is the start
    // of the transaction, so all events of one step share the same time and only seq gives their
    // order.
    auto done = tx.Exec(
        ctx,
        "INSERT INTO workflow_events (session_id, seq, branch, kind, node, edge, status, result, role, content, turn, "
        "model, tier, input_tokens, output_tokens, cache_create, cache_read, stop_reason, duration_ms, effect_key, at) "
        "VALUES ($1, $2, $3, $4, $5, $6, $7, $8::jsonb, $9, $10::jsonb, $11, $12, $13, $14, $15, $16, $17, $18, $19, "
        "$20, now())",
        {session,
         static_cast<long long>(seq),
         e.Branch.empty() ? std::string("trunk") : e.Branch,
         e.Kind.String(),
         e.Node,
         e.Edge,
         e.Status,
         *result,
         e.Role,
         *content,
         static_cast<long long>(e.Turn),
         e.Model,
         e.Tier,
         static_cast<long long>(e.InputTokens),
         static_cast<long long>(e.OutputTokens),
         static_cast<long long>(e.CacheCreate),
         static_cast<long long>(e.CacheRead),
         e.StopReason,
         static_cast<long long>(e.DurationMS),
         e.EffectKey});
    // Passed on as it is, so that Advance can test it for the unique violation that marks a lost
    // race.
    if (!done) return done.error();
    return {};
  }

  // Shared by AcquireLease and RenewLease. The statement must use $1 for the id, $2 for the owner
  // and $3 for the duration text, and must return a row exactly when it changed the session.
  Result<bool> leaseUpdate(const Context& ctx, std::string_view op, const WorkflowSessionID& id, std::string_view owner,
                           std::chrono::nanoseconds ttl, std::string_view sql) {
    OT_ASSIGN_OR_RETURN(backend::Param id_param, ToParam(id));
    // An empty owner would read as "nobody holds the lease", so anyone could take it over.
    if (owner.empty()) return Fail(printfmt::Errorf("%s: empty lease owner", op));
    OT_RETURN_IF_ERROR(refuseNul(op, {owner}));
    Deadline deadline(ctx);
    auto row = db_->QueryRow(deadline.ctx(), sql, {id_param, owner, intervalSeconds(ttl)});
    if (!row) {
      // No row means the statement's condition did not hold, which is a normal answer, so it is
      // false and not an error. Errors are kept for a failed call, where the state of the lease is
      // not known from the result.
      if (Is(row.error(), backend::ErrNoRows)) return false;
      return Fail(printfmt::Errorf("%s: %w", op, row.error()));
    }
    return true;
  }

  std::shared_ptr<backend::Database> db_;
};

}  // namespace

// The one way to get a store from outside, since the class itself sits in an unnamed namespace.
// The store shares ownership of the database handle and keeps it alive as long as it lives.
std::shared_ptr<models::WorkflowStore> NewWorkflowStore(std::shared_ptr<backend::Database> db) {
  return std::make_shared<PgWorkflowStore>(std::move(db));
}

}  // namespace ot::stores
