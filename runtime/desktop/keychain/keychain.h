// The desktop's durable secret store: the system keychain, which on Linux is the Secret
// Service over the session bus, reached through libsecret.
//
//   OT_ASSIGN_OR_RETURN(auto chain, keychain::New(env("OT_DESKTOP_KEYCHAIN_SERVICE")));
//   OT_ASSIGN_OR_RETURN(auto store, secrets::NewMemoryStore(secrets::LoadOnNeed{chain}));
//
// Each secret is one item with the attributes "service" (the keychain's service name) and
// "account" (the owner's path), labelled with the account path, whose secret is the key's bytes
// exactly (blanks and line feeds included). Where no Secret Service answers, every call fails
// with an error that says so; nothing is ever written to a plain file instead.
//
// Every call checks the owner first, then runs under the caller's context and at most
// kCallTimeout, so a locked collection or a hung bus cannot block the caller for ever. Key texts
// never appear in errors. Thread-safe: libsecret's calls may run from any thread.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "base/context/context.h"
#include "base/errors/status.h"
#include "platform/auth/secrets/owner.h"

namespace ot::keychain {

inline constexpr std::chrono::seconds kCallTimeout{10};

class Keychain final : public secrets::Store {
 public:
  // Nothing stored gives the empty key.
  Result<secrets::APIKey> Get(const Context& ctx, const secrets::Owner& owner) override;
  // An empty key deletes; setting again replaces the one item.
  Status Set(const Context& ctx, const secrets::Owner& owner, const secrets::APIKey& key) override;
  // Deleting what is not there succeeds.
  Status Delete(const Context& ctx, const secrets::Owner& owner) override;

  const std::string& Service() const { return service_; }

 private:
  friend Result<std::shared_ptr<Keychain>> New(std::string_view service);
  explicit Keychain(std::string service) : service_(std::move(service)) {}
  std::string service_;
};

// "keychain: no service" for an empty service name.
Result<std::shared_ptr<Keychain>> New(std::string_view service);

}  // namespace ot::keychain
