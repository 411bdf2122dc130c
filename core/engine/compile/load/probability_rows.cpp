/*
 * Converts authored probability matrices to the model's form, then checks them in separate steps.
 * Conversion reports nothing, the key check looks at age keys alone, and the row check takes a
 * single row. Within the row check the order matters: errors come first, warnings are judged on
 * the weights as written, and only then does normalisation overwrite them.
 */
#include "core/engine/compile/load/probability_rows.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "core/engine/compile/load/load_issues.h"
#include "core/engine/compile/load/rules.h"
#include "core/engine/model/authoring/probabilities.h"
#include "core/engine/model/distribution.h"

namespace ot::load {

model::AgeMatrix AuthoredMatrix(authoring::RawProbabilityMatrix raw) {
  // Initialisers run in order, so Rows copies raw.Rows before Authored moves from it; the reverse
  // order would copy a moved-from vector.
  model::AgeMatrix matrix{.Rows = raw.Rows, .AgeKeys = std::nullopt, .Authored = std::move(raw.Rows)};
  // A mapping without entries still yields a present, empty list, which ValidateAgeKeys refuses.
  if (raw.Keyed || !raw.AgeKeys.empty()) matrix.AgeKeys = std::move(raw.AgeKeys);
  return matrix;
}

Status ValidateAgeKeys(issue::LazyPath at, const std::optional<std::vector<int64_t>>& keys, LazyText context) {
  if (!keys.has_value()) return {};
  if (keys->empty() || keys->front() != 0) {
    return issue::Violation{ruleAgeKeyZero, at, {context.Get()}}.AsError();
  }
  for (size_t i = 1; i < keys->size(); ++i) {
    if ((*keys)[i] <= (*keys)[i - 1]) {
      return issue::Violation{ruleAgeKeysIncreasing, at, {context.Get(), (*keys)[i], (*keys)[i - 1]}}.AsError();
    }
  }
  return {};
}

provenance::ConfigPath RowSite::Path() const {
  if (Owner == nullptr) return {};
  return OwnPath ? Owner->Get().ProbRow(static_cast<int>(Row)) : Owner->Get();
}

std::string RowSite::Text() const {
  std::string text;
  text.append(Context.Get()).append(Label).append(std::to_string(Row));
  return text;
}

Status CheckProbabilityRow(model::ProbabilityDistribution& row, const issue::Rule& sum_rule, const RowSite& site,
                           std::string_view log_name, issue::Warnings& warnings) {
  if (std::any_of(row.begin(), row.end(), [](double weight) { return weight < 0; })) {
    const Status negative = model::CheckNonNegative(row, site.Text());
    return issue::Violation{ruleNegativeProbability, site.Path(), {negative.error().message()}}.AsError();
  }
  double sum = 0;
  for (double weight : row) sum += weight;
  // A NaN or infinite weight would reach the runtime as NaN weights after normalisation, so a
  // sum that is no finite number is refused with the low ones.
  if (!(sum >= 0.5) || !std::isfinite(sum)) {
    return issue::Violation{sum_rule, site.Path(), {site.Text(), sum}}.AsError();
  }
  // The model's function only classifies the row; the one called inside writes the warnings, so
  // path and text are built just for a row with a finding.
  if (const model::DistributionCheck check = model::CheckDistribution(row); check.Renormalized || check.Degenerate) {
    CheckDistribution(warnings, row, site.Path(), site.Text());
  }
  model::Normalize(row, log_name);
  return {};
}

}  // namespace ot::load
