// The JSON forms the scenario tools hand out for the laboratory's own values: issue lists, the
// scenario outline, documents, the editor context and metric checks, each written as its owner
// writes it. The document services' records a workflow sends in (a document configuration, a
// drafted document) take their field lists from features/docgen/json_fields.h.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/errors/error.h"
#include "base/jsonrecord/record.h"
#include "core/engine/issue/validation_issue.h"
#include "core/osi/metrics.h"
#include "features/docgen/config.h"
#include "features/docgen/docgen.h"
#include "features/docgen/json_fields.h"
#include "features/editor/editor.h"
#include "manage/laboratory/content/outline.h"

namespace ot::scenariotools {

// Validation issues as the shared issue record: message, path, position, stage, rule.
struct IssueList {
  issue::IssueList Items{};
  Result<std::string> MarshalJSON() const;
  Status UnmarshalJSON(std::string_view json);
};

// A scenario's outline; left out of a result when it holds nothing.
struct Outline {
  content::ScenarioModelUnsafe Value{};
  bool IsZero() const { return Value == content::ScenarioModelUnsafe{}; }
  Result<std::string> MarshalJSON() const;
  // Outlines are written only; reading one back fails.
  Status UnmarshalJSON(std::string_view json);
};

// A rendered document, as the documents index stores it.
struct Document {
  docgen::Document Value{};
  Result<std::string> MarshalJSON() const;
  // Documents are written only; reading one back fails.
  Status UnmarshalJSON(std::string_view json);
};

// The editor context of a selection.
struct EditorContext {
  editor::Context Value{};
  Result<std::string> MarshalJSON() const;
  // Contexts are written only; reading one back fails.
  Status UnmarshalJSON(std::string_view json);
};

// Metric checks keyed by their field names, the outcome as its number.
struct MetricChecks {
  std::vector<osi::MetricQueryCheck> Items{};
  Result<std::string> MarshalJSON() const;
  // Checks are written only; reading them back fails.
  Status UnmarshalJSON(std::string_view json);
};

}  // namespace ot::scenariotools
