#include "agentics/workflows/provider/vendor.h"

#include "base/printfmt/printfmt.h"

namespace ot::provider {

ot::Result<Vendor> ParseVendor(std::string_view name) {
  for (const Vendor* vendor : {&VendorAnthropic, &VendorOpenAI, &VendorGemini}) {
    if (name == vendor->Name) return *vendor;
  }
  return Fail(printfmt::Errorf("provider: unknown vendor %q", name));
}

Error RejectedKey(const Vendor& vendor, int http_status) {
  return printfmt::Errorf("%w: %s answered %d", Error::From(ErrInvalidKey), vendor.Name, http_status);
}

Error StatusVerdict(const Vendor& vendor, int http_status, Error err) {
  if (http_status == 401 || http_status == 403) return RejectedKey(vendor, http_status);
  return err;
}

std::string APIKey::String() const {
  // The key store leaves an empty secret unmasked as the empty text; a vendor key always
  // shows the ellipsis, so a blank key cannot pass for a missing one in a log.
  std::string masked = secret_.String();
  if (masked.empty()) masked = "\u2026";
  return vendor_.Name + ":" + masked;
}

std::optional<APIKey> Credentials::Key(const Vendor& vendor) const {
  if (!keys_) return std::nullopt;
  auto it = keys_->find(vendor);
  if (it == keys_->end()) return std::nullopt;
  return it->second;
}

Credentials Credentials::Prefer(Vendor vendor) const {
  Credentials copy = *this;
  copy.preferred_ = std::move(vendor);
  return copy;
}

std::vector<Vendor> Credentials::Vendors() const {
  std::vector<Vendor> out;
  if (!keys_) return out;
  for (const auto& [vendor, key] : *keys_) out.push_back(vendor);  // the map is ordered by name
  return out;
}

std::string Credentials::LogValue() const {
  std::string out;
  if (!keys_) return out;
  for (const auto& [vendor, key] : *keys_) {
    if (!out.empty()) out += ' ';
    out += vendor.Name + "=" + key.String();
  }
  return out;
}

Credentials NewCredentials(const std::vector<APIKey>& keys) {
  auto table = std::make_shared<std::map<Vendor, APIKey>>();
  for (const APIKey& key : keys) (*table)[key.Vendor()] = key;
  Credentials out;
  out.keys_ = std::move(table);
  return out;
}

}  // namespace ot::provider
