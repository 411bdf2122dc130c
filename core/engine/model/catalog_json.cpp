#include "core/engine/model/catalog_json.h"

#include "core/engine/model/fingerprints.h"

namespace ot::model {

Result<std::string> InlineCatalogFingerprint(std::span<const JSONValue::Object> entries) {
  InlineCatalogFingerprinter fingerprinter;
  for (const JSONValue::Object& entry : entries) OT_RETURN_IF_ERROR(fingerprinter.Add(entry));
  return std::move(fingerprinter).Finish();
}

Status InlineCatalogFingerprinter::Add(const JSONValue::Object& entry) {
  if (text_.size() > 1) text_.push_back(',');
  return gojson::AppendObject(entry, text_);
}

std::string InlineCatalogFingerprinter::Finish() && {
  text_.push_back(']');
  return CatalogFingerprint(text_);
}

}  // namespace ot::model
