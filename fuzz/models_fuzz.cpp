// Fuzz target for the laboratory values that arrive in requests: ids, slugs, visitor cookies
// and JSON bodies (a quickstart plan is also assembled). The first byte picks the reader, the rest is its input. Errors returned as
// values are expected; a crash, sanitizer report, or an accepted value that does not print
// back in its canonical form (and reach a fixed point when encoded again) is a bug.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/jsonrecord/record.h"
#include "core/engine/model/authoring/decode_config.h"
#include "data/models/dataset_schema.h"
#include "data/models/id.h"
#include "data/models/quickstart.h"
#include "data/models/slug.h"
#include "features/quickstart/quickstart.h"
#include "platform/auth/tier.h"
#include "platform/auth/visitor.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

template <class ID>
void FuzzID(ot::Result<ID> (*parse)(std::string_view), std::string_view text) {
  ot::Result<ID> id = parse(text);
  if (!id.ok()) return;
  const std::string canonical = id->String();
  Check(canonical.size() == 36 && !id->IsZero());
  for (char c : canonical) Check(c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
  ot::Result<ID> again = parse(canonical);
  Check(again.ok() && *again == *id);
  Check(id->Value().ok() && *id->Value() == canonical);
}

template <class ID>
void FuzzIDJSON(std::string_view json) {
  ID id;
  if (!id.UnmarshalJSON(json).ok()) return;
  ot::Result<std::string> text = id.MarshalJSON();
  Check(text.ok() && *text == "\"" + id.String() + "\"");
  ID again;
  Check(again.UnmarshalJSON(*text).ok() && again == id);
}

// Read, write, read and write again: the two writes must be the same text.
template <class T>
void FuzzRecord(std::string_view json) {
  T first;
  if (!ot::jsonrecord::Unmarshal(json, first).ok()) return;
  ot::Result<std::string> text = ot::jsonrecord::Marshal(first);
  Check(text.ok());
  T second;
  Check(ot::jsonrecord::Unmarshal(*text, second).ok());
  ot::Result<std::string> again = ot::jsonrecord::Marshal(second);
  Check(again.ok() && *again == *text);
}

// A plan that decodes always assembles, into a scenario document that decodes strictly, and the
// same plan gives the same bytes again.
void FuzzQuickstart(std::string_view json) {
  ot::models::QuickstartPlan plan;
  if (!ot::jsonrecord::Unmarshal(json, plan).ok()) return;
  ot::Result<ot::models::QuickstartPackage> package = ot::quickstart::AssembleConfig(plan);
  Check(package.ok());
  ot::yaml::Document doc;
  ot::authoring::RawConfig raw;
  Check(ot::authoring::DecodeConfig(package->ConfigYAML, doc, raw).ok());
  ot::Result<ot::models::QuickstartPackage> again = ot::quickstart::AssembleConfig(plan);
  Check(again.ok() && *ot::jsonrecord::Marshal(*again) == *ot::jsonrecord::Marshal(*package));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 12) {
    case 0:
      FuzzID(ot::models::ParseLabID, input);
      break;
    case 1:
      FuzzID(ot::models::ParseWorkbenchID, input);
      break;
    case 2:
      FuzzID(ot::models::ParseScenarioID, input);
      break;
    case 3:
      FuzzID(ot::models::ParseExperimentID, input);
      break;
    case 4:
      FuzzID(ot::models::ParseWorkflowSessionID, input);
      break;
    case 5: {
      ot::Result<ot::models::Slug> slug = ot::models::ParseSlug(input);
      if (slug.ok()) Check(slug->String() == input && slug->Value().ok());
      break;
    }
    case 6:
      FuzzIDJSON<ot::models::ScenarioID>(input);
      break;
    case 7:
      FuzzRecord<ot::models::QuickstartPlan>(input);
      FuzzQuickstart(input);
      break;
    case 8:
      FuzzRecord<ot::models::QuickstartPackage>(input);
      break;
    case 9: {
      std::optional<ot::auth::Visitor> visitor = ot::auth::ParseVisitor(input);
      if (visitor) Check(visitor->String() == input && visitor->OwnerID().size() == 40);
      break;
    }
    case 10: {
      ot::auth::Tier tier;
      if (tier.UnmarshalJSON(input).ok()) {
        ot::auth::Tier again(9);
        Check(again.UnmarshalJSON(*tier.MarshalJSON()).ok() && again == tier);
      }
      break;
    }
    case 11: {
      FuzzRecord<ot::models::DatasetRows>(input);
      ot::models::DatasetRows rows;
      if (ot::jsonrecord::Unmarshal(input, rows).ok()) {
        ot::Result<ot::models::DatasetSchema> schema = rows.Schema();
        if (schema.ok()) Check(ot::jsonrecord::Marshal(*schema).ok());
      }
      break;
    }
  }
  return 0;
}
