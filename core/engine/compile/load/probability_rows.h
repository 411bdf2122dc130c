// Probability rows as every owner of them is checked: states, policies and message groups.
//
//   model::AgeMatrix m = AuthoredMatrix(raw.probabilities);
//   errors.Add(ValidateAgeKeys(at, m.AgeKeys, "machine \"Shop\", state \"Open\""));
//   RowSite site{.Owner = &at, .OwnPath = true, .Context = "machine \"Shop\", state \"Open\"",
//                .Label = ", probability row ", .Row = 0};
//   errors.Add(CheckProbabilityRow(m.Rows[0], ruleProbabilityRowSum, site, "Open", warnings));
//
// Each owner passes the rule for a row that sums too low (C0300 states, C0304 handler groups,
// C0305 policies) and its own path and context texts; the checks and the normalisation are the
// same everywhere. Pure apart from the warnings and Normalize's debug log line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/status.h"
#include "core/engine/compile/load/lazy_text.h"
#include "core/engine/issue/lazy_path.h"
#include "core/engine/issue/rule.h"
#include "core/engine/model/age_matrix.h"
#include "core/engine/model/provenance/config_path.h"

namespace ot::authoring {
struct RawProbabilityMatrix;
}  // namespace ot::authoring

namespace ot::load {

// The authored matrix before any check: Rows and Authored both the rows as written, AgeKeys
// present exactly when the matrix was written as a mapping of age keys. The rows of `raw` move
// into Authored and are copied once into Rows, so an owner that no longer needs its authored
// matrix passes it with std::move.
model::AgeMatrix AuthoredMatrix(authoring::RawProbabilityMatrix raw);

// Absent keys pass. Present keys must start with 0 (C0309, also for an empty list) and rise
// strictly (C0310 with the first key not above the one before it, and that one). The violation
// carries `at` and names `context`.
Status ValidateAgeKeys(issue::LazyPath at, const std::optional<std::vector<int64_t>>& keys, LazyText context);

// Where a checked row sits. Nearly every row passes, so its path and context text are made
// only when a check reports.
struct RowSite {
  const issue::LazyPath* Owner = nullptr;  // the owner's path; null for a row without one
  bool OwnPath = false;                    // the row has its own path below the owner's (ProbRow)
  LazyText Context = "";                   // the owner's context text
  std::string_view Label;                  // between the context and the row number, as ", row "
  int64_t Row = 0;

  // The row's path: the owner's, its ProbRow, or the empty path.
  provenance::ConfigPath Path() const;
  // Context, Label and the row number.
  std::string Text() const;
};

// Checks one row and, when it passes, notes C0302/C0303 into `warnings` and normalises it in
// place (`log_name` names the owner in the debug log line). Fails, leaving the row as it was,
// with C0301 for the first negative weight, else with `sum_rule` when the weights, summed in
// row order, come to less than 0.5 or to no finite number. Every finding carries the site's
// path and starts with its text.
Status CheckProbabilityRow(model::ProbabilityDistribution& row, const issue::Rule& sum_rule, const RowSite& site,
                           std::string_view log_name, issue::Warnings& warnings);

}  // namespace ot::load
