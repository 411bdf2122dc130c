/*
 * Feeds a list of catalog entries to the digest piece by piece, so one entry's text is held at a
 * time. Entries a and b arrive as "[a", ",b" and "]".
 */
#include "core/engine/model/catalog_json.h"

#include "core/engine/model/fingerprints.h"

namespace ot::model {

Result<std::string> InlineCatalogFingerprint(std::span<const JSONValue::Object> entries) {
  InlineCatalogFingerprinter fingerprinter;
  for (const JSONValue::Object& entry : entries) OT_RETURN_IF_ERROR(fingerprinter.Add(entry));
  return std::move(fingerprinter).Finish();
}

Status InlineCatalogFingerprinter::Add(const JSONValue::Object& entry) {
  entry_.clear();
  entry_.push_back(first_ ? '[' : ',');
  first_ = false;
  OT_RETURN_IF_ERROR(canonjson::AppendObject(entry, entry_));
  digest_.Add(entry_);
  return {};
}

// The digest streamed equals CatalogFingerprint of the whole list's text.
std::string InlineCatalogFingerprinter::Finish() && {
  // With no entry added the opening bracket was never written, so both brackets go in here.
  digest_.Add(first_ ? "[]" : "]");
  return digest_.Fingerprint();
}

}  // namespace ot::model
