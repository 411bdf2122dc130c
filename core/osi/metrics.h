// Metric queries of a semantic model and their checks against a result dataset.
//
//   OT_ASSIGN_OR_RETURN(std::vector<OSIMetricCheck> checks, ValidateMetrics(doc, query));
//   AnnotateOSILiteralWarnings(checks, doc, cfg);     // 'Shiped' is no state, value or label
//   checks[0].Outcome;                                 // OSIMetricPass, OSIMetricWarn, OSIMetricFail
//
// Every query asks the given DatasetQuery for at most one row; the caller binds it to a confined,
// read-only query of the dataset (catalog "dataset"). Nothing is written; checks repeat at will.
// A request tries at most MetricBudget::MaxMetrics metrics within MetricBudget::Total; the rest
// are reported as not tried.
#pragma once

#include <chrono>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/error.h"
#include "core/engine/model/config.h"
#include "core/engine/model/dataset_query.h"
#include "core/osi/document.h"
#include "core/osi/overlay.h"

namespace ot::osi {

enum class OSIMetricOutcome : int {
  kPass = 0,  // a finite, non-zero number
  kWarn = 1,  // ran, but no row, NULL, no number, zero or not finite
  kFail = 2,  // the database refused it, or it has no ANSI_SQL expression
};
inline constexpr OSIMetricOutcome OSIMetricPass = OSIMetricOutcome::kPass;
inline constexpr OSIMetricOutcome OSIMetricWarn = OSIMetricOutcome::kWarn;
inline constexpr OSIMetricOutcome OSIMetricFail = OSIMetricOutcome::kFail;

// "pass", "warn", "fail"; "OSIMetricOutcome(%d)" for any other value.
std::string String(OSIMetricOutcome outcome);

struct OSIMetricQuery {
  std::string Name{};
  std::string Description{};
  std::string Expression{};  // the ANSI_SQL expression
  std::string SQL{};         // the display SQL
  std::string Dataset{};     // the one dataset it reads, when exactly one
  bool operator==(const OSIMetricQuery&) const = default;
};

struct OSIMetricCheck {
  std::string Metric{};
  std::vector<std::string> Tables{};
  std::string SQL{};  // as executed
  OSIMetricOutcome Outcome = OSIMetricPass;
  std::string Err{};
  std::string Warning{};
  double Value = 0;
  bool Tried = true;  // false for a metric past the request's budget
};

struct MetricQueryCheck {
  OSIMetricQuery Query{};
  bool AIGenerated = false;
  bool Executed = false;
  OSIMetricOutcome Outcome = OSIMetricPass;
  double Value = 0;
  std::string Err{};
  std::string Warning{};
};

// The JSON of a list of checks, keyed by the field names above, Outcome as its number.
std::string MetricQueryChecksJSON(const std::vector<MetricQueryCheck>& checks);

// How much of a dataset's time one request may take: the count of metrics tried and their total
// time; each statement is also bounded by the confined query's own limits.
struct MetricBudget {
  size_t MaxMetrics = 200;
  std::chrono::milliseconds Total{std::chrono::seconds(60)};
};

// One query per metric with an ANSI_SQL expression, over every semantic model in order.
std::vector<OSIMetricQuery> DeriveOSIMetricQueries(const OSIDocument& doc, std::string_view catalog);

// One check per metric of every semantic model. Errors: "opening metric dataset: %w",
// "validating metric %q: %w".
Result<std::vector<OSIMetricCheck>> ValidateMetrics(const OSIDocument& doc, const model::DatasetQuery& query,
                                                    const MetricBudget& budget = {});

// Sets the literal warnings of checks whose outcome is not fail.
void AnnotateOSILiteralWarnings(std::vector<OSIMetricCheck>& checks, const OSIDocument& doc, const model::Config& cfg);

// The checks of every metric paired with its query; `ai_names` marks the assistant's.
Result<std::vector<MetricQueryCheck>> VetMetricQueries(const OSIDocument& doc, const model::Config& cfg,
                                                       const std::set<std::string>& ai_names,
                                                       const model::DatasetQuery& query,
                                                       const MetricBudget& budget = {});

// The suggestions tried as the only metrics of a copy of the first semantic model.
Result<std::vector<MetricQueryCheck>> ValidateSuggestedMetrics(const std::vector<SuggestedMetric>& suggestions,
                                                               const model::Config& cfg, const OSIDocument& doc,
                                                               const model::DatasetQuery& query);

struct MetricProbe {
  OSIMetricOutcome Outcome = OSIMetricPass;
  double Value = 0;
  std::string Err{};  // the database's message for a refused statement
};
// Runs one metric statement through the probe. A refused statement is a failed probe; any other
// failure is the error "duckdb execution failed: %w".
Result<MetricProbe> RunMetricSQL(const model::DatasetQuery& query, std::string_view sql);

// The ANSI_SQL expression of a metric (the first non-blank one, untrimmed); empty for none.
std::string ANSISQLExpression(const OSIMetric& metric);
// The datasets of `datasets` that `expression` reads (name or "name" followed by a full stop at
// the start or after a character that is no ASCII letter, digit or underscore).
std::vector<std::string> ReferencedTables(std::string_view expression, const std::vector<std::string>& datasets);
// The quoted table, prefixed by the quoted catalog when there is one.
std::string QualifiedTable(std::string_view catalog, std::string_view table);
// "SELECT\n  <expr> AS <name>\nFROM\n  <table>,\n  <table>" (parts left out when empty).
std::string FormatOSIMetricSQL(std::string_view expression, std::string_view name,
                               const std::vector<std::string>& tables, std::string_view catalog);
// The string literals of an SQL text, quoted identifiers skipped, '' read as one quote.
std::vector<std::string> ExtractSQLStringLiterals(std::string_view sql);

}  // namespace ot::osi
