// One entry of the scenario's `policy_tables` block: named probability matrices, one per value
// of a taxonomy, that a state picks by an entity's taxonomy field.
//
//   policy_tables:
//     appetite:
//       policies:
//         high: [[0.2, 0.8]]
//         low:  {0: [0.9, 0.1], 10: [0.5, 0.5]}
//
// decodes into Policies {high, low}, each matrix read by the `probabilities` reader, with
// PolicyOrder high, low.
//
// Problems, each a line of the decode's TypeErrors: an unknown key first (`line 3:
// policy_table: unknown field "rows"`), then whatever the decode of `policies` reports. A table
// whose `policies` do not decode is left empty, its order too.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/error.h"
#include "base/yaml/node.h"
#include "base/yaml/record.h"
#include "core/engine/model/authoring/probabilities.h"

namespace ot::authoring {

struct RawPolicyTable {
  std::map<std::string, RawProbabilityMatrix> Policies;  // policies: policy name -> matrix

  // The keys of `policies` as written; empty when `policies` is not a mapping.
  const std::vector<std::string>& PolicyOrder() const { return policy_order_; }

  bool operator==(const RawPolicyTable&) const = default;

 private:
  friend Status ReadPolicyTable(const yaml::Node& node, RawPolicyTable& out);

  std::vector<std::string> policy_order_;
};

// Reads one policy table into `out`, replacing what it held: the key check against {policies},
// then the decode of `policies`. Returns the key check's result when the decode succeeded, the
// two joined when it failed; another error only when the decode was aborted.
Status ReadPolicyTable(const yaml::Node& node, RawPolicyTable& out);

// Decodes a `policy_tables` block (table name -> table) into `out`, adding to what it holds.
// Errors as yaml::Decode gives them: one TypeErrors error with every line, in document order.
Status DecodePolicyTables(const yaml::Node& node, std::map<std::string, RawPolicyTable>& out);

}  // namespace ot::authoring

template <>
struct ot::yaml::Record<ot::authoring::RawPolicyTable> {
  static constexpr std::string_view kName = "authoring.RawPolicyTable";
  static Status Read(const Node& node, ot::authoring::RawPolicyTable& out) {
    return ot::authoring::ReadPolicyTable(node, out);
  }
};
