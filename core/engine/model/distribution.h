// Probability rows and categorical weights, and their normalisation.
//
//   ProbabilityDistribution row = {0.2, 0.2};
//   CheckNonNegative(row, "state Idle");   // ok
//   Normalize(row, "Idle");                // row is now {0.8, 0.2}
//   NormalizeDistribution({2, 2});         // {0.5, 0.5}; nullopt when already normalised
//
// All functions are pure apart from the debug log lines of Normalize; safe from any thread.
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/error.h"

namespace ot::model {

// One weight per column of a probability row.
using ProbabilityDistribution = std::vector<double>;
// Weights of a taxonomy's values, by value text.
using CategoricalDistribution = std::map<std::string, double>;
// The nested distributions of a dependent taxonomy, by parent value text.
using ConditionalDistributions = std::map<std::string, CategoricalDistribution>;

// Fails with "<context>: entry <i> is negative (<v>); probabilities must be >= 0" for the
// first entry below 0 (a NaN entry is not below 0).
Status CheckNonNegative(std::span<const double> row, std::string_view context);

// nullopt when the row is empty or its sum lies strictly within 0.999999999 and 1.000000001.
// Otherwise a normalised copy: each entry divided by a sum above 1, or, for a sum of at most 1
// (NaN included), 1 - sum added to the first largest entry. The input is never changed.
std::optional<std::vector<double>> NormalizeDistribution(std::span<const double> row);

// What the loader warns about for a row as written.
struct DistributionCheck {
  double Sum = 0;
  bool Renormalized = false;  // the sum differs from 1 by more than 0.01
  bool Degenerate = false;    // more than one entry, exactly one non-zero, sum not within tolerance
};
DistributionCheck CheckDistribution(std::span<const double> row);

// Normalises the row in place; when it changed, logs "normalizing probability distribution"
// at debug level with the state's name.
void Normalize(ProbabilityDistribution& row, std::string_view state);

// Normalises the weights taken in the order of `values` (the taxonomy's registered values)
// and stores them back; when they changed, logs "normalizing categorical distribution" at
// debug level with `name`. Fails with "normalizing <name>: <cause>" when a weighted value is
// not in `values`, leaving the distribution unchanged.
Status Normalize(CategoricalDistribution& dist, std::string_view name, std::span<const std::string> values);

// Deep copies. An empty distribution copies as empty; an empty inner distribution of a
// conditional table stays under its parent key.
ProbabilityDistribution Clone(const ProbabilityDistribution& dist);
CategoricalDistribution Clone(const CategoricalDistribution& dist);
ConditionalDistributions Clone(const ConditionalDistributions& dists);

}  // namespace ot::model
