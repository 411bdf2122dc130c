#include "platform/auth/principal.h"

#include <libpsl.h>
#include <unicode/uchar.h>

#include <array>

#include "base/text/utf8.h"

namespace ot::auth {
namespace {

constexpr std::string_view kAnonymousUserID = "dev";
constexpr std::array<std::string_view, 2> kReservedSubjects = {"dev", "published"};

bool IsSpace(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0; }

// The address trimmed of surrounding Unicode white space and lowered code point by code point
// with the simple case mapping of the Unicode character database; a byte that starts no
// valid UTF-8 sequence becomes U+FFFD.
std::string NormalizeEmail(std::string_view email) {
  size_t begin = 0;
  size_t end = email.size();
  while (begin < end) {
    size_t length = 0;
    if (!IsSpace(text::DecodeRuneAt(email, begin, length))) break;
    begin += length;
  }
  // Trailing white space: walk forward, remembering where the last non-space ended.
  size_t last_end = begin;
  for (size_t at = begin, length = 0; at < end; at += length) {
    if (!IsSpace(text::DecodeRuneAt(email, at, length))) last_end = at + length;
  }
  end = last_end;
  std::string out;
  out.reserve(end - begin);
  for (size_t at = begin, length = 0; at < end; at += length) {
    const char32_t c = text::DecodeRuneAt(email, at, length);
    text::AppendRune(static_cast<char32_t>(u_tolower(static_cast<UChar32>(c))), out);
  }
  return out;
}

}  // namespace

Principal NewPrincipal(std::string_view user_id, auth::Tier tier, std::string_view email, bool email_verified) {
  if (user_id.empty() || user_id == "published" || user_id.starts_with("visitor:")) return AnonymousPrincipal();
  Principal p;
  p.user_id_ = std::string(user_id);
  p.tier_ = (tier == TierAnonymous && user_id != kAnonymousUserID) ? TierFree : tier;
  p.email_ = NormalizeEmail(email);
  p.email_verified_ = email_verified;
  return p;
}

Principal AnonymousPrincipal() {
  Principal p;
  p.user_id_ = std::string(kAnonymousUserID);
  return p;
}

Principal AdminPrincipal(std::string_view identity) {
  if (identity.empty()) {
    Principal p;
    p.user_id_ = std::string(kAnonymousUserID);
    p.tier_ = TierAdmin;
    return p;
  }
  return NewPrincipal(identity, TierAdmin, identity);
}

bool IsReservedSubject(std::string_view user_id) {
  for (std::string_view reserved : kReservedSubjects) {
    if (user_id == reserved) return true;
  }
  return false;
}

std::string Principal::Domain() const {
  if (!email_verified_) return {};
  const size_t at = email_.find('@');
  if (at == std::string::npos) return {};
  const std::string_view after = std::string_view(email_).substr(at + 1);
  if (after.empty() || after.find('@') != std::string_view::npos) return {};
  return std::string(after);
}

std::string Principal::RootDomain() const { return auth::RootDomain(Domain()); }

std::string Principal::WorkbenchID() const {
  const size_t at = email_.find('@');
  if (at == std::string::npos || at == 0) return user_id_;
  return email_.substr(0, at);
}

Principal Principal::WithVisitor(const Visitor& visitor) const {
  Principal copy = *this;
  if (Anonymous() && !visitor.String().empty()) copy.owner_ = visitor.OwnerID();
  return copy;
}

Status RequireTier(const Principal& p, auth::Tier min_tier) {
  if (p.Tier().Known() && p.Tier() >= min_tier) return {};
  if (p.Anonymous()) return Error::From(ErrAuthenticationRequired);
  return Error::From(ErrInsufficientTier);
}

std::string RootDomain(std::string_view domain) {
  if (domain.empty() || domain.find('.') == std::string_view::npos) return {};
  // Loaded once from the system's list (both its ICANN and private sections); a list that
  // cannot load leaves every domain without a root, so no one is granted an organisation's rights.
  static psl_ctx_t* const list = psl_latest(nullptr);
  if (list == nullptr) return {};
  const std::string name(domain);
  const char* registrable = psl_registrable_domain(list, name.c_str());
  if (registrable == nullptr) return {};
  return std::string(registrable);
}

}  // namespace ot::auth
