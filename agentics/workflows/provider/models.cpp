#include "agentics/workflows/provider/models.h"

#include <mutex>
#include <shared_mutex>

#include "agentics/workflows/provider/stream.h"
#include "base/fingerprint/fingerprint.h"
#include "base/printfmt/printfmt.h"

namespace ot::provider {

std::array<uint8_t, 32> ClientKey(const Selector& selector) {
  std::string text;
  for (std::string_view part : {std::string_view(selector.Key.Vendor().Name), std::string_view(selector.Key.Reveal()),
                                std::string_view(selector.Model)}) {
    text += std::to_string(part.size()) + ":" + std::string(part) + ";";
  }
  return fingerprint::Sha256(text);
}

void Models::RegisterVendor(const Vendor& vendor, Builder builder) {
  std::unique_lock lock(mu_);
  vendors_[vendor] = std::move(builder);
  cache_.clear();
}

bool Models::Registered(const Vendor& vendor) const {
  std::shared_lock lock(mu_);
  return vendors_.contains(vendor);
}

void Models::Forget() {
  std::unique_lock lock(mu_);
  cache_.clear();
}

ot::Result<std::shared_ptr<Model>> Models::Resolve(const Selector& selector) {
  {
    std::shared_lock lock(mu_);
    if (auto found = Lookup(selector, false)) return *found;
  }
  std::unique_lock lock(mu_);
  return *Lookup(selector, true);
}

std::optional<ot::Result<std::shared_ptr<Model>>> Models::Lookup(const Selector& selector, bool build) {
  const Vendor& vendor = selector.Key.Vendor();
  auto builder = vendors_.find(vendor);
  if (builder == vendors_.end()) return Fail(printfmt::Errorf("provider: vendor %q is not registered", vendor.Name));
  if (selector.Model.empty()) return Fail(printfmt::Errorf("provider: no model named for vendor %q", vendor.Name));
  const std::array<uint8_t, 32> key = ClientKey(selector);
  if (auto hit = cache_.find(key); hit != cache_.end()) return hit->second;
  if (!build) return std::nullopt;

  ot::Result<std::shared_ptr<Model>> made = Fail(Error::New("provider: builder gave no client"));
  try {
    made = builder->second(selector.Key, selector.Model);
  } catch (...) {
    return Fail(printfmt::Errorf("provider: building the %s client for model %s: %s", vendor.Name, selector.Model,
                                 stream_internal::Describe(std::current_exception())));
  }
  if (!made.ok()) return made;
  if (!*made) return Fail(printfmt::Errorf("BUG: the %s builder gave no client", vendor.Name));
  if (log_) log_->Info("workflow provider: created model", {{"vendor", vendor.Name}, {"model", selector.Model}});
  cache_.emplace(key, *made);
  return made;
}

KeyValidator NewKeyValidator(std::map<Vendor, KeyCheck> checks) {
  return [checks = std::move(checks)](const Context& ctx, const Selector& selector) -> Status {
    const Vendor& vendor = selector.Key.Vendor();
    auto check = checks.find(vendor);
    if (check == checks.end() || !check->second) {
      return printfmt::Errorf("provider: vendor %q has no key check", vendor.Name);
    }
    Context::Cancellable bounded = Context::WithTimeout(ctx, kKeyCheckDeadline);
    Status checked;
    try {
      checked = check->second(bounded.ctx, selector.Key, selector.Model);
    } catch (...) {
      checked = Error::New(stream_internal::Describe(std::current_exception()));
    }
    bounded.cancel(std::nullopt);
    if (checked.ok() || Is(checked.error(), ErrInvalidKey)) return checked;
    return printfmt::Errorf("provider: checking the %s key: %w", vendor.Name, checked.error());
  };
}

}  // namespace ot::provider
