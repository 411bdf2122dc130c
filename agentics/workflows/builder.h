// Authoring a workflow graph: a definition function declares nodes and edges, then Build
// validates them.
//
//   workflows::Builder<Draft> b("draft", 1);
//   node::NodeID ask = b.Node("ask", node::Call<Draft>{...}, "asks the model for a draft");
//   node::NodeID end = b.Node("end", node::Done{});
//   b.Edge(ask, "call.done", end, "the draft is in");
//   b.Start(ask);
//   OT_ASSIGN_OR_RETURN(graph::Graph<Draft> g, b.Build());
//
// The first authoring error (a node declared twice, an empty name, ...) is kept and reported
// by Build, before any validation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "agentics/workflows/graph/graph.h"
#include "agentics/workflows/node/node.h"
#include "base/errors/error.h"
#include "base/printfmt/printfmt.h"

namespace ot::workflows {

template <class S>
class Builder {
 public:
  Builder(std::string name, int64_t version) : name_(std::move(name)), version_(version) {}

  // Declares a node with at most one description; returns its name even when the declaration
  // failed, so that edges can still be written against it.
  template <class... Describe>
  node::NodeID Node(const std::string& name, node::Node<S> n, Describe&&... describe) {
    const std::vector<std::string> lines{std::string(std::forward<Describe>(describe))...};
    if (lines.size() > 1) {
      fail(printfmt::Errorf("node %q has %d descriptions", name, lines.size()));
    } else if (name.empty()) {
      fail(Error::New("a node has no name"));
    } else if (node::Absent(n)) {
      fail(printfmt::Errorf("node %q is nil", name));
    } else if (nodes_.contains(name)) {
      fail(printfmt::Errorf("node %q is declared twice", name));
    } else {
      nodes_.emplace(name, std::move(n));
      if (!lines.empty()) descriptions_[name] = lines[0];
    }
    return name;
  }

  template <class... Because>
  void Edge(const node::NodeID& from, const node::Outcome& on, const node::NodeID& to, Because&&... because) {
    const std::vector<std::string> lines{std::string(std::forward<Because>(because))...};
    if (lines.size() > 1) {
      fail(printfmt::Errorf("edge %s %s has %d descriptions", from, on, lines.size()));
      return;
    }
    edges_.push_back(node::Edge{.From = from, .On = on, .To = to, .Description = lines.empty() ? "" : lines[0]});
  }

  void Reopen(graph::Reopen action) {
    if (reopen_) {
      fail(Error::New("the graph declares more than one reopen action"));
      return;
    }
    reopen_ = std::move(action);
  }
  void Start(const node::NodeID& start) { start_ = start; }
  void MaxStep(int64_t limit) { max_step_ = limit; }

  Result<graph::Graph<S>> Build() const {
    if (err_) return Fail(printfmt::Errorf("graph %s: %w", name_, *err_));
    return graph::New(graph::Spec<S>{.Name = name_,
                                     .Version = version_,
                                     .Nodes = nodes_,
                                     .Descriptions = descriptions_,
                                     .Edges = edges_,
                                     .Start = start_,
                                     .MaxStep = max_step_,
                                     .Reopen = reopen_});
  }

 private:
  void fail(Error error) {
    if (!err_) err_ = std::move(error);
  }

  std::string name_;
  int64_t version_ = 0;
  int64_t max_step_ = 0;
  std::map<node::NodeID, node::Node<S>> nodes_;
  std::map<node::NodeID, std::string> descriptions_;
  std::vector<node::Edge> edges_;
  node::NodeID start_;
  std::optional<graph::Reopen> reopen_;
  std::optional<Error> err_;
};

}  // namespace ot::workflows
