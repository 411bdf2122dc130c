#include "core/osi/metrics.h"

#include <algorithm>
#include <any>
#include <map>

#include <cmath>
#include <nlohmann/json.hpp>
#include <utility>

#include "base/context/context.h"
#include "base/printfmt/printfmt.h"
#include "base/text/trim.h"
#include "core/engine/model/outcome.h"
#include "core/osi/json_number.h"
#include "core/sqlname/sqlname.h"

namespace ot::osi {
namespace {

using Clock = std::chrono::steady_clock;

bool IsWordByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Whether `needle` occurs in `text` at its start or after a byte that is no word byte.
bool OccursAsWord(std::string_view text, std::string_view needle) {
  size_t from = 0;
  while (true) {
    const size_t at = text.find(needle, from);
    if (at == std::string_view::npos) return false;
    if (at == 0 || !IsWordByte(text[at - 1])) return true;
    from = at + 1;
  }
}

std::string BuildOSIMetricSQL(std::string_view expression, const std::vector<std::string>& tables) {
  if (tables.empty()) return printfmt::Sprintf("SELECT %s;", expression);
  std::string from;
  for (const std::string& t : tables) from += (from.empty() ? "" : ", ") + QualifiedTable("dataset", t);
  return printfmt::Sprintf("SELECT %s FROM %s;", expression, from);
}

std::vector<std::string> DatasetNames(const OSISemanticModel& model) {
  std::vector<std::string> names;
  for (const OSIDataset& d : model.Datasets) names.push_back(d.Name);
  return names;
}

// The first row of the probe as (is_null, number); NULL when the row is missing or misshapen.
std::optional<double> ClassifyOSIProbe(const model::DatasetRows& rows) {
  if (rows.Rows.empty() || rows.Rows[0].size() < 2) return std::nullopt;
  const auto* is_null = std::any_cast<bool>(&rows.Rows[0][0]);
  if (is_null == nullptr || *is_null) return std::nullopt;
  if (const auto* d = std::any_cast<double>(&rows.Rows[0][1])) return *d;
  if (const auto* i = std::any_cast<int64_t>(&rows.Rows[0][1])) return static_cast<double>(*i);
  return std::nullopt;
}

// Every state name, taxonomy value and text catalog attribute of the scenario.
std::set<std::string> ConfigValueSet(const model::Config& cfg) {
  std::set<std::string> known;
  for (const model::StateMachine& m : cfg.StateMachines)
    for (const model::State& s : m.States) known.insert(s.Name);
  for (const auto& [name, taxonomy] : cfg.Taxonomy) known.insert(taxonomy.Values.begin(), taxonomy.Values.end());
  if (cfg.Catalogs != nullptr) {
    for (const auto& [name, catalog] : *cfg.Catalogs)
      for (const model::CatalogEntry& entry : catalog.Entries)
        for (const model::CatalogValue& v : entry.Attrs)
          if (const auto* text = std::get_if<std::string>(&v.Value)) known.insert(*text);
  }
  return known;
}

}  // namespace

nlohmann::ordered_json JSONNumber(double value) {
  // Whole numbers print without a fraction ("2", not "2.0"), as the interface expects.
  if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 9.0e15) {
    return static_cast<int64_t>(value);
  }
  if (!std::isfinite(value)) return nullptr;
  return value;
}

std::string String(OSIMetricOutcome outcome) {
  switch (outcome) {
    case OSIMetricOutcome::kPass:
      return "pass";
    case OSIMetricOutcome::kWarn:
      return "warn";
    case OSIMetricOutcome::kFail:
      return "fail";
  }
  return printfmt::Sprintf("OSIMetricOutcome(%d)", static_cast<int>(outcome));
}

std::string ANSISQLExpression(const OSIMetric& metric) {
  for (const OSIDialectExpression& d : metric.Expression.Dialects)
    if (d.Dialect == kANSISQL && !text::TrimSpace(d.Expression).empty()) return d.Expression;
  return "";
}

std::vector<std::string> ReferencedTables(std::string_view expression, const std::vector<std::string>& datasets) {
  std::vector<std::string> read;
  for (const std::string& name : datasets) {
    if (OccursAsWord(expression, name + ".") || OccursAsWord(expression, "\"" + name + "\".")) read.push_back(name);
  }
  return read;
}

std::string QualifiedTable(std::string_view catalog, std::string_view table) {
  if (catalog.empty()) return sqlname::QuoteColumn(table);
  return sqlname::QuoteColumn(catalog) + "." + sqlname::QuoteColumn(table);
}

std::string FormatOSIMetricSQL(std::string_view expression, std::string_view name,
                               const std::vector<std::string>& tables, std::string_view catalog) {
  std::string sql = "SELECT\n  " + std::string(expression);
  if (!name.empty()) sql += " AS " + sqlname::QuoteColumn(name);
  if (!tables.empty()) {
    sql += "\nFROM\n";
    for (size_t i = 0; i < tables.size(); ++i) sql += (i > 0 ? ",\n  " : "  ") + QualifiedTable(catalog, tables[i]);
  }
  return sql;
}

