// A fake data source for the tests: instances per entity kind, with a count of reads.
#pragma once

#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "features/docgen/docgen.h"

namespace ot::docgen {

// Register kinds through Add, which gives both maps the same keys; Instances increments the
// counter without checking that it exists.
class FakeSource : public DataSource {
 public:
  std::map<std::string, std::vector<Instance>, std::less<>> kinds;
  // Mutable so that the const Instances can count; the atomics cover increments only, not an Add
  // running at the same time.
  mutable std::map<std::string, std::atomic<int>, std::less<>> reads;

  void Add(const std::string& kind, std::vector<Instance> instances) {
    kinds[kind] = std::move(instances);
    reads[kind] = 0;
  }
  bool HasMachine(std::string_view entity) const override { return kinds.find(entity) != kinds.end(); }
  ot::Result<std::vector<Instance>> Instances(std::string_view entity, int limit) const override {
    auto it = kinds.find(entity);
    if (it == kinds.end()) return Fail("no such kind");
    reads.find(entity)->second++;
    // With 5 instances, a limit of 2 copies the first 2; a negative limit casts to a huge size_t,
    // so min picks the full size.
    std::vector<Instance> out(it->second.begin(),
                              it->second.begin() + std::min<size_t>(static_cast<size_t>(limit), it->second.size()));
    return out;
  }
};

}  // namespace ot::docgen
