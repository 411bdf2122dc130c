// Policy tables: named sets of probability matrices, one chosen per entity by a field.
//
//   PolicyBinding b{.TableIdx = 0, .FieldIdx = 3};   // the policy at position Fields[3]'s value
#pragma once

#include <map>
#include <string>
#include <vector>

#include "core/engine/model/age_matrix.h"
#include "core/engine/model/index.h"
#include "core/engine/model/reads.h"

namespace ot::model {

struct PolicyTable {
  std::string Name{};
  std::vector<AgeMatrix> Policies{};               // by policy position
  std::vector<std::string> PolicyNames{};          // by policy position
  std::map<std::string, AgeMatrix> RawPolicies{};  // by policy name, as read
  std::vector<std::string> PolicyOrder{};          // policy names in authored order
};

// How a state draws its rows from a policy table instead of its own probabilities.
struct PolicyBinding {
  PolicyTableIdx TableIdx = 0;
  model::FieldIdx FieldIdx = 0;  // int field whose value is the position of the policy in force
  model::Reads Reads{};          // the frames that field is read in
};

}  // namespace ot::model
