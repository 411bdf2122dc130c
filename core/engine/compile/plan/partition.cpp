/*
 * Groups machines linked by relationships, directly or through others, using disjoint sets. The
 * direction and reason of a relationship play no part, and Singletons then picks out the groups of
 * one.
 */
#include "core/engine/compile/plan/plan.h"

namespace ot::plan {
namespace {

// Union-find over machine positions with full path compression.
class DisjointSets {
 public:
  explicit DisjointSets(size_t n) : parent_(n) {
    for (size_t i = 0; i < n; ++i) parent_[i] = i;
  }
  size_t Find(size_t x) {
    if (parent_[x] != x) parent_[x] = Find(parent_[x]);
    return parent_[x];
  }
  // The root of `from` is attached under the root of `to`.
  void Join(size_t from, size_t to) { parent_[Find(from)] = Find(to); }

 private:
  std::vector<size_t> parent_;
};

}  // namespace

std::vector<std::vector<model::MachineIdx>> Partition(const model::Config& cfg) {
  const size_t n = cfg.StateMachines.size();
  if (n == 0) return {{}};
  DisjointSets sets(n);
  for (const model::Relationship& r : cfg.Connectivity.Relationships) {
    // A relationship with an end outside the machine list joins nothing.
    if (r.From < 0 || r.To < 0 || static_cast<size_t>(r.From) >= n || static_cast<size_t>(r.To) >= n) continue;
    sets.Join(static_cast<size_t>(r.From), static_cast<size_t>(r.To));
  }
  std::vector<std::vector<model::MachineIdx>> partitions;
  std::vector<int64_t> partition_of_root(n, -1);
  for (size_t m = 0; m < n; ++m) {
    // A root can be any member of its set, so groups are numbered when their lowest machine is
    // met. Joining 3 with 0 and 2 with 1 gives {0, 3}, then {1, 2}.
    int64_t& p = partition_of_root[sets.Find(m)];
    if (p < 0) {
      p = static_cast<int64_t>(partitions.size());
      partitions.emplace_back();
    }
    partitions[static_cast<size_t>(p)].push_back(static_cast<model::MachineIdx>(m));
  }
  return partitions;
}

std::vector<model::MachineIdx> Singletons(const std::vector<std::vector<model::MachineIdx>>& partitions) {
  std::vector<model::MachineIdx> out;
  for (const auto& p : partitions) {
    if (p.size() == 1) out.push_back(p[0]);
  }
  return out;
}

}  // namespace ot::plan