std::vector<OSIMetricQuery> DeriveOSIMetricQueries(const OSIDocument& doc, std::string_view catalog) {
  std::vector<OSIMetricQuery> queries;
  for (const OSISemanticModel& model : doc.SemanticModel) {
    const std::vector<std::string> datasets = DatasetNames(model);
    for (const OSIMetric& m : model.Metrics) {
      const std::string expression = ANSISQLExpression(m);
      if (expression.empty()) continue;
      const std::vector<std::string> tables = ReferencedTables(expression, datasets);
      queries.push_back(OSIMetricQuery{.Name = m.Name,
                                       .Description = m.Description,
                                       .Expression = expression,
                                       .SQL = FormatOSIMetricSQL(expression, m.Name, tables, catalog),
                                       .Dataset = tables.size() == 1 ? tables[0] : std::string()});
    }
  }
  return queries;
}

Result<MetricProbe> RunMetricSQL(const model::DatasetQuery& query, std::string_view sql) {
  std::string_view body = text::TrimSpace(sql);
  if (body.ends_with(';')) body.remove_suffix(1);
  const std::string wrapped = printfmt::Sprintf(
      "SELECT v IS NULL AS is_null, coalesce(try_cast(v AS DOUBLE), 0) AS num FROM (%s) AS osi_probe(v);", body);
  Result<model::DatasetRows> rows = query(Context::Background(), 1, wrapped, {});
  if (!rows) {
    if (const auto* refused = ot::As<model::StatementError>(rows.error())) {
      return MetricProbe{.Outcome = OSIMetricFail, .Err = refused->Msg};
    }
    return Fail(printfmt::Errorf("duckdb execution failed: %w", rows.error()));
  }
  const std::optional<double> value = ClassifyOSIProbe(*rows);
  if (!value || *value == 0 || !std::isfinite(*value)) return MetricProbe{.Outcome = OSIMetricWarn, .Value = 0};
  return MetricProbe{.Outcome = OSIMetricPass, .Value = *value};
}

Result<std::vector<OSIMetricCheck>> ValidateMetrics(const OSIDocument& doc, const model::DatasetQuery& query,
                                                    const MetricBudget& budget) {
  if (Result<model::DatasetRows> opened = query(Context::Background(), 1, "SELECT 1;", {}); !opened) {
    return Fail(printfmt::Errorf("opening metric dataset: %w", opened.error()));
  }
  const Clock::time_point deadline = Clock::now() + budget.Total;
  size_t tried = 0;
  std::vector<OSIMetricCheck> checks;
  for (const OSISemanticModel& model : doc.SemanticModel) {
    const std::vector<std::string> datasets = DatasetNames(model);
    for (const OSIMetric& m : model.Metrics) {
      const std::string expression = ANSISQLExpression(m);
      if (expression.empty()) {
        checks.push_back(OSIMetricCheck{.Metric = m.Name,
                                        .Outcome = OSIMetricFail,
                                        .Err = printfmt::Sprintf("metric %q has no %s expression", m.Name, kANSISQL)});
        continue;
      }
      OSIMetricCheck check{.Metric = m.Name, .Tables = ReferencedTables(expression, datasets)};
      check.SQL = BuildOSIMetricSQL(expression, check.Tables);
      if (tried >= budget.MaxMetrics || Clock::now() >= deadline) {
        check.Tried = false;
        checks.push_back(std::move(check));
        continue;
      }
      ++tried;
      Result<MetricProbe> probe = RunMetricSQL(query, check.SQL);
      if (!probe) return Fail(printfmt::Errorf("validating metric %q: %w", m.Name, probe.error()));
      check.Outcome = probe->Outcome;
      check.Value = probe->Value;
      check.Err = probe->Err;
      checks.push_back(std::move(check));
    }
  }
  return checks;
}

std::vector<std::string> ExtractSQLStringLiterals(std::string_view sql) {
  std::vector<std::string> literals;
  size_t i = 0;
  while (i < sql.size()) {
    if (sql[i] == '"') {
      const size_t close = sql.find('"', i + 1);
      i = close == std::string_view::npos ? sql.size() : close + 1;
      continue;
    }
    if (sql[i] != '\'') {
      ++i;
      continue;
    }
    std::string literal;
    ++i;
    while (i < sql.size()) {
      if (sql[i] == '\'') {
        if (i + 1 < sql.size() && sql[i + 1] == '\'') {
          literal += '\'';
          i += 2;
          continue;
        }
        ++i;
        break;
      }
      literal += sql[i++];
    }
    literals.push_back(std::move(literal));
  }
  return literals;
}

