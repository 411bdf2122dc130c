// Workflow graphs: a spec of named nodes, edges labelled with outcomes, a start node, a step
// limit and an optional reopen action, validated once into an immutable Graph that every run of
// its workflow reads at once.
//
//   OT_ASSIGN_OR_RETURN(graph::Graph<Draft> g, graph::New(spec));
//   std::optional<node::NodeID> next = g.Dispatch("review", "call.done");
//
// Validation proves that every outcome a node can produce has exactly one edge, that every node
// is reachable from the start, and that the tools a call offers are run by a matching node; it
// stops at the first fault, with the graph's name in the message.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "agentics/workflows/node/node.h"
#include "base/errors/error.h"
#include "base/jsonrecord/record.h"
#include "base/printfmt/printfmt.h"
#include "base/text/trim.h"

namespace ot::graph {

// The action a session's history offers its user; the engine does not act on it.
struct ReopenConversation {
  std::string Label{};
  friend bool operator==(const ReopenConversation&, const ReopenConversation&) = default;
};
struct ReopenReview {
  std::string Label{};
  friend bool operator==(const ReopenReview&, const ReopenReview&) = default;
};
using Reopen = std::variant<ReopenConversation, ReopenReview>;

std::string LabelOf(const Reopen& reopen);

inline constexpr int64_t kDefaultMaxStep = 64;

template <class S>
struct Spec {
  std::string Name{};
  int64_t Version = 0;
  std::map<node::NodeID, node::Node<S>> Nodes{};
  std::map<node::NodeID, std::string> Descriptions{};
  std::vector<node::Edge> Edges{};
  node::NodeID Start{};
  int64_t MaxStep = 0;  // zero or less: 64
  std::optional<graph::Reopen> Reopen{};
};

// Lowercase letters, digits and single hyphens, starting with a letter, not ending with a
// hyphen, and not "else".
bool ValidCaseName(std::string_view name);

// The node's names and the checks that do not depend on the state type.
struct Topology {
  std::string name;
  std::vector<node::Edge> edges;
  std::map<node::NodeID, std::vector<node::Outcome>> outcomes;
  std::map<node::NodeID, std::string> kinds;
  node::NodeID start;
};
// Steps 4, 5, 7 and the reachability and terminal checks over names alone.
Status CheckEdgesAndStart(const Topology& topology);
Status CheckRouting(const Topology& topology);
Status CheckReachable(const Topology& topology);

// The description of a graph (Describe) and its chart.
struct NodeDescription {
  node::NodeID ID{};
  std::string Kind{};
  std::string KindDescription{};
  std::string Description{};
  bool Terminal = false;
  std::vector<std::string> Tools{};
  std::vector<std::string> Prompts{};
  friend bool operator==(const NodeDescription&, const NodeDescription&) = default;
};
struct Description {
  std::string Name{};
  int64_t Version = 0;
  node::NodeID Start{};
  std::vector<NodeDescription> Nodes{};
  std::optional<std::vector<node::Edge>> Edges{};  // null without edges
  friend bool operator==(const Description&, const Description&) = default;
};

// The chart of a description: a flowchart, one line per node and per edge.
std::string MermaidOf(const Description& description);
// Names inside square brackets, separated by single spaces: "[check_sql query_dataset]".
std::string Bracketed(const std::vector<std::string>& names);
// Edges sorted by from, on, to.
std::vector<node::Edge> SortedEdges(std::vector<node::Edge> edges);

template <class S>
class Graph {
 public:
  const std::string& Name() const { return name_; }
  int64_t Version() const { return version_; }
  const node::NodeID& Start() const { return start_; }
  int64_t MaxStep() const { return max_step_; }
  const std::optional<graph::Reopen>& Reopen() const { return reopen_; }

  const node::Node<S>* Node(const node::NodeID& id) const {
    auto it = nodes_.find(id);
    return it == nodes_.end() ? nullptr : &it->second;
  }
  std::optional<node::NodeID> Dispatch(const node::NodeID& from, const node::Outcome& on) const {
    auto it = next_.find(from);
    if (it == next_.end()) return std::nullopt;
    auto to = it->second.find(on);
    if (to == it->second.end()) return std::nullopt;
    return to->second;
  }
  std::vector<node::Edge> Edges() const { return edges_; }
  std::vector<node::NodeID> IDs() const {
    std::vector<node::NodeID> ids;
    for (const auto& [id, n] : nodes_) ids.push_back(id);
    return ids;
  }
  bool Terminal(const node::NodeID& id) const { return terminal_.contains(id); }

