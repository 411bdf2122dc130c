/*
 * Opens the lab from the application's records and finds the principal that operates it. OpenLab
 * passes the database's stores, the root folder, the examples and a keychain-backed secret store
 * to one boot call, then returns the lab with its admin token. Any step that fails ends the
 * opening with its error.
 */
#include "runtime/desktop/local_lab.h"

#include <memory>
#include <string>
#include <utility>

#include "base/printfmt/printfmt.h"
#include "core/ostrel/ostrel.h"
#include "data/pg/pg.h"
#include "manage/laboratory/registry/registry.h"
#include "runtime/desktop/keychain/keychain.h"
#include "runtime/local/application/registry_lab.h"
#include "runtime/local/store/store.h"
#include "runtime/local/store/token.h"

namespace ot::desktop {

Result<application::OpenedLab> LocalLabBoot::OpenLab(const Context& ctx, const application::Records& records) {
  if (records.Database == nullptr) return Fail("opening the lab: no application database");
  // The keychain is only named here; the secret store reaches it when a key is first needed.
  OT_ASSIGN_OR_RETURN(std::shared_ptr<keychain::Keychain> chain, keychain::New(keychain_service_));
  const stores::Set& set = records.Database->Stores();
  OT_ASSIGN_OR_RETURN(localstore::Opened opened,
                      localstore::OpenLab(ctx, set, records.Root,
                                          localstore::Examples{.Fingerprint = records.Examples.Fingerprint,
                                                               .Install = records.Examples.Install},
                                          ostrel::NativeDataset(), secrets::LoadOnNeed{chain}));
  OT_ASSIGN_OR_RETURN(std::string token, localstore::ReadAdminToken(records.Root));
  application::OpenedLab lab{.Lab = std::make_unique<application::RegistryLab>(opened.Registry, set),
                             .OperatorToken = std::move(token)};
  if (opened.Reinstall) {
    // This runs some time after OpenLab has returned, when ctx may have ended, so it uses a
    // background context. Reinstall stays unset when the store offers none.
    lab.Reinstall = [reinstall = std::move(opened.Reinstall)] { return reinstall(Context::Background()); };
  }
  return lab;
}

Result<auth::Principal> LocalLabBoot::Operator(const Context& ctx, application::Lab& lab) {
  std::shared_ptr<registry::Registry> reg = lab.Laboratory();
  // A lab without a registry has no operator to look up, so it is refused before the dereference
  // below.
  if (reg == nullptr) return Fail("the operator: not the local lab");
  return localstore::Operator(ctx, *reg);
}

}  // namespace ot::desktop
