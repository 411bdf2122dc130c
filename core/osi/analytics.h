// The analytics view of an experiment's semantic model: the model file's text, its datasets with
// time fields, dimension fields and join paths as SQL fragments, and its metrics with their
// display SQL, origin and, when the dataset can be read, their checks.
//
//   OT_ASSIGN_OR_RETURN(Analytics view, DeriveAnalytics(cfg, doc, overlay, query));  // query may be empty
//   std::string json = AnalyticsJSON(view);
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/errors/error.h"
#include "core/engine/model/config.h"
#include "core/engine/model/dataset_query.h"
#include "core/osi/document.h"
#include "core/osi/metrics.h"
#include "core/osi/overlay.h"

namespace ot::osi {

struct AnalyticsMetric {
  std::string Name{};
  std::string Description{};
  std::string SQL{};
  std::string Expression{};
  std::string Dataset{};
  std::string Source{};           // "model" or "ai"
  std::string Outcome{};          // empty when not tried
  std::optional<double> Value{};  // present for a tried metric that passed or warned
  std::string Warning{};
};

struct AnalyticsField {
  std::string Name{};
  std::string Expr{};
};

struct AnalyticsRelationship {
  std::string Name{};
  std::string To{};
  std::string FromExpr{};
  std::string ToExpr{};
};

struct AnalyticsDataset {
  std::string Name{};
  std::string From{};
  std::vector<AnalyticsField> TimeFields{};
  std::vector<AnalyticsField> DimensionFields{};
  std::vector<AnalyticsRelationship> Relationships{};
};

struct Analytics {
  std::string YAML{};
  std::vector<AnalyticsMetric> Metrics{};
  bool DatasetAvailable = false;
  std::optional<std::vector<AnalyticsDataset>> Datasets{};  // absent: the document holds no model
  std::string Note{};
  std::string OverlayError{};
};

// The record; `query` empty: the metrics are listed untried. Errors: "OSI analytics: %w".
Result<Analytics> DeriveAnalytics(const model::Config& cfg, const OSIDocument& doc,
                                  const std::optional<OSIOverlay>& overlay, const model::DatasetQuery& query);

// The dataset records of the first semantic model; absent without one.
std::optional<std::vector<AnalyticsDataset>> DeriveAnalyticsDatasets(const OSIDocument& doc, std::string_view catalog);

// The display record of one check.
AnalyticsMetric MetricFromCheck(const MetricQueryCheck& check);

// The record as JSON; with `suggest_enabled` set, the REST layer's response form that adds the key.
std::string AnalyticsJSON(const Analytics& view, std::optional<bool> suggest_enabled = std::nullopt);

}  // namespace ot::osi
