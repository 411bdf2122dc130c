// Who invokes a tool, and how much of its arguments the calling run binds.
//
//   tooling::Caller from_mcp = tooling::Request{.Caller = models::ByToken{principal}};
//   tooling::Caller from_model = tooling::Run{.Actor = actor, .Page = page, .Scope = tooling::ScenarioScope};
//   auto [actor, scope] = tooling::ScopeOf(from_model);   // the run's actor, ScenarioScope
//
// Callers are values: `Run` and `GraphStep` hold their actor (an immutable, cheap value) and
// page by value, so a tool task never points into a caller that has gone. The variant is
// closed; only an empty caller (std::monostate) is unknown.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "base/errors/error.h"
#include "data/models/actor.h"
#include "data/models/caller.h"

namespace ot::tooling {

// How much of a tool's arguments the calling run binds.
enum class Scope : int {
  Unscoped = 0,            // nothing: the model sees and gives every argument
  ScenarioScope = 1,       // the slugs, to the scenario the run's actor holds (it must hold one)
  ExperimentScope = 2,     // as ScenarioScope, and the actor must hold an experiment too
  ScenarioIfAnyScope = 3,  // the slugs, to the actor's scenario when it holds one, else empty
};
inline constexpr Scope Unscoped = Scope::Unscoped;
inline constexpr Scope ScenarioScope = Scope::ScenarioScope;
inline constexpr Scope ExperimentScope = Scope::ExperimentScope;
inline constexpr Scope ScenarioIfAnyScope = Scope::ScenarioIfAnyScope;

// The page the chat visitor is on, as the chat widget reports it (outside input: the ids are
// texts until parsed).
struct Page {
  std::string Surface{};  // "site", "docs" or "app" (the studio)
  std::string URL{};
  std::string Label{};         // a human description of the place
  std::string ScenarioID{};    // open in the studio; empty when none
  std::string ExperimentID{};  // open in the studio; empty when none

  bool operator==(const Page&) const = default;
};

// An outside client's call (the MCP endpoint): never bound.
struct Request {
  models::Caller Caller{};
};
// A tool call that a model asked for during a workflow run.
struct Run {
  models::Actor Actor{};
  std::optional<tooling::Page> Page{};
  tooling::Scope Scope = Unscoped;
};
// A workflow node that calls a tool itself. A tool that re-points the step's actor (a run that
// seeded a fresh experiment, a save that made a scenario) hands the actor to go on with to
// OnActor, so the workflow's later steps act on it; the hook may be empty.
struct GraphStep {
  models::Actor Actor{};
  tooling::Scope Scope = Unscoped;
  std::function<void(const models::Actor&)> OnActor{};
};
using Caller = std::variant<std::monostate, Request, Run, GraphStep>;

// The actor and scope of a Run or GraphStep; no actor and Unscoped for every other caller.
std::pair<std::optional<models::Actor>, Scope> ScopeOf(const Caller& caller);

// The page of a Run; nothing for the other callers.
std::optional<Page> PageOf(const Caller& caller);

// "tooling: nil or unknown caller <nil>": what a tool answers an empty caller.
Error UnknownCallerError(const Caller& caller);

}  // namespace ot::tooling
