/*
 * Decides who may read or change a lab, by admin rights, a shared root domain or the lab's public
 * flag.
 */
#include "base/errors/error.h"
#include "manage/laboratory/lab/internal.h"
#include "manage/laboratory/lab/lab.h"
#include "platform/auth/principal.h"

namespace ot::lab {

namespace {

// Folds ASCII letters only; other bytes must match exactly.
bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x += 'a' - 'A';
    if (y >= 'A' && y <= 'Z') y += 'a' - 'A';
    if (x != y) return false;
  }
  return true;
}

}  // namespace

bool SameRootDomain(const auth::Principal& principal, const models::Lab& record) {
  if (principal.Anonymous()) return false;
  std::string root = principal.RootDomain();
  // An empty root domain matches nothing, not even a lab whose own is empty.
  return !root.empty() && EqualFold(root, record.RootDomain);
}

Status RequireMember(const models::Lab& record, const models::Actor& a) {
  auth::Principal principal = a.Principal();
  if (principal.Admin() || SameRootDomain(principal, record)) return {};
  // A public lab can be read anyway, so the refusal says read-only; for a private one it does not
  // reveal that the lab exists.
  return Error::From(record.AllowPublicAccess ? ErrLabReadOnly : ErrLabNotFound);
}

Status RequireReader(const models::Lab& record, const models::Actor& a) {
  auth::Principal principal = a.Principal();
  if (principal.Admin() || SameRootDomain(principal, record) || record.AllowPublicAccess) return {};
  return Error::From(ErrLabNotFound);
}

Status RequireSignedIn(const models::Actor& a) { return auth::RequireTier(a.Principal(), auth::TierFree); }

}  // namespace ot::lab
