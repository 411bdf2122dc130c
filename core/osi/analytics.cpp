/*
 * Builds the analytics view of a semantic model and renders it as JSON in two separate steps.
 * DeriveAnalytics marshals the document, collects metric checks, either by running them through
 * the query or by wrapping the derived queries untried, and turns them into display records beside
 * the dataset records. AnalyticsJSON reads only the finished view, so a caller can still set Note
 * or OverlayError between the two calls.
 */
#include "core/osi/analytics.h"

#include <nlohmann/json.hpp>
#include <utility>

#include "base/printfmt/printfmt.h"
#include "core/osi/json_number.h"
#include "core/sqlname/sqlname.h"

namespace ot::osi {
namespace {

using Json = nlohmann::ordered_json;

// Starting from Json::array() makes an empty list print as [] rather than null.
Json FieldsJSON(const std::vector<AnalyticsField>& fields) {
  Json list = Json::array();
  for (const AnalyticsField& f : fields) list.push_back(Json{{"name", f.Name}, {"expr", f.Expr}});
  return list;
}

}  // namespace

AnalyticsMetric MetricFromCheck(const MetricQueryCheck& check) {
  AnalyticsMetric m{.Name = check.Query.Name,
                    .Description = check.Query.Description,
                    .SQL = check.Query.SQL,
                    .Expression = check.Query.Expression,
                    .Dataset = check.Query.Dataset,
                    .Source = check.AIGenerated ? "ai" : "model",
                    .Warning = check.Warning};
  // An untried check leaves Outcome empty and Value absent, and AnalyticsJSON then omits both
  // keys.
  if (check.Executed) {
    m.Outcome = String(check.Outcome);
    if (check.Outcome != OSIMetricFail) m.Value = check.Value;
  }
  // Errors and warnings share one field, and the error wins: a check that has both shows only its
  // error.
  if (!check.Err.empty()) m.Warning = check.Err;
  return m;
}

std::optional<std::vector<AnalyticsDataset>> DeriveAnalyticsDatasets(const OSIDocument& doc, std::string_view catalog) {
  // Absent and empty differ: no semantic model gives nullopt, while a model without datasets gives
  // an empty list.
  if (doc.SemanticModel.empty()) return std::nullopt;
  const OSISemanticModel& model = doc.SemanticModel.front();
  std::vector<AnalyticsDataset> out;
  for (const OSIDataset& d : model.Datasets) {
    // Only From carries the catalog. The field and join expressions use the bare table name, so
    // orders is read from dataset.orders but its column is orders.opened_at.
    AnalyticsDataset record{.Name = d.Name, .From = QualifiedTable(catalog, d.Name)};
    const std::string table = sqlname::QuoteColumn(d.Name);
    for (const OSIField& f : d.Fields) {
      if (!f.Dimension) continue;
      // ANSISQLExpression takes a metric, so the field's expression is wrapped in a temporary one.
      // An empty result is skipped, as the prefix below would otherwise stand alone as "orders.".
      const std::string expression = ANSISQLExpression(OSIMetric{.Expression = f.Expression});
      if (expression.empty()) continue;
      // The stored text is not quoted here, so a column that needs quotes must already have them:
      // "row" in quotes becomes environment."row".
      AnalyticsField field{.Name = f.Name, .Expr = table + "." + expression};
      (f.Dimension->IsTime ? record.TimeFields : record.DimensionFields).push_back(std::move(field));
    }
    for (const OSIRelationship& r : model.Relationships) {
      // FromExpr and ToExpr hold one column each, so a join over turn and ID is left out whole
      // instead of being cut to half its key.
      if (r.From != d.Name || r.FromColumns.size() != 1 || r.ToColumns.size() != 1) continue;
      record.Relationships.push_back(
          AnalyticsRelationship{.Name = r.Name,
                                .To = r.To,
                                .FromExpr = table + "." + sqlname::QuoteColumn(r.FromColumns[0]),
                                .ToExpr = sqlname::QuoteColumn(r.To) + "." + sqlname::QuoteColumn(r.ToColumns[0])});
    }
    out.push_back(std::move(record));
  }
  return out;
}

Result<Analytics> DeriveAnalytics(const model::Config& cfg, const OSIDocument& doc,
                                  const std::optional<OSIOverlay>& overlay, const model::DatasetQuery& query) {
  Analytics view;
  Result<std::string> yaml = MarshalOSIModel(doc);
  if (!yaml) return Fail(printfmt::Errorf("OSI analytics: %w", yaml.error()));
  view.YAML = std::move(*yaml);
  const std::set<std::string> ai_names = AIGeneratedNames(overlay);
  std::vector<MetricQueryCheck> checks;
  if (query) {
    // An error from the vetting itself ends the derivation, whereas a single failed check arrives
    // in the list with its Err set and becomes one metric's warning.
    Result<std::vector<MetricQueryCheck>> vetted = VetMetricQueries(doc, cfg, ai_names, query);
    if (!vetted) return Fail(printfmt::Errorf("OSI analytics: %w", vetted.error()));
    checks = std::move(*vetted);
  } else {
    for (OSIMetricQuery& q : DeriveOSIMetricQueries(doc, "dataset")) {
      // The name is looked up before q is moved into the check, after which its text can no longer
      // be relied on.
      const bool ai = ai_names.contains(q.Name);
      checks.push_back(MetricQueryCheck{.Query = std::move(q), .AIGenerated = ai, .Executed = false});
    }
  }
  for (const MetricQueryCheck& c : checks) view.Metrics.push_back(MetricFromCheck(c));
  view.Datasets = DeriveAnalyticsDatasets(doc, "dataset");
  // Tells only that a query was supplied, not that any metric passed.
  view.DatasetAvailable = static_cast<bool>(query);
  return view;
}

// Json is an ordered type, so keys appear in the order they are assigned and moving a line changes
// the output text.
std::string AnalyticsJSON(const Analytics& view, std::optional<bool> suggest_enabled) {
  Json metrics = Json::array();
  for (const AnalyticsMetric& m : view.Metrics) {
    Json entry = Json::object();
    entry["name"] = m.Name;
    if (!m.Description.empty()) entry["description"] = m.Description;
    entry["sql"] = m.SQL;
    if (!m.Expression.empty()) entry["expression"] = m.Expression;
    if (!m.Dataset.empty()) entry["dataset"] = m.Dataset;
    entry["source"] = m.Source;
    if (!m.Outcome.empty()) entry["outcome"] = m.Outcome;
    // Tests presence, not the number, so a metric whose value is 0 still gets its key.
    if (m.Value) entry["value"] = JSONNumber(*m.Value);
    if (!m.Warning.empty()) entry["warning"] = m.Warning;
    metrics.push_back(std::move(entry));
  }
  // The datasets key is written in either case: null when the view has no dataset list, [] when
  // the list is empty.
  Json datasets = nullptr;
  if (view.Datasets) {
    datasets = Json::array();
    for (const AnalyticsDataset& d : *view.Datasets) {
      Json rels = Json::array();
      for (const AnalyticsRelationship& r : d.Relationships) {
        rels.push_back(Json{{"name", r.Name}, {"to", r.To}, {"from_expr", r.FromExpr}, {"to_expr", r.ToExpr}});
      }
      datasets.push_back(Json{{"name", d.Name},
                              {"from", d.From},
                              {"time_fields", FieldsJSON(d.TimeFields)},
                              {"dimension_fields", FieldsJSON(d.DimensionFields)},
                              {"relationships", std::move(rels)}});
    }
  }
  Json out = Json::object();
  out["yaml"] = view.YAML;
  out["metrics"] = std::move(metrics);
  out["dataset_available"] = view.DatasetAvailable;
  out["datasets"] = std::move(datasets);
  if (!view.Note.empty()) out["note"] = view.Note;
  if (!view.OverlayError.empty()) out["overlay_error"] = view.OverlayError;
  // Also a presence test: false is written as false, and only nullopt leaves the key out.
  if (suggest_enabled) out["suggest_enabled"] = *suggest_enabled;
  return out.dump();
}

}  // namespace ot::osi
