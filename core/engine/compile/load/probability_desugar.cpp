#include <algorithm>
#include <vector>

#include "core/engine/compile/load/passes.h"
#include "core/engine/model/authoring/machine.h"

// Probability rows written one weight per row ([[0.2], [0.8]]) mean one row of those weights;
// this pre-pass rewrites them before any machine is converted, and hands every message group
// to its own rewriting.

namespace ot::load {
namespace {

// Rows without age keys, each holding exactly one weight, become the one row of those weights.
void FoldSingleWeightRows(authoring::RawProbabilityMatrix& matrix) {
  if (matrix.Keyed || !matrix.AgeKeys.empty() || matrix.Rows.empty()) return;
  // Checked before the row is made: nearly every matrix has rows of several weights.
  if (!std::ranges::all_of(matrix.Rows, [](const std::vector<double>& row) { return row.size() == 1; })) return;
  std::vector<double> row;
  row.reserve(matrix.Rows.size());
  for (const std::vector<double>& single : matrix.Rows) row.push_back(single.front());
  matrix.Rows = {std::move(row)};
}

}  // namespace

void DesugarRawProbabilities(RawMachines& machines) {
  for (auto& [name, machine] : machines) {
    for (authoring::RawMessagesAccepted& group : machine.messages_accepted) DesugarGroupProbabilities(group);
    for (auto& [state_name, state] : machine.states) {
      FoldSingleWeightRows(state.probabilities);
      for (authoring::RawMessagesAccepted& group : state.messages_accepted) DesugarGroupProbabilities(group);
    }
  }
}

}  // namespace ot::load