  graph::Description Describe() const {
    graph::Description d{.Name = name_, .Version = version_, .Start = start_, .Nodes = {}, .Edges = std::nullopt};
    for (const auto& [id, n] : nodes_) {
      const std::string kind(node::KindOf(n));
      NodeDescription nd{.ID = id,
                         .Kind = kind,
                         .KindDescription = std::string(node::Description(kind)),
                         .Description = {},
                         .Terminal = Terminal(id),
                         .Tools = node::ToolNames(n),
                         .Prompts = {}};
      if (auto it = descriptions_.find(id); it != descriptions_.end()) nd.Description = it->second;
      if (const auto* call = std::get_if<node::Call<S>>(&n)) nd.Prompts = call->Instructions;
      d.Nodes.push_back(std::move(nd));
    }
    if (!edges_.empty()) d.Edges = SortedEdges(edges_);
    return d;
  }
  std::string Mermaid() const { return MermaidOf(Describe()); }

 private:
  template <class T>
  friend Result<Graph<T>> New(Spec<T> spec);

  std::string name_;
  int64_t version_ = 0;
  std::map<node::NodeID, node::Node<S>> nodes_;
  std::map<node::NodeID, std::string> descriptions_;
  std::vector<node::Edge> edges_;
  std::map<node::NodeID, std::map<node::Outcome, node::NodeID>> next_;
  node::NodeID start_;
  int64_t max_step_ = kDefaultMaxStep;
  std::set<node::NodeID> terminal_;
  std::optional<graph::Reopen> reopen_;
};

// The tools a call offers must be run by the optional-tool node its "call.tools" edge leads to.
template <class S>
Status CheckToolRouting(const Spec<S>& spec, const node::NodeID& id, const node::Node<S>& n) {
  if (Status s = node::CheckTools(n); !s.ok()) {
    return Fail(printfmt::Errorf("graph %s: node %q: %w", spec.Name, id, s.error()));
  }
  const std::vector<std::string> names = node::ToolNames(n);
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i].empty()) return Fail(printfmt::Errorf("graph %s: node %q declares a tool with no name", spec.Name, id));
    if (i > 0 && names[i] == names[i - 1]) {
      return Fail(printfmt::Errorf("graph %s: node %q declares tool %q more than once", spec.Name, id, names[i]));
    }
  }
  const auto* call = std::get_if<node::Call<S>>(&n);
  if (call == nullptr || call->Tools.empty()) return {};
  auto edge = std::find_if(spec.Edges.begin(), spec.Edges.end(), [&](const node::Edge& e) {
    return e.From == id && e.On == node::kCallTools;
  });
  const node::NodeID to = edge == spec.Edges.end() ? "" : edge->To;
  auto target = spec.Nodes.find(to);
  const auto* runner = target == spec.Nodes.end() ? nullptr : std::get_if<node::OptionalTool<S>>(&target->second);
  if (runner == nullptr) {
    return Fail(printfmt::Errorf("graph %s: call %q call.tools must lead to an optional-tool node", spec.Name, id));
  }
  if (runner->Requested) {
    return Fail(printfmt::Errorf(
        "graph %s: call %q call.tools leads to optional-tool %q, which runs its state's calls, not the model's",
        spec.Name, id, to));
  }
  const std::vector<std::string> runs = node::SortedNames(runner->Tools);
  if (runs != names) {
    return Fail(printfmt::Errorf("graph %s: call %q advertises tools %s but optional-tool %q executes %s", spec.Name,
                                 id, Bracketed(names), to, Bracketed(runs)));
  }
  if (runner->Scope != call->Scope) {
    return Fail(printfmt::Errorf("graph %s: call %q offers its tools in scope %d but optional-tool %q runs them in scope %d",
                                 spec.Name, id, static_cast<int>(call->Scope), to, static_cast<int>(runner->Scope)));
  }
  return {};
}

