// Workflow nodes: the closed set of seven kinds over one run-state type S.
//
//   node::Node<Draft> review = node::Call<Draft>{.MaxTokens = 2000, .Tools = {query}, .Scope = tooling::ScenarioScope,
//                                               .Instructions = {"review"}, .BuildContext = ..., .ApplyResults = ...};
//   node::Outcomes(review);   // "call.done", "call.tools"
//
// Nodes are built once when a graph is defined and shared by every run on any thread: their
// functions take the state by value, return the new state, and keep no per-run data. Every
// function member is optional unless its comment says required.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "agentics/tooling/caller.h"
#include "agentics/tooling/entry.h"
#include "agentics/workflows/node/describes.h"
#include "agentics/workflows/node/kind.h"
#include "agentics/workflows/node/mandatory.h"
#include "agentics/prompts/prompts.h"
#include "agentics/workflows/node/records.h"
#include "agentics/workflows/provider/message.h"
#include "agentics/workflows/provider/prompt.h"
#include "base/errors/error.h"


namespace ot::node {

using Tools = std::vector<std::shared_ptr<const tooling::Entry>>;

// The reply a call wants: text (finished within the budget when Complete) or one JSON document
// satisfying Schema.
struct Text {
  bool Complete = false;
};
struct JSON {
  std::string Schema{};
};
using Want = std::variant<Text, JSON>;

// Attempts of a model call (at least one is made) and the first back-off delay.
struct RetryPolicy {
  int Max = 0;
  std::chrono::nanoseconds Base{0};
};

template <class S>
struct Call {
  int64_t MaxTokens = 0;
  std::function<int64_t(S)> VisitMaxTokens{};  // above zero replaces MaxTokens for this visit
  node::Want Want{};
  node::Tools Tools{};  // offered to the model; not empty lets the call end with "call.tools"
  tooling::Scope Scope = tooling::Unscoped;
  RetryPolicy Retry{};
  std::chrono::nanoseconds Timeout{0};  // of one attempt; zero or less means none
  bool Recoverable = false;             // a failed call ends on "call.failed"
  std::vector<std::string> Instructions{};  // prompt assets, pinned for the run
  std::function<provider::Prompt(S, const prompts::Set&)> BuildContext{};
  std::function<S(S, provider::Result)> ApplyResults{};
  std::function<S(S, std::string)> ApplyModel{};  // told the model that served the call
};

template <class S>
struct Compute {
  std::function<Result<S>(S)> Run{};  // required
};

template <class S>
struct Case {
  CaseName Name{};
  std::function<bool(S)> When{};  // required
};

// Routes on the first case that holds, else "branch.else"; the state is not changed.
template <class S>
struct Branch {
  std::vector<Case<S>> Cases{};
};

template <class S>
struct Pause {
  std::function<Result<Ask>(S)> Present{};
  std::function<S(S, Decision)> Accept{};
};

template <class S>
struct OptionalTool {
  node::Tools Tools{};  // a call naming any other tool fails without running anything
  tooling::Scope Scope = tooling::Unscoped;
  std::function<tooling::Page(S)> Page{};
  std::function<std::vector<provider::ToolCall>(S)> Requested{};  // absent: the model's last calls
  std::function<S(S, std::vector<ToolResult>)> ApplyResults{};
};

struct Done {};

// A node; the first alternative is the absent node. A mandatory-tool node is reached through
// its interface, so that graphs need not know its tool's types.
template <class S>
using Node = std::variant<std::monostate, Call<S>, Compute<S>, Branch<S>, Pause<S>,
                          std::shared_ptr<const Mandatory<S>>, OptionalTool<S>, Done>;

template <class S>
bool Absent(const Node<S>& node) {
  if (std::holds_alternative<std::monostate>(node)) return true;
  const auto* mandatory = std::get_if<std::shared_ptr<const Mandatory<S>>>(&node);
  return mandatory != nullptr && *mandatory == nullptr;
}

// The node's kind; empty for the absent node.
template <class S>
Kind KindOf(const Node<S>& node) {
  if (Absent(node)) return "";
  static constexpr Kind kKinds[] = {"", kCall, kCompute, kBranch, kPause, kMandatoryTool, kOptionalTool, kDone};
  return kKinds[node.index()];
}

// The outcomes the node can end with, in routing order; none for done and absent nodes.
template <class S>
std::vector<Outcome> Outcomes(const Node<S>& node) {
  if (Absent(node)) return {};
  if (const auto* call = std::get_if<Call<S>>(&node)) {
    std::vector<Outcome> out{Outcome(kCallDone)};
    if (!call->Tools.empty()) out.emplace_back(kCallTools);
    if (call->Recoverable) out.emplace_back(kCallFailed);
    return out;
  }
  if (std::holds_alternative<Compute<S>>(node)) return {Outcome(kComputeNext)};
  if (const auto* branch = std::get_if<Branch<S>>(&node)) {
    std::vector<Outcome> out;
    for (const Case<S>& c : branch->Cases) out.push_back(CaseOutcome(c.Name));
    out.emplace_back(kBranchElse);
    return out;
  }
  if (std::holds_alternative<Pause<S>>(node)) return {Outcome(kPauseDone)};
  if (const auto* mandatory = std::get_if<std::shared_ptr<const Mandatory<S>>>(&node)) {
    std::vector<Outcome> out{Outcome(kMandatoryToolDone)};
    if ((*mandatory)->RoutesErrors()) out.emplace_back(kMandatoryToolError);
    return out;
  }
  if (std::holds_alternative<OptionalTool<S>>(node)) return {Outcome(kOptionalToolDone)};
  return {};
}

// The tool entries the node holds (an absent entry included as null).
template <class S>
node::Tools ToolsOf(const Node<S>& node) {
  if (Absent(node)) return {};
  if (const auto* call = std::get_if<Call<S>>(&node)) return call->Tools;
  if (const auto* optional = std::get_if<OptionalTool<S>>(&node)) return optional->Tools;
  if (const auto* mandatory = std::get_if<std::shared_ptr<const Mandatory<S>>>(&node)) return {(*mandatory)->Entry()};
  return {};
}

// The names of the node's tools, sorted by bytes (absent entries skipped).
std::vector<std::string> SortedNames(const node::Tools& tools);

template <class S>
std::vector<std::string> ToolNames(const Node<S>& node) {
  return SortedNames(ToolsOf(node));
}

// Every entry present; a call offers only tools with a model view.
Status CheckTools(const node::Tools& tools, bool offered_to_model);

template <class S>
Status CheckTools(const Node<S>& node) {
  return CheckTools(ToolsOf(node), std::holds_alternative<Call<S>>(node));
}

}  // namespace ot::node

