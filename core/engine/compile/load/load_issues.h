// Turning everything a load finds into ValidationIssues, never bare errors.
//
//   issue::IssueList issues;
//   CollectLoadIssues(build_error, "", &source_map, issues);   // violations, joins, wraps, ...
//   Append(issues, WarningIssues(warnings, &source_map));
//
// A decoding failure becomes one issue per decoder line (A0100 for unknown keys, A0101 for
// wrong shapes, A0128 for anything else), a Violation its own issue at its config path, a join
// one issue per member, a wrap the issues of what it wraps with its context in front, and any
// other error one P1600 issue with its whole text. Thread-safe: no shared state.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/errors/error.h"
#include "core/engine/issue/rule.h"
#include "core/engine/issue/validation_issue.h"
#include "core/engine/model/provenance/config_path.h"
#include "core/engine/model/provenance/source_map.h"

namespace ot::load {

// Appends the issues of `err` to `out`. `context` goes in front of each issue's message
// (wrapping contexts accumulate); `map` places issues raised at config paths (may be null).
void CollectLoadIssues(const Error& err, std::string_view context, const provenance::SourceMap* map,
                       issue::IssueList& out);

// The issues of a decoding failure: one per decoder line, or one A0128 issue; stage parse.
issue::IssueList ParseIssues(const Error& decoder_error);

// A0100 for a decoder line about an unknown key, A0101 for any other decoder line.
const issue::Rule& TypeErrorRule(std::string_view line);

// An issue of `rule` whose message is the template filled with `message`; a message of the
// form "[yaml: ]line N: text" gives line N (column 0) and the text alone. Stage validation
// until the caller sets it; no path.
issue::ValidationIssue YamlLineIssue(const issue::Rule& rule, std::string_view message);

// One issue per collected warning or info, in order, stage reference, placed by `map`.
issue::IssueList WarningIssues(const issue::Warnings& warnings, const provenance::SourceMap* map);

// Whether unwrapping `err` through single wraps and joins reaches a Violation or a ParseError.
bool CarriesRuledFailure(const Error& err);

// Notes infos C0302 (the weights' sum differs from 1 by more than 0.01) and C0303 (only one of
// several weights is non-zero and the sum is not 1) for a row of weights as written.
void CheckDistribution(issue::Warnings& warnings, std::span<const double> weights, const provenance::ConfigPath& path,
                       std::string_view context);

}  // namespace ot::load
