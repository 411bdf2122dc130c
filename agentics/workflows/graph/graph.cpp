/*
 * Checks that a graph's topology can be walked and renders its description as Mermaid text.
 * CheckEdgesAndStart has to pass before CheckRouting, which looks up edge sources without testing
 * that they exist. The checks return the first fault they meet, except CheckReachable, which
 * gathers all unreachable nodes into one message.
 */
#include "agentics/workflows/graph/graph.h"

#include <tuple>

namespace ot::graph {

// Compiles only while every alternative of Reopen has a Label member.
std::string LabelOf(const Reopen& reopen) {
  return std::visit([](const auto& action) { return action.Label; }, reopen);
}

bool ValidCaseName(std::string_view name) {
  // The empty test must come first, because front() and back() need a character. "retry-2" passes;
  // "2nd", "a--b", "a-" and the reserved "else" do not.
  if (name.empty() || name == "else" || name.front() < 'a' || name.front() > 'z' || name.back() == '-') return false;
  for (size_t i = 1; i < name.size(); ++i) {
    const char c = name[i];
    const bool letter_or_digit = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (c == '-' && name[i - 1] == '-') return false;
    if (!letter_or_digit && c != '-') return false;
  }
  return true;
}

Status CheckEdgesAndStart(const Topology& t) {
  for (const node::Edge& e : t.edges) {
    if (!t.outcomes.contains(e.From)) return Fail(printfmt::Errorf("graph %s: edge from undefined node %q", t.name, e.From));
    if (!t.outcomes.contains(e.To)) {
      return Fail(printfmt::Errorf("graph %s: edge %q \u2192 undefined node %q", t.name, e.From, e.To));
    }
  }
  if (t.start.empty()) return Fail(printfmt::Errorf("graph %s: no start node", t.name));
  if (!t.outcomes.contains(t.start)) return Fail(printfmt::Errorf("graph %s: start node %q is not defined", t.name, t.start));
  return {};
}

Status CheckRouting(const Topology& t) {
  std::set<std::pair<node::NodeID, node::Outcome>> routed;
  for (const node::Edge& e : t.edges) {
    const std::vector<node::Outcome>& can = t.outcomes.at(e.From);
    if (std::find(can.begin(), can.end(), e.On) == can.end()) {
      return Fail(printfmt::Errorf("graph %s: node %q (%s) has no outcome %q", t.name, e.From, t.kinds.at(e.From), e.On));
    }
    // insert reports false for a pair already present, so a second edge for the same outcome is
    // refused. With the loop below, each outcome ends up with exactly one edge.
    if (!routed.insert({e.From, e.On}).second) {
      return Fail(printfmt::Errorf("graph %s: node %q outcome %q has more than one edge", t.name, e.From, e.On));
    }
  }
  for (const auto& [id, outcomes] : t.outcomes) {
    for (const node::Outcome& on : outcomes) {
      if (!routed.contains({id, on})) {
        return Fail(printfmt::Errorf("graph %s: node %q outcome %q has no edge", t.name, id, on));
      }
    }
  }
  return {};
}

Status CheckReachable(const Topology& t) {
  std::map<node::NodeID, std::vector<node::NodeID>> next;
  for (const node::Edge& e : t.edges) next[e.From].push_back(e.To);
  std::set<node::NodeID> seen{t.start};
  std::deque<node::NodeID> queue{t.start};
  while (!queue.empty()) {
    // Copied, because pop_front destroys the element.
    const node::NodeID at = queue.front();
    queue.pop_front();
    for (const node::NodeID& to : next[at]) {
      // Queuing a node only on its first sighting lets the search end on graphs with cycles.
      if (seen.insert(to).second) queue.push_back(to);
    }
  }
  std::string unreachable;
  for (const auto& [id, outcomes] : t.outcomes) {
    if (seen.contains(id)) continue;
    if (!unreachable.empty()) unreachable += ", ";
    unreachable += id;
  }
  if (!unreachable.empty()) return Fail(printfmt::Errorf("graph %s: unreachable nodes: %s", t.name, unreachable));
  return {};
}

// Two names a and b give "[a b]"; an empty list gives "[]".
std::string Bracketed(const std::vector<std::string>& names) {
  std::string out = "[";
  for (size_t i = 0; i < names.size(); ++i) out += (i > 0 ? " " : "") + names[i];
  return out + "]";
}

std::vector<node::Edge> SortedEdges(std::vector<node::Edge> edges) {
  std::sort(edges.begin(), edges.end(), [](const node::Edge& a, const node::Edge& b) {
    // To breaks ties, so the result does not depend on the input order.
    return std::tie(a.From, a.On, a.To) < std::tie(b.From, b.On, b.To);
  });
  return edges;
}

std::string MermaidOf(const Description& d) {
  std::string out = "flowchart TD\n";
  for (const NodeDescription& n : d.Nodes) {
    const std::string label = n.ID + ": " + n.Kind;
    // Tested before the branch shape, so a branch that is the start node is drawn rounded.
    if (n.ID == d.Start || n.Terminal) {
      out += "    " + n.ID + "([" + label + "])\n";
    } else if (n.Kind == node::kBranch) {
      out += "    " + n.ID + "{" + label + "}\n";
    } else {
      out += "    " + n.ID + "[" + label + "]\n";
    }
  }
  // Absent edges count as an empty list, leaving only the nodes.
  for (const node::Edge& e : d.Edges.value_or(std::vector<node::Edge>{})) {
    out += "    " + e.From + " -->|" + e.On + "| " + e.To + "\n";
  }
  return out;
}

}  // namespace ot::graph
