// The compact JSON of inline catalog entries (base/canonjson), and the fingerprint taken of it.
//
//   JSONValue row = JSONValue::Object{{"sku", JSONValue{"A-1"}}, {"name", JSONValue{"<b>"}}};
//   InlineCatalogFingerprint({row});   // CatalogFingerprint of [{"name":"\u003cb\u003e","sku":"A-1"}]
//
// The JSON form is fixed because fingerprints are compared across runs (see base/canonjson/json.h).
#pragma once

#include <span>
#include <string>

#include "base/errors/error.h"
#include "base/fingerprint/fingerprint.h"
#include "base/canonjson/json.h"

namespace ot::model {

// A value of a catalog entry.
using JSONValue = canonjson::Value;

// The compact JSON text of `value` (canonjson::Encode).
inline Result<std::string> EncodeCompactJSON(const JSONValue& value) { return canonjson::Encode(value); }

// CatalogFingerprint of the entries encoded as one compact JSON array; fails as the encoder.
Result<std::string> InlineCatalogFingerprint(std::span<const JSONValue::Object> entries);

// The same fingerprint taken entry by entry, so that a caller converting entries one at a time
// never holds them all:
//
//   InlineCatalogFingerprinter f;
//   for (...) OT_RETURN_IF_ERROR(f.Add(entry));
//   std::string fingerprint = std::move(f).Finish();
class InlineCatalogFingerprinter {
 public:
  // Takes the entry's JSON into the digest; fails as the encoder.
  Status Add(const JSONValue::Object& entry);
  // The fingerprint of the entries added.
  std::string Finish() &&;

 private:
  fingerprint::Fingerprinter digest_;  // of the list's JSON text, "[" entry "," entry ... "]"
  std::string entry_;                  // one entry's text, reused
  bool first_ = true;
};

}  // namespace ot::model
