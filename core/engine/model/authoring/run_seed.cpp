/*
 * Turns a `run_seed` node into a 64-bit seed, or fails and leaves `out` as it was.
 */
#include "core/engine/model/authoring/run_seed.h"

#include <optional>
#include <string>

#include "base/printfmt/printfmt.h"

namespace ot::authoring {

Status ReadRunSeed(const yaml::Node& node, RawRunSeed& out) {
  std::optional<uint64_t> seed;
  if (node.kind == yaml::Kind::kScalar) seed = yaml::AsUint64(node);
  // Tests the optional, not the number, so a seed of 0 passes.
  if (!seed) {
    const std::string raw = node.kind == yaml::Kind::kScalar ? std::string(node.value) : std::string();
    return Fail(printfmt::Sprintf("run_seed must be an integer from 0 to 18446744073709551615, got %q", raw));
  }
  out.value = *seed;
  return {};
}

}  // namespace ot::authoring
