/*
 * Finds loops in the machine relationships. BuildReasonGraph turns the relationships that carry
 * one reason into a graph of machine names, and FindCycles walks it depth first through
 * CycleSearch. CanonicalCycleKey gives each loop the same text whatever name it starts from, so
 * that a loop met twice is kept once. DetectCycles runs this for spawns and then for sends, and
 * sorts the results into fatal cycles and warnings.
 */
#include <algorithm>
#include <set>

#include "core/engine/compile/plan/plan.h"

namespace ot::plan {
namespace {

bool Carries(const model::Relationship& r, model::Reason reason) {
  return std::find(r.Reasons.begin(), r.Reasons.end(), reason) != r.Reasons.end();
}

// kUnvisited must stay the value zero: `colour[next]` creates a missing entry with the zero value,
// which is how a name not met before reads as unvisited.
enum class Colour { kUnvisited, kOnPath, kFinished };

struct CycleSearch {
  const MachineGraph& graph;
  std::map<std::string, Colour> colour{};
  std::vector<std::string> path{};
  std::map<std::string, size_t> position{};  // of each name on the current path
  std::set<std::string> keys{};
  std::vector<std::vector<std::string>> found{};

  // The successors are sorted in a copy, because the graph is const and the visiting order decides
  // which cycles are met first.
  void Visit(const std::string& name) {
    colour[name] = Colour::kOnPath;
    position[name] = path.size();
    path.push_back(name);
    std::vector<std::string> successors;
    if (auto it = graph.find(name); it != graph.end()) successors = it->second;
    std::sort(successors.begin(), successors.end());
    for (const std::string& next : successors) {
      switch (colour[next]) {
        case Colour::kUnvisited:
          Visit(next);
          break;
        case Colour::kOnPath: {
          // An edge back to a name on the path closes a cycle from that name's position to the
          // end. With path x, a, b and an edge from b to a, position 1 gives a, b, a; a machine
          // pointing to itself gives a, a.
          std::vector<std::string> cycle(path.begin() + static_cast<std::ptrdiff_t>(position[next]), path.end());
          cycle.push_back(next);
          if (keys.insert(CanonicalCycleKey(cycle)).second) found.push_back(std::move(cycle));
          break;
        }
        case Colour::kFinished:
          break;
      }
    }
    // Leaving a name undoes its path entry, so `position` holds exactly the names on the path when
    // the next sibling is tried.
    path.pop_back();
    position.erase(name);
    colour[name] = Colour::kFinished;
  }
};

std::string JoinArrow(const std::vector<std::string>& names, std::string_view arrow) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += arrow;
    out += names[i];
  }
  return out;
}

}  // namespace

MachineGraph BuildReasonGraph(const model::Config& cfg, model::Reason reason) {
  MachineGraph graph;
  const auto name = [&](model::MachineIdx m) -> const std::string& {
    return cfg.StateMachines[static_cast<size_t>(m)].Name;
  };
  for (const model::Relationship& r : cfg.Connectivity.Relationships) {
    if (!Carries(r, reason)) continue;
    graph[name(r.From)].push_back(name(r.To));
    // A machine that is only pointed to still becomes a key, with no successors.
    graph.try_emplace(name(r.To));
  }
  return graph;
}

std::vector<std::vector<std::string>> FindCycles(const MachineGraph& graph) {
  // The graph's keys are already in byte order.
  CycleSearch search{.graph = graph};
  for (const auto& [name, successors] : graph) {
    if (search.colour[name] == Colour::kUnvisited) search.Visit(name);
  }
  return std::move(search.found);
}

std::string CanonicalCycleKey(const std::vector<std::string>& path) {
  if (path.size() < 2) return JoinArrow(path, "->");
  // The closing name is dropped before rotating, otherwise it would count as a second member. For
  // b, a, b the ring is b, a; the rotation a, b is smaller, and closing it again gives "a->b->a".
  const std::vector<std::string> ring(path.begin(), path.end() - 1);
  const size_t n = ring.size();
  auto rotation = [&](size_t start) {
    std::vector<std::string> r;
    for (size_t i = 0; i < n; ++i) r.push_back(ring[(start + i) % n]);
    return r;
  };
  std::vector<std::string> best = rotation(0);
  for (size_t start = 1; start < n; ++start) {
    std::vector<std::string> candidate = rotation(start);
    if (candidate < best) best = std::move(candidate);
  }
  best.push_back(best.front());
  return JoinArrow(best, "->");
}

Cycles DetectCycles(const model::Config& cfg) {
  Cycles cycles;
  for (auto& path : FindCycles(BuildReasonGraph(cfg, model::Reason::kSpawn))) {
    cycles.Fatal.push_back({.Path = std::move(path), .Type = "spawn"});
  }
  for (auto& path : FindCycles(BuildReasonGraph(cfg, model::Reason::kSend))) {
    cycles.Warnings.push_back({.Path = std::move(path), .Type = "message"});
  }
  return cycles;
}

}  // namespace ot::plan