template <class S>
Result<Graph<S>> New(Spec<S> spec) {
  if (spec.Name.empty()) return Fail(Error::New("graph: no name"));
  if (spec.Reopen && text::TrimSpace(LabelOf(*spec.Reopen)).empty()) {
    return Fail(printfmt::Errorf("graph %s: its reopen action has no label", spec.Name));
  }
  Topology topology{.name = spec.Name, .edges = spec.Edges, .outcomes = {}, .kinds = {}, .start = spec.Start};
  for (const auto& [id, n] : spec.Nodes) {
    if (node::Absent(n)) return Fail(printfmt::Errorf("graph %s: node %q is nil", spec.Name, id));
    if (Status scanned = node::ScanNode(n); !scanned.ok()) {
      return Fail(printfmt::Errorf("graph %s: node %q %s: %w", spec.Name, id, node::KindOf(n), scanned.error()));
    }
    topology.outcomes[id] = node::Outcomes(n);
    topology.kinds[id] = std::string(node::KindOf(n));
  }
  OT_RETURN_IF_ERROR(CheckEdgesAndStart(topology));
  for (const auto& [id, n] : spec.Nodes) {
    const auto* branch = std::get_if<node::Branch<S>>(&n);
    if (branch == nullptr) continue;
    std::set<std::string> seen;
    for (const node::Case<S>& c : branch->Cases) {
      if (!ValidCaseName(c.Name)) {
        return Fail(printfmt::Errorf("graph %s: branch %q has invalid case name %q (use lower-kebab-case)", spec.Name,
                                     id, c.Name));
      }
      if (!c.When) return Fail(printfmt::Errorf("graph %s: branch %q case %q has no predicate", spec.Name, id, c.Name));
      if (!seen.insert(c.Name).second) {
        return Fail(printfmt::Errorf("graph %s: branch %q declares case %q more than once", spec.Name, id, c.Name));
      }
    }
  }
  OT_RETURN_IF_ERROR(CheckRouting(topology));
  for (const auto& [id, n] : spec.Nodes) OT_RETURN_IF_ERROR(CheckToolRouting(spec, id, n));

  Graph<S> g;
  g.name_ = spec.Name;
  g.version_ = spec.Version;
  g.nodes_ = spec.Nodes;
  g.descriptions_ = spec.Descriptions;
  g.edges_ = spec.Edges;
  for (const node::Edge& e : spec.Edges) g.next_[e.From][e.On] = e.To;
  g.start_ = spec.Start;
  g.max_step_ = spec.MaxStep > 0 ? spec.MaxStep : kDefaultMaxStep;
  for (const auto& [id, n] : spec.Nodes) {
    if (std::holds_alternative<node::Done>(n)) g.terminal_.insert(id);
  }
  g.reopen_ = spec.Reopen;
  if (g.terminal_.empty()) return Fail(printfmt::Errorf("graph %s: no terminal node", spec.Name));
  OT_RETURN_IF_ERROR(CheckReachable(topology));
  return g;
}

}  // namespace ot::graph

namespace ot::node {
template <class S>
struct HidesTopology<graph::Graph<S>> {
  static constexpr std::string_view kName = "graph.Graph";
};
template <class S>
struct HidesTopology<graph::Spec<S>> {
  static constexpr std::string_view kName = "graph.Spec";
};
}  // namespace ot::node

namespace ot::jsonrecord {

template <>
struct Record<graph::NodeDescription> {
  using R = graph::NodeDescription;
  static constexpr std::string_view kName = "graph.NodeDescription";
  static constexpr auto kFields =
      std::tuple{Field("id", &R::ID),
                 Field("kind", &R::Kind),
                 Field("kind_description", &R::KindDescription),
                 Field("description", &R::Description, kOmitEmpty),
                 Field("terminal", &R::Terminal, kOmitEmpty),
                 Field("tools", &R::Tools, kOmitEmpty),
                 Field("prompts", &R::Prompts, kOmitEmpty)};
};

template <>
struct Record<graph::Description> {
  using R = graph::Description;
  static constexpr std::string_view kName = "graph.Description";
  static constexpr auto kFields = std::tuple{Field("name", &R::Name), Field("version", &R::Version),
                                             Field("start", &R::Start), Field("nodes", &R::Nodes),
                                             Field("edges", &R::Edges)};
};

}  // namespace ot::jsonrecord
