// The provider key operations: the lab's saved keys for the model vendors, kept in the
// keychain by the local lab's secret store, shown only as masked hints.
#include <string>
#include <tuple>
#include <utility>

#include "base/jsonrecord/parse.h"
#include "base/jsonrecord/record.h"
#include "platform/auth/secrets/memory_store.h"
#include "runtime/local/application/facade.h"
#include "runtime/local/application/operations.h"
#include "runtime/local/application/payload.h"
#include "runtime/local/store/store.h"

namespace ot::application {
namespace {

struct KeyInput {
  std::string Vendor{};
  std::string Key{};
};

}  // namespace
}  // namespace ot::application

template <>
struct ot::jsonrecord::Record<ot::application::KeyInput> {
  static constexpr std::string_view kName = "application.keyInput";
  static constexpr auto kFields = std::tuple{jsonrecord::Field("vendor", &ot::application::KeyInput::Vendor),
                                             jsonrecord::Field("key", &ot::application::KeyInput::Key)};
};

namespace ot::application {

Handled KeyOperation(const Scope& scope, std::string_view operation, std::string_view payload) {
  if (operation != "key.set" && operation != "key.state" && operation != "key.prefer") return std::nullopt;
  KeyInput input;
  if (Status decoded = DecodeCommandPayload(payload, input); !decoded.ok()) return Fail(decoded.error());
  OT_ASSIGN_OR_RETURN(std::shared_ptr<registry::Registry> reg, RegistryOf(scope));

  if (operation == "key.set" || operation == "key.prefer") {
    secrets::ProviderKeysChange change;
    if (operation == "key.set") {
      // The store trims the key and reads an empty one as "remove the saved key".
      change.Keys.emplace(secrets::CredentialKind(input.Vendor), secrets::APIKey(input.Key));
    } else {
      change.Preferred = secrets::CredentialKind(input.Vendor);
    }
    if (Status changed = localstore::ChangeProviderKeys(scope.ctx, *reg, change); !changed.ok()) {
      return Fail(changed.error());
    }
    return canonjson::Value();
  }
  Result<localstore::ProviderKeys> keys = localstore::ReadProviderKeys(scope.ctx, *reg);
  if (!keys.ok()) return Fail(keys.error());
  return jsonrecord::Parse(localstore::ToJSON(*keys));
}

}  // namespace ot::application
