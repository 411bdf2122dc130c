#include <string>

#include "base/printfmt/printfmt.h"
#include "data/models/errors.h"
#include "platform/auth/credential.h"
#include "runtime/local/store/operator_lab.h"
#include "runtime/local/store/store.h"
#include "runtime/local/store/token.h"

namespace ot::localstore {

Result<auth::Principal> Operator(const Context& ctx, registry::Registry& reg) {
  OT_ASSIGN_OR_RETURN(std::string token, ReadAdminToken(reg.Root()));
  // An emptied file is no credential at all: the caller is the anonymous principal.
  registry::Authentication who = reg.AuthenticateCaller(ctx, auth::BearerCredential(token), std::nullopt);
  if (who.Err) return Fail(*who.Err);
  return who.Principal;
}

Result<OperatorLab> FindOperatorLab(const Context& ctx, registry::Registry& reg) {
  OT_ASSIGN_OR_RETURN(auth::Principal op, Operator(ctx, reg));
  OT_ASSIGN_OR_RETURN(lab::Lab record, reg.LabBySlug(ctx, *models::ParseSlug(kLabSlug)));
  OT_ASSIGN_OR_RETURN(models::Actor actor,
                      reg.CreateActor(ctx, models::ByToken{op}, access::LabTarget{.LabID = record.ID()}));
  OT_ASSIGN_OR_RETURN(registry::LabObjects live, reg.NewLabObjects(ctx, actor));
  if (!live.Lab) return Fail(Error::From(models::ErrNotFound));
  return OperatorLab{.Lab = live.Lab, .Actor = actor};
}

Result<ProviderKeys> ReadProviderKeys(const Context& ctx, registry::Registry& reg) {
  OT_ASSIGN_OR_RETURN(OperatorLab found, FindOperatorLab(ctx, reg));
  OT_ASSIGN_OR_RETURN(lab::LabProviderKeys held, found.Lab->ProviderKeys(found.Actor));
  ProviderKeys keys;
  for (const secrets::CredentialKind& kind : secrets::ModelProviderCredentials) {
    ProviderKey key;
    if (auto it = held.Keys.find(kind); it != held.Keys.end()) {
      key.Hint = it->second.Hint;
      key.Environment = it->second.Environment;
    }
    keys.Keys[kind.String()] = key;
  }
  keys.Preferred = held.Preferred.String();
  return keys;
}

Status ChangeProviderKeys(const Context& ctx, registry::Registry& reg, const secrets::ProviderKeysChange& change) {
  OT_ASSIGN_OR_RETURN(OperatorLab found, FindOperatorLab(ctx, reg));
  OT_ASSIGN_OR_RETURN(lab::LabProviderKeys changed, found.Lab->ChangeProviderKeys(found.Actor, change));
  (void)changed;
  return {};
}

}  // namespace ot::localstore
