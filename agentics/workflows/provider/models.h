// The registry of model clients: one client per vendor, key and model name, built on first
// use and shared by every later call.
//
//   provider::Models models(&log::Default());
//   models.RegisterVendor(provider::VendorOpenAI, [&http](const APIKey& key, std::string_view name) {...});
//   OT_ASSIGN_OR_RETURN(auto model, models.Resolve({.Key = *creds.Key(vendor), .Model = "m-fast"}));
//
// The cache is keyed by a SHA-256 digest of vendor, secret and model name, so no secret is
// kept in it. Look-ups take the read lock; building and resets take the write lock, and a
// builder runs under it: builders only create client objects, make no network call and must
// not block. A builder's failure (or exception) is returned and not remembered. Thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "agentics/workflows/provider/model.h"
#include "agentics/workflows/provider/vendor.h"
#include "base/context/context.h"
#include "base/errors/error.h"
#include "base/log/log.h"
#include "base/sync/rwmutex.h"

namespace ot::provider {

// Which model client is wanted.
struct Selector {
  APIKey Key{};
  std::string Model{};
};

using Builder = std::function<ot::Result<std::shared_ptr<Model>>(const APIKey& key, std::string_view model)>;

// The cache key: SHA-256 of "%d:%s;" written for the vendor name, the secret and the model name.
std::array<uint8_t, 32> ClientKey(const Selector& selector);

class Models {
 public:
  // With no logger the registry logs nowhere. The logger must outlive the registry.
  explicit Models(log::Logger* logger = nullptr) : log_(logger) {}

  // Records the vendor's builder (replacing one before) and empties the whole cache.
  void RegisterVendor(const Vendor& vendor, Builder builder);
  bool Registered(const Vendor& vendor) const;
  // Empties the cache; the next Resolve of each selector builds a new client.
  void Forget();
  // The cached client, or a new one. Fails with "provider: vendor %q is not registered",
  // "provider: no model named for vendor %q", or the builder's error.
  ot::Result<std::shared_ptr<Model>> Resolve(const Selector& selector);

 private:
  // A cached client, a failure, or (when not building and missing) nothing.
  std::optional<ot::Result<std::shared_ptr<Model>>> Lookup(const Selector& selector, bool build);

  log::Logger* log_;
  mutable sync::RWMutex mu_;
  std::map<Vendor, Builder> vendors_;
  std::map<std::array<uint8_t, 32>, std::shared_ptr<Model>> cache_;
};

// Asks the key's vendor whether it accepts the key: ok, an error that Is finds as
// ErrInvalidKey when the vendor refused it, or "provider: checking the %s key: %w" for any
// check that reached no verdict.
using KeyValidator = std::function<Status(const Context& ctx, const Selector& selector)>;

// One vendor's key check, run with a context that ends within the validator's deadline.
using KeyCheck = std::function<Status(const Context& ctx, const APIKey& key, std::string_view model)>;

// How long a key check may take.
inline constexpr std::chrono::seconds kKeyCheckDeadline{10};

// A validator over the vendors' checks; a vendor without one fails with
// "provider: vendor %q has no key check".
KeyValidator NewKeyValidator(std::map<Vendor, KeyCheck> checks);

}  // namespace ot::provider
