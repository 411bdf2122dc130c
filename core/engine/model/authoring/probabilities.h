// `probabilities`: a matrix of weights by entity age, on a state (a column for staying, then
// one per event) or an accepted message (one column per handler).
//
//   probabilities: [[0.5, 0.5]]            dense: one row per age in turns, the last row serving
//   probabilities: [[0.9, 0.1], [0.5, 0.5]]  every older age; AgeKeys empty
//   probabilities: {0: [0.9, 0.1], 10: [0.5, 0.5]}
//                                           keyed: a row applies from its age until the next key;
//                                           Rows and AgeKeys sorted by age (a stable sort); Keyed
//                                           set, also for an empty mapping
//
// Age keys are base-10 signed 64-bit integers; blanks around a key are ignored.
//
// Reader messages (TypeErrors lines):
//   probabilities: age key "x" is not an integer
//   probabilities: row for age key 3: cannot unmarshal !!str `a` into float64
//   probabilities: expected a sequence of rows or a mapping of {age: row}, got a scalar node
// A dense form that does not decode gives the decoder's own lines. When the keyed form has any
// problem the matrix is left unchanged. A null value leaves the matrix empty.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/errors/error.h"
#include "base/yaml/node.h"
#include "base/yaml/record.h"

namespace ot::authoring {

struct RawProbabilityMatrix {
  std::vector<std::vector<double>> Rows;
  std::vector<int64_t> AgeKeys;  // one per row in the keyed form, ascending; empty when dense
  bool Keyed = false;            // written as a mapping of age keys, even an empty one

  // The matrix as a YAML value built in `doc`: the list of rows without age keys, else a
  // mapping from each age key to its row (key i with row i, for as many keys as there are).
  yaml::Node& MarshalYAML(yaml::Document& doc) const;

  bool operator==(const RawProbabilityMatrix&) const = default;
};

// Reads a `probabilities` node into `out`.
Status ReadProbabilityMatrix(const yaml::Node& node, RawProbabilityMatrix& out);

}  // namespace ot::authoring

template <>
struct ot::yaml::Record<ot::authoring::RawProbabilityMatrix> {
  static constexpr std::string_view kName = "authoring.RawProbabilityMatrix";
  static Status Read(const Node& node, ot::authoring::RawProbabilityMatrix& out) {
    return ot::authoring::ReadProbabilityMatrix(node, out);
  }
};
