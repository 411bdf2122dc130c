/*
 * Brings rows of weights to a sum of 1 and reports on rows that are off. NormalizeDistribution
 * does the arithmetic on a copy and returns nothing when no change is needed; both Normalize
 * overloads use that to decide whether to write back and log. Negative weights are not rejected
 * there, only by CheckNonNegative, which the caller runs separately.
 */
#include "core/engine/model/distribution.h"

#include <cmath>

#include "base/printfmt/printfmt.h"
#include "base/log/log.h"
#include "core/engine/model/key_order.h"

namespace ot::model {
namespace {

constexpr double kToleranceLow = 0.999999999;
constexpr double kToleranceHigh = 1.000000001;

// Both comparisons are false for NaN, so a NaN sum counts as out of tolerance.
bool WithinTolerance(double sum) { return kToleranceLow < sum && sum < kToleranceHigh; }

double Sum(std::span<const double> row) {
  double sum = 0;
  for (double w : row) sum += w;
  return sum;
}

}  // namespace

Status CheckNonNegative(std::span<const double> row, std::string_view context) {
  for (size_t i = 0; i < row.size(); ++i) {
    if (row[i] < 0) {
      return Fail(printfmt::Errorf("%s: entry %d is negative (%g); probabilities must be >= 0", context,
                                static_cast<int64_t>(i), row[i]));
    }
  }
  return {};
}

std::optional<std::vector<double>> NormalizeDistribution(std::span<const double> row) {
  if (row.empty()) return std::nullopt;
  const double sum = Sum(row);
  if (WithinTolerance(sum)) return std::nullopt;
  std::vector<double> out(row.begin(), row.end());
  if (sum > 1) {
    for (double& w : out) w /= sum;
    return out;
  }
  size_t largest = 0;
  // The strict > keeps the first of equal entries: {0.2, 0.2} gets its missing 0.6 on entry 0 and
  // becomes {0.8, 0.2}. A row of zeros {0, 0} becomes {1, 0}.
  for (size_t i = 1; i < out.size(); ++i) {
    if (out[i] > out[largest]) largest = i;
  }
  out[largest] += 1 - sum;
  return out;
}

DistributionCheck CheckDistribution(std::span<const double> row) {
  DistributionCheck check;
  if (row.empty()) return check;
  check.Sum = Sum(row);
  // Coarser than the tolerance used for normalising: a sum of 1.005 is still rescaled but not
  // flagged here.
  check.Renormalized = std::abs(check.Sum - 1) > 0.01;
  size_t non_zero = 0;
  for (double w : row) {
    if (w != 0) ++non_zero;
  }
  // {0, 0.5} is flagged, as normalising turns it into the certain outcome {0, 1}; a row written as
  // {0, 1} is not.
  check.Degenerate = row.size() > 1 && non_zero == 1 && !WithinTolerance(check.Sum);
  return check;
}

void Normalize(ProbabilityDistribution& row, std::string_view state) {
  auto normalized = NormalizeDistribution(row);
  if (!normalized) return;
  row = std::move(*normalized);
  log::Default().Debug("normalizing probability distribution", {{"state", state}});
}

Status Normalize(CategoricalDistribution& dist, std::string_view name, std::span<const std::string> values) {
  // Positions index into `values`, so ties for the largest weight are settled by registered order,
  // not by the map's alphabetical order.
  auto positions = keysInOrder(values, dist);
  if (!positions) return Fail(printfmt::Errorf("normalizing %s: %w", name, positions.error()));
  std::vector<double> weights;
  weights.reserve(positions->size());
  for (size_t pos : *positions) weights.push_back(dist.at(values[pos]));
  auto normalized = NormalizeDistribution(weights);
  if (!normalized) return {};
  log::Default().Debug("normalizing categorical distribution", {{"name", name}});
  // Entry i of the result belongs to positions[i], the same pairing used to gather the weights.
  for (size_t i = 0; i < positions->size(); ++i) dist[values[(*positions)[i]]] = (*normalized)[i];
  return {};
}

ProbabilityDistribution Clone(const ProbabilityDistribution& dist) { return dist; }
CategoricalDistribution Clone(const CategoricalDistribution& dist) { return dist; }
ConditionalDistributions Clone(const ConditionalDistributions& dists) { return dists; }

}  // namespace ot::model
