// Principals: who is asking. Every request, tool call, line operation and background task of
// the laboratory acts for exactly one principal: a user id, a tier, an e-mail address and,
// for an anonymous caller with a visitor cookie, an owner id derived from the visitor.
//
//   auth::Principal p = auth::NewPrincipal("u-17", auth::TierPro, " Ada@Example.ORG ");
//   p.Email();                                  // "ada@example.org"
//   p.WorkbenchID();                            // "ada": the personal workbench's name
//   OT_RETURN_IF_ERROR(auth::RequireTier(p, auth::TierFree));
//
// Principals are made only by credential resolution and the functions below, which keep the
// invariants: the user ids "", "published" and "visitor:…" never stand (they give the anonymous
// principal); the tier is anonymous only for "dev" (or a zero Principal); the owner is set only
// on anonymous principals, by WithVisitor. Plain values, read-only once made; thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "base/errors/error.h"
#include "platform/auth/tier.h"
#include "platform/auth/visitor.h"

namespace ot::auth {

// "authentication required": an anonymous caller asked for something that needs a tier.
inline constexpr Sentinel ErrAuthenticationRequired{"authentication required"};
// "insufficient tier": a signed-in caller's tier is below what was asked.
inline constexpr Sentinel ErrInsufficientTier{"insufficient tier"};

class Principal {
 public:
  // The zero principal: no user id, tier anonymous.
  Principal() = default;

  const std::string& UserID() const { return user_id_; }
  auth::Tier Tier() const { return tier_; }
  // Trimmed of surrounding white space and lowered; empty when none was given.
  const std::string& Email() const { return email_; }
  bool Anonymous() const { return tier_ == TierAnonymous; }
  bool Admin() const { return tier_ == TierAdmin; }
  // The visitor-derived owner when there is one, else the user id: who owns the principal's
  // workflow sessions.
  const std::string& OwnerID() const { return owner_.empty() ? user_id_ : owner_; }
  // Whether the identity platform vouched for the e-mail (API tokens and the operator count as
  // verified). An unverified address names the principal but grants no organisation's rights.
  bool EmailVerified() const { return email_verified_; }
  // The text after the e-mail's at sign, when the e-mail is verified, there is exactly one at
  // sign and text follows it; otherwise empty.
  std::string Domain() const;
  // RootDomain of Domain.
  std::string RootDomain() const;
  // The text before the e-mail's first at sign when there is one and that text is not empty;
  // otherwise the user id. Names the principal's personal workbench.
  std::string WorkbenchID() const;
  // A copy whose owner is the visitor's owner id when this principal is anonymous and the
  // visitor's id is not empty; otherwise an unchanged copy.
  Principal WithVisitor(const Visitor& visitor) const;

  friend bool operator==(const Principal&, const Principal&) = default;

 private:
  friend Principal NewPrincipal(std::string_view user_id, auth::Tier tier, std::string_view email, bool email_verified);
  friend Principal AnonymousPrincipal();
  friend Principal AdminPrincipal(std::string_view identity);

  std::string user_id_;
  auth::Tier tier_;
  std::string email_;
  std::string owner_;
  bool email_verified_ = true;
};

// The principal for a user id, tier and e-mail, with the invariants above: an empty user id,
// "published" or one beginning with "visitor:" gives the anonymous principal; the anonymous
// tier for any user id but "dev" becomes free; the e-mail is trimmed of Unicode white space
// and lowered by the Unicode simple case mapping. An unverified e-mail keeps its text but gives
// no Domain.
Principal NewPrincipal(std::string_view user_id, auth::Tier tier, std::string_view email, bool email_verified = true);

// User id "dev", tier anonymous, no e-mail, no owner.
Principal AnonymousPrincipal();

// The administrator for a configured admin identity: NewPrincipal(identity, admin, identity);
// with an empty identity, user id "dev" with tier admin.
Principal AdminPrincipal(std::string_view identity);

// The user ids no credential may claim: "dev" and "published".
bool IsReservedSubject(std::string_view user_id);

// No error when the principal's tier is one of the five and at least `min_tier`; otherwise
// ErrAuthenticationRequired for an anonymous principal and ErrInsufficientTier for any other
// (a tier outside 0 to 4 included, whatever its value).
Status RequireTier(const Principal& p, auth::Tier min_tier);

// The root domain of the organisation a domain belongs to: its registrable domain by the
// public suffix list (libpsl over the system's list, ICANN and private sections), so
// "a.b.acme.co.uk" gives "acme.co.uk" and an unlisted "corp.internal" its last two labels. A
// public suffix itself ("co.uk", "com"), a single label, an empty domain, or a list that cannot
// load gives empty. Every place that groups callers by organisation uses this one rule.
std::string RootDomain(std::string_view domain);

}  // namespace ot::auth
