// Model vendors, their keys and the keys of one run.
//
//   OT_ASSIGN_OR_RETURN(provider::Vendor vendor, provider::ParseVendor("openai"));
//   provider::APIKey key(vendor, "sk-0123456789abcd");
//   log.Info("using key", {{"key", key.LogValue()}});        // key=openai:…abcd
//   auto creds = provider::NewCredentials({key}).Prefer(vendor);
//
// A key is printed and logged only masked: the vendor, ":" and the secret as the key store
// masks it (an ellipsis and the last four bytes of a secret longer than eight bytes, the
// ellipsis alone otherwise). Reveal is for the code that hands the key to a vendor client or
// digests it. All values here are immutable and safe to share between threads.
#pragma once

#include <compare>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/error.h"
#include "platform/auth/secrets/secrets.h"

namespace ot::provider {

// A model vendor: exactly "anthropic", "openai" or "gemini".
struct Vendor {
  std::string Name{};
  const std::string& String() const { return Name; }
  bool empty() const { return Name.empty(); }
  friend bool operator==(const Vendor&, const Vendor&) = default;
  friend auto operator<=>(const Vendor&, const Vendor&) = default;
};

inline const Vendor VendorAnthropic{"anthropic"};
inline const Vendor VendorOpenAI{"openai"};
inline const Vendor VendorGemini{"gemini"};

// The vendor of that exact name (byte for byte); "provider: unknown vendor %q" otherwise.
ot::Result<Vendor> ParseVendor(std::string_view name);

// The one error that means the vendor refused a key, as opposed to a check that reached no
// verdict.
inline constexpr Sentinel ErrInvalidKey{"provider: the vendor rejected the API key"};

// "provider: the vendor rejected the API key: <vendor> answered <status>", which Is finds as
// ErrInvalidKey. Vendor key checks return it when the vendor answers that it refuses the key.
Error RejectedKey(const Vendor& vendor, int http_status);

// RejectedKey for 401 and 403, `err` unchanged for any other status.
Error StatusVerdict(const Vendor& vendor, int http_status, Error err);

// One vendor key.
class APIKey {
 public:
  APIKey() = default;
  APIKey(provider::Vendor vendor, std::string secret) : vendor_(std::move(vendor)), secret_(std::move(secret)) {}

  const provider::Vendor& Vendor() const { return vendor_; }
  const std::string& Reveal() const { return secret_.Reveal(); }
  // "openai:…abcd"; "openai:…" for a secret of eight bytes or fewer.
  std::string String() const;
  std::string LogValue() const { return String(); }

  friend bool operator==(const APIKey&, const APIKey&) = default;

 private:
  provider::Vendor vendor_;
  secrets::APIKey secret_;
};

// The keys one run may use, at most one per vendor, and the vendor its user prefers.
class Credentials {
 public:
  Credentials() = default;

  std::optional<APIKey> Key(const Vendor& vendor) const;
  // A copy preferring `vendor`; whether a key exists for it is not checked.
  Credentials Prefer(Vendor vendor) const;
  const Vendor& Preferred() const { return preferred_; }
  // The vendors holding a key, in ascending byte order.
  std::vector<Vendor> Vendors() const;
  // "anthropic=anthropic:…wxyz openai=openai:…": one masked key per vendor, in the order of
  // Vendors; the preferred vendor is not shown.
  std::string LogValue() const;

 private:
  friend Credentials NewCredentials(const std::vector<APIKey>& keys);
  std::shared_ptr<const std::map<Vendor, APIKey>> keys_;
  Vendor preferred_;
};

// One entry per vendor; of two keys of one vendor the later wins. No vendor is preferred.
Credentials NewCredentials(const std::vector<APIKey>& keys);

}  // namespace ot::provider
