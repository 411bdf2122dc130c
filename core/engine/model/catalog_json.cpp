#include "core/engine/model/catalog_json.h"

#include "core/engine/model/fingerprints.h"

namespace ot::model {

Result<std::string> InlineCatalogFingerprint(std::span<const JSONValue::Object> entries) {
  std::string out = "[";
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) out.push_back(',');
    OT_RETURN_IF_ERROR(gojson::AppendObject(entries[i], out));
  }
  out.push_back(']');
  return CatalogFingerprint(out);
}

}  // namespace ot::model