void AnnotateOSILiteralWarnings(std::vector<OSIMetricCheck>& checks, const OSIDocument& doc, const model::Config& cfg) {
  if (checks.empty()) return;
  const std::set<std::string> known = ConfigValueSet(cfg);
  std::map<std::string, std::string> expressions;
  for (const OSISemanticModel& model : doc.SemanticModel)
    for (const OSIMetric& m : model.Metrics) expressions[m.Name] = ANSISQLExpression(m);
  for (OSIMetricCheck& check : checks) {
    if (check.Outcome == OSIMetricFail) continue;
    auto it = expressions.find(check.Metric);
    if (it == expressions.end() || it->second.empty()) continue;
    std::vector<std::string> unknown;
    for (const std::string& literal : ExtractSQLStringLiterals(it->second)) {
      if (known.contains(literal) || std::find(unknown.begin(), unknown.end(), literal) != unknown.end()) continue;
      unknown.push_back(literal);
    }
    if (unknown.empty()) continue;
    std::string listed;
    for (const std::string& u : unknown) listed += (listed.empty() ? "'" : ", '") + u + "'";
    check.Warning = printfmt::Sprintf(
        "literal %s not found among the config's state names, taxonomy values, or catalog labels", listed);
  }
}

Result<std::vector<MetricQueryCheck>> VetMetricQueries(const OSIDocument& doc, const model::Config& cfg,
                                                       const std::set<std::string>& ai_names,
                                                       const model::DatasetQuery& query, const MetricBudget& budget) {
  OT_ASSIGN_OR_RETURN(std::vector<OSIMetricCheck> checks, ValidateMetrics(doc, query, budget));
  AnnotateOSILiteralWarnings(checks, doc, cfg);
  // A metric without an ANSI_SQL expression has a check but no derived query: it is paired with
  // an empty query of its name, so that it still shows as a failed metric.
  const std::vector<OSIMetricQuery> derived = DeriveOSIMetricQueries(doc, "dataset");
  std::vector<OSIMetricQuery> queries;
  size_t next = 0;
  for (const OSISemanticModel& model : doc.SemanticModel) {
    for (const OSIMetric& m : model.Metrics) {
      if (ANSISQLExpression(m).empty()) {
        queries.push_back(OSIMetricQuery{.Name = m.Name, .Description = m.Description});
      } else if (next < derived.size()) {
        queries.push_back(derived[next++]);
      }
    }
  }
  if (queries.size() != checks.size()) {
    return Fail(printfmt::Sprintf("%d queries derived for %d checks", static_cast<int64_t>(queries.size()),
                               static_cast<int64_t>(checks.size())));
  }
  std::vector<MetricQueryCheck> out;
  for (size_t i = 0; i < checks.size(); ++i) {
    out.push_back(MetricQueryCheck{.Query = queries[i],
                                   .AIGenerated = ai_names.contains(queries[i].Name),
                                   .Executed = checks[i].Tried,
                                   .Outcome = checks[i].Outcome,
                                   .Value = checks[i].Value,
                                   .Err = checks[i].Err,
                                   .Warning = checks[i].Warning});
  }
  return out;
}

Result<std::vector<MetricQueryCheck>> ValidateSuggestedMetrics(const std::vector<SuggestedMetric>& suggestions,
                                                               const model::Config& cfg, const OSIDocument& doc,
                                                               const model::DatasetQuery& query) {
  if (doc.SemanticModel.empty()) {
    return Fail("validate suggested OSI metrics: the model holds no semantic model");
  }
  OSISemanticModel model = doc.SemanticModel.front();
  model.Metrics.clear();
  std::set<std::string> names;
  for (const SuggestedMetric& s : suggestions) {
    if (text::TrimSpace(s.Expression).empty()) continue;
    model.Metrics.push_back(
        OSIMetric{.Name = s.Name, .Expression = ANSIExpression(s.Expression), .Description = s.Description});
    names.insert(s.Name);
  }
  const OSIDocument trial{.Version = doc.Version, .SemanticModel = {std::move(model)}};
  OT_ASSIGN_OR_RETURN(std::vector<MetricQueryCheck> checks, VetMetricQueries(trial, cfg, names, query));
  for (MetricQueryCheck& c : checks) c.AIGenerated = true;
  return checks;
}

std::string MetricQueryChecksJSON(const std::vector<MetricQueryCheck>& checks) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const MetricQueryCheck& c : checks) {
    nlohmann::ordered_json q;
    q["Name"] = c.Query.Name;
    q["Description"] = c.Query.Description;
    q["Expression"] = c.Query.Expression;
    q["SQL"] = c.Query.SQL;
    q["Dataset"] = c.Query.Dataset;
    nlohmann::ordered_json entry;
    entry["Query"] = std::move(q);
    entry["AIGenerated"] = c.AIGenerated;
    entry["Executed"] = c.Executed;
    entry["Outcome"] = static_cast<int>(c.Outcome);
    entry["Value"] = JSONNumber(c.Value);
    entry["Err"] = c.Err;
    entry["Warning"] = c.Warning;
    list.push_back(std::move(entry));
  }
  return list.dump();
}

}  // namespace ot::osi
