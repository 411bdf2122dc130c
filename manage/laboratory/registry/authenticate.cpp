// Authentication of callers and the administrator's token and session operations.
#include "base/printfmt/printfmt.h"
#include "manage/laboratory/registry/registry.h"
#include "platform/auth/resolver.h"

namespace ot::registry {

Authentication Registry::AuthenticateCaller(const Context& ctx, const auth::Credential& credential,
                                            const std::optional<auth::Visitor>& visitor) {
  auth::Resolved resolved = auth::Resolve(ctx, credential);
  Authentication out{.Principal = resolved.principal};
  if (out.Principal.Anonymous() && visitor) out.Principal = out.Principal.WithVisitor(*visitor);
  if (!resolved.status.ok()) {
    out.Err = resolved.status.error();
    return out;
  }
  if (out.Principal.Anonymous() || out.Principal.Admin()) return out;
  if (Status ensured = ensureRowPrincipal(ctx, out.Principal); !ensured.ok()) out.Err = ensured.error();
  return out;
}

Status Registry::ensureRowPrincipal(const Context& ctx, const auth::Principal& principal) const {
  OT_RETURN_IF_ERROR(lab_service_->EnsureUser(ctx, principal));
  OT_ASSIGN_OR_RETURN(models::ResolvedWorkbench personal,
                      workbenches_->ProvisionWorkbench(ctx, workbench::PersonalProvision{principal}));
  (void)personal;  // a zero lab id: the principal has no home lab, so nothing was provisioned
  return {};
}

Result<std::string> Registry::CreateToken(const Context& ctx, const models::Actor& actor, std::string_view user_id,
                                          std::string_view tier, std::string_view label) const {
  OT_RETURN_IF_ERROR(auth::RequireTier(actor.Principal(), auth::TierAdmin));
  if (!user_service_) {
    return Fail(printfmt::Errorf("create token: no user service configured, so user %q cannot be verified", user_id));
  }
  Result<users::UserView> user = user_service_->GetUser(ctx, actor.Principal(), user_id);
  if (!user) {
    // Whatever the lookup's cause, the user is not one a token can be made for.
    return Fail(printfmt::Errorf("create token: user %q: %w", user_id,
                              Error::Join({user.error(), Error::From(models::ErrNotFound)})));
  }
  return auth::CreateToken(ctx, auth::DefaultTokenStore().get(), user_id, user->Email, tier, label);
}

Result<std::vector<auth::TokenMeta>> Registry::ListTokens(const Context& ctx, const models::Actor& actor,
                                                          std::string_view user_id) const {
  OT_RETURN_IF_ERROR(auth::RequireTier(actor.Principal(), auth::TierAdmin));
  std::shared_ptr<auth::TokenStore> store = auth::DefaultTokenStore();
  if (!store) return Fail(Error::New("token store not configured"));
  return store->List(ctx, user_id);
}

Status Registry::RevokeToken(const Context& ctx, const models::Actor& actor, std::string_view token_id) const {
  OT_RETURN_IF_ERROR(auth::RequireTier(actor.Principal(), auth::TierAdmin));
  std::shared_ptr<auth::TokenStore> store = auth::DefaultTokenStore();
  if (!store) return Fail(Error::New("token store not configured"));
  return store->Revoke(ctx, token_id);
}

Result<std::string> Registry::MintSession(const Context& ctx, const auth::Credential& id_token) const {
  return auth::MintSession(ctx, id_token);
}

Status Registry::EndSession(const Context& ctx, const auth::Credential& cookie) const {
  return auth::EndSession(ctx, cookie);
}

}  // namespace ot::registry