// What each kind is made of, for the graph's hidden-topology scan; the state is reached
// through the signatures of a node's functions.
namespace ot::node {

template <>
struct HidesTopology<Edge> {
  static constexpr std::string_view kName = "node.Edge";
};
// Types of the packages below: none can name an edge or a graph.
template <>
struct Opaque<prompts::Set> : std::true_type {};
template <>
struct Opaque<provider::Prompt> : std::true_type {};
template <>
struct Opaque<provider::Result> : std::true_type {};
template <>
struct Opaque<provider::ToolCall> : std::true_type {};
template <>
struct Opaque<tooling::Page> : std::true_type {};
template <>
struct Opaque<RetryPolicy> : std::true_type {};
template <>
struct Opaque<Done> : std::true_type {};

template <class S>
struct Describes<Call<S>> {
  using C = Call<S>;
  using Types = std::tuple<decltype(C::MaxTokens), decltype(C::VisitMaxTokens), decltype(C::Want), decltype(C::Tools),
                           decltype(C::Scope), decltype(C::Retry), decltype(C::Timeout), decltype(C::Recoverable),
                           decltype(C::Instructions), decltype(C::BuildContext), decltype(C::ApplyResults),
                           decltype(C::ApplyModel)>;
  static constexpr std::array<std::string_view, 12> kNames{
      "MaxTokens", "VisitMaxTokens", "Want",         "Tools",        "Scope",        "Retry",
      "Timeout",   "Recoverable",    "Instructions", "BuildContext", "ApplyResults", "ApplyModel"};
};
template <class S>
struct Describes<Compute<S>> {
  using Types = std::tuple<decltype(Compute<S>::Run)>;
  static constexpr std::array<std::string_view, 1> kNames{"Run"};
};
template <class S>
struct Describes<Case<S>> {
  using Types = std::tuple<CaseName, decltype(Case<S>::When)>;
  static constexpr std::array<std::string_view, 2> kNames{"Name", "When"};
};
template <class S>
struct Describes<Branch<S>> {
  using Types = std::tuple<decltype(Branch<S>::Cases)>;
  static constexpr std::array<std::string_view, 1> kNames{"Cases"};
};
template <class S>
struct Describes<Pause<S>> {
  using Types = std::tuple<decltype(Pause<S>::Present), decltype(Pause<S>::Accept)>;
  static constexpr std::array<std::string_view, 2> kNames{"Present", "Accept"};
};
template <class S>
struct Describes<OptionalTool<S>> {
  using O = OptionalTool<S>;
  using Types = std::tuple<decltype(O::Tools), decltype(O::Scope), decltype(O::Page), decltype(O::Requested),
                           decltype(O::ApplyResults)>;
  static constexpr std::array<std::string_view, 5> kNames{"Tools", "Scope", "Page", "Requested", "ApplyResults"};
};
// A mandatory-tool node is reached through its interface: the state through Replay.
template <class S>
struct Describes<Mandatory<S>> {
  using Types = std::tuple<std::function<Result<S>(S, ToolResult)>>;
  static constexpr std::array<std::string_view, 1> kNames{"Replay"};
};

// The scan of the node held by a variant, from its own type.
template <class S>
Status ScanNode(const Node<S>& n) {
  return std::visit([](const auto& held) { return ScanTopology<std::remove_cvref_t<decltype(held)>>(); }, n);
}

}  // namespace ot::node
