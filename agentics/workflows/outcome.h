// What one segment of a session ends with, and how a segment is asked for.
#pragma once

#include <optional>
#include <string>
#include <tuple>
#include <variant>

#include "agentics/workflows/node/records.h"
#include "agentics/workflows/plan/plan.h"
#include "agentics/workflows/provider/message.h"
#include "base/errors/error.h"
#include "base/jsonrecord/record.h"
#include "data/models/workflow.h"

namespace ot::workflows {

// The result of one segment. Err is the error that failed the run (or refused the segment
// before a session was leased, when Session is zero); it is never written to JSON. State is
// left empty for a failed run.
struct Outcome {
  models::WorkflowStatus Status{};
  models::WorkflowSessionID Session{};
  std::optional<node::Ask> Ask{};
  std::string Node{};
  models::RawJSON State{};
  provider::Usage Usage{};
  std::optional<Error> Err{};
};

// Start a new session of a graph.
struct StartRun {
  std::string Graph{};
  models::WorkflowScope Scope{};
  models::RawJSON Input{};
  modelplan::Overrides Overrides{};
};
// Answer the question a paused session asks.
struct ResumeRun {
  models::WorkflowSessionID Session{};
  node::Decision Decision{};
};
// Continue a session that was paused by request.
struct ContinueRun {
  models::WorkflowSessionID Session{};
};
// The first alternative is the absent trigger.
using RunTrigger = std::variant<std::monostate, StartRun, ResumeRun, ContinueRun>;

}  // namespace ot::workflows

namespace ot::jsonrecord {

template <>
struct Record<provider::Usage> {
  using R = provider::Usage;
  static constexpr std::string_view kName = "provider.Usage";
  static constexpr auto kFields = std::tuple{Field("input", &R::Input), Field("output", &R::Output),
                                             Field("cache_create", &R::CacheCreate),
                                             Field("cache_read", &R::CacheRead), Field("calls", &R::Calls)};
};

template <>
struct Record<workflows::Outcome> {
  using R = workflows::Outcome;
  static constexpr std::string_view kName = "workflows.Outcome";
  static constexpr auto kFields =
      std::tuple{Field("status", &R::Status),          Field("session", &R::Session),
                 Field("ask", &R::Ask, kOmitEmpty),    Field("node", &R::Node, kOmitEmpty),
                 Field("state", &R::State, kOmitEmpty), Field("usage", &R::Usage)};
};

}  // namespace ot::jsonrecord
