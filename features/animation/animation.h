// Animations and charts of an experiment run: a projection request is decoded, validated,
// compiled into one DuckDB statement over the result dataset's event log (or a read of a
// snapshot table), run through a confined read-only query and reshaped into its answer.
//
//   OT_ASSIGN_OR_RETURN(animation::Projection p, animation::DecodeProjection(body));
//   OT_ASSIGN_OR_RETURN(animation::Result r,
//                       animation::ProjectEvents({.Query = confined, .EventLog = true}, p));
//   std::string json = animation::EncodeResult(r).value();
//
// Every refusal of a request's content wraps ErrInvalidProjectionSpec (the client's fault);
// every text of the request reaches SQL only as a quoted literal or a quoted identifier. The
// functions keep no state and may run in parallel; at most kMaxConcurrentProjections statements
// run at once in the process, further callers wait their turn.
#pragma once

#include <any>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/errors/error.h"
#include "base/canonjson/json.h"
#include "core/engine/model/dataset_query.h"

namespace ot::animation {

inline constexpr Sentinel ErrInvalidProjectionSpec{"invalid projection spec"};

// The row limit of every query of the package, and the widest snapshot window.
inline constexpr int64_t kMaxProjectionTableRows = 10000;
// Limits of a request body: its bytes and the nesting depth of its JSON.
inline constexpr size_t kMaxProjectionBodyBytes = 64 * 1024;
inline constexpr int kMaxProjectionBodyDepth = 16;
// The most bytes of an encoded answer.
inline constexpr size_t kMaxProjectionAnswerBytes = 64 * 1024 * 1024;
inline constexpr int kMaxConcurrentProjections = 4;

inline constexpr std::string_view kShapeGlobalSnapshot = "global-snapshot";
inline constexpr std::string_view kShapeEntityTimeline = "entity-timeline";
inline constexpr std::string_view kShapeEpisodes = "episodes";
inline constexpr std::string_view kLastWriteWins = "last-write-wins";
inline constexpr std::string_view kSum = "sum";

struct EventFilter {
  std::vector<std::string> Include{};
};

struct FrameSlot {
  std::string Name{};
  std::string From{};
  std::string Accumulate{};
  std::string Key{};
};

struct Aggregate {
  std::string Name{};
  std::string Over{};
  std::string GroupBy{};
  std::string Agg{};
  std::string Field{};
  std::string Filter{};
};

struct Spec {
  std::string Shape{};
  std::string SQL{};
  EventFilter Events{};
  std::vector<FrameSlot> Frame{};
  std::vector<Aggregate> Aggregates{};
  std::vector<FrameSlot> Step{};
  std::string EpisodeBoundary{};

  bool isZero() const;
};

struct SnapshotWindow {
  std::string Of{};
  int64_t From = 0;
  int64_t To = 0;
};

struct SnapshotIndex {
  std::string Of{};
};

// monostate: no projection (refused by ProjectEvents).
using Projection = std::variant<std::monostate, Spec, SnapshotWindow, SnapshotIndex>;

// The dataset a projection runs against: the confined query of one result dataset and whether
// it holds the run's event_log table.
struct ProjectionDataset {
  model::DatasetQuery Query{};
  bool EventLog = false;

  // Runs `sql` with the row limit kMaxProjectionTableRows and no arguments on a fresh
  // background context (the query's own guard bounds its time). Without a Query: "projection
  // dataset has no query executor".
  Result<model::DatasetRows> query(const std::string& sql) const;
  // The same with bound arguments.
  Result<model::DatasetRows> queryWith(const std::string& sql, const std::vector<std::any>& args) const;
};

// --- Answers --------------------------------------------------------------------------------

// A cell of a raw table as the query returned it, already in its JSON text.
struct TableResult {
  std::vector<std::string> Columns{};
  std::vector<std::vector<std::string>> Rows{};  // each cell's JSON text
  bool Truncated = false;
};

struct GlobalSnapshotFrame {
  int64_t Step = 0;
  canonjson::Value::Object Values{};
};
struct GlobalSnapshotResult {
  std::vector<GlobalSnapshotFrame> Frames{};
  bool Truncated = false;
};

struct EntityTimelineEntry {
  std::string ID{};
  std::map<std::string, std::vector<canonjson::Value>> Fields{};
};
struct EntityTimelineResult {
  int64_t Turns = 0;
  std::vector<EntityTimelineEntry> Entities{};
  bool Truncated = false;
};

struct Episode {
  std::string ID{};
  std::vector<canonjson::Value::Object> Steps{};
};
struct EpisodesResult {
  std::vector<Episode> Episodes{};
  bool Truncated = false;
};

struct SnapshotColumn {
  std::string Name{};
  std::string Type{};  // "int", "float" or "text"
  std::optional<double> Min{};
  std::optional<double> Max{};
  std::vector<double> Distinct{};
};
struct SnapshotFrame {
  int64_t Turn = 0;
  std::map<std::string, std::vector<canonjson::Value>> Values{};
};
struct SnapshotResult {
  std::string Of{};
  bool Snapshotted = false;
  std::vector<int64_t> Turns{};
  int64_t MaxRows = 0;
  std::vector<SnapshotColumn> Columns{};
  std::vector<SnapshotFrame> Frames{};
};

struct Result {
  std::optional<GlobalSnapshotResult> GlobalSnapshot{};
  std::optional<EntityTimelineResult> EntityTimeline{};
  std::optional<EpisodesResult> Episodes{};
  std::optional<TableResult> Table{};
  std::optional<SnapshotResult> Snapshot{};
  bool NoEventLog = false;
};

// --- Entry points ---------------------------------------------------------------------------

// Decodes one request body (at most kMaxProjectionBodyBytes, nesting at most
// kMaxProjectionBodyDepth). Member names match without regard to case; unknown members and
// anything after the first JSON value are ignored. Failures wrap ErrInvalidProjectionSpec.
ot::Result<Projection> DecodeProjection(std::string_view body);

// The first reason the spec cannot be compiled, or nothing.
ot::Status ValidateSpec(const Spec& spec);

// The statement of a validated spec: raw SQL unchanged, else the compiled declarative query.
ot::Result<std::string> CompileProjectionSQL(const Spec& spec);

// Validates and runs the projection on the dataset and returns its answer.
ot::Result<Result> ProjectEvents(const ProjectionDataset& dataset, const Projection& projection);

// Reshapes the long rows of the spec's own statement into the answer.
ot::Result<Result> ReshapeProjectionRows(const Spec& spec, const model::DatasetRows* rows);

// The answer as JSON (map keys sorted, numbers in their shortest form, invalid UTF-8 as U+FFFD);
// an answer beyond kMaxProjectionAnswerBytes fails.
ot::Result<std::string> EncodeResult(const Result& result);

}  // namespace ot::animation
