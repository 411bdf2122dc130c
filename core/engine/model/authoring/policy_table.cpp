/*
 * Turns a policy table node into its matrices together with the order in which the policies were
 * written, which a std::map sorted by name cannot keep. A generic field decode fills a local
 * record, and the order is then taken from the node itself. The key check and the decode both run,
 * so unknown keys and bad values are reported together.
 */
#include "core/engine/model/authoring/policy_table.h"

#include <tuple>
#include <utility>

#include "base/yaml/decode.h"
#include "base/yaml/readers.h"
#include "core/engine/model/authoring/known_keys.h"

namespace ot::authoring {
namespace {

// The decoded keys of a policy table, before the order is recorded.
struct PolicyTableFields {
  std::map<std::string, RawProbabilityMatrix> Policies;
};

}  // namespace
}  // namespace ot::authoring

template <>
struct ot::yaml::Record<ot::authoring::PolicyTableFields> {
  static constexpr std::string_view kName = "authoring.RawPolicyTable";
  static constexpr auto kFields = std::tuple{Field("policies", &ot::authoring::PolicyTableFields::Policies)};
};

namespace ot::authoring {

Status ReadPolicyTable(const yaml::Node& node, RawPolicyTable& out) {
  // Cleared before anything can fail, so that the early return below needs no clean-up.
  out = RawPolicyTable{};
  Status keys = yaml::CheckKnownFields(node, kPolicyTableLabel, kPolicyTableKeys);
  PolicyTableFields fields;
  if (Status decoded = yaml::Decode(node, fields); !decoded.ok()) return yaml::JoinTypeErrors("", keys, decoded);
  out.Policies = std::move(fields.Policies);
  out.policy_order_ = yaml::MappingKeyOrder(node, "policies");
  // An unknown key makes this an error although `out` is already filled.
  return keys;
}

Status DecodePolicyTables(const yaml::Node& node, std::map<std::string, RawPolicyTable>& out) {
  return yaml::Decode(node, out);
}

}  // namespace ot::authoring
