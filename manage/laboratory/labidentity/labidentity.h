// The naming rules the lab hierarchy adds on top of models::Slug: reserved lab slugs, the
// guest-key shape refused for workbenches, scenario slugs derived from display names, and
// personal workbench slugs derived from a user's address.
//
//   OT_ASSIGN_OR_RETURN(models::Slug lab, labidentity::ParseLabSlug(raw));            // "admin" refused
//   OT_ASSIGN_OR_RETURN(models::Slug s, labidentity::ScenarioSlug("Coffee Shop"));    // coffee-shop
//   OT_ASSIGN_OR_RETURN(models::Slug wb, labidentity::PersonalWorkbenchSlug(
//       {.Email = "jane@acme.org", .UserRootDomain = "acme.org", .LabDomain = "acme.org", .UID = uid}));
//
// Pure functions over strings (the random suffix aside, which comes from the given source);
// thread-safe. Errors of models::ParseSlug pass through unchanged.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "base/errors/error.h"
#include "data/models/slug.h"

namespace ot::labidentity {

// The lab slugs that name the studio's own pages.
inline constexpr std::string_view kReservedLabSlugs[] = {"gallery", "settings", "admin", "agentics", "quickstart"};
// A personal workbench never takes a shared workbench's slug without a suffix.
inline constexpr std::string_view kSharedWorkbenchSlugs[] = {"dev", "published"};
// The base of a personal slug whose address has no slug characters.
inline constexpr std::string_view kDefaultPersonalBase = "user";

// Fills the span with secure random bytes or fails.
using RandomSource = std::function<Status(std::span<uint8_t>)>;
// The process's secure random source (OpenSSL).
Status SecureRandom(std::span<uint8_t> out);

// The slug a scenario's display name maps to; "scenario slug: name %q has no slug characters".
Result<models::Slug> ScenarioSlug(std::string_view name);
// `slug` cut to 54 bytes, "-" and 8 hexadecimal digits drawn from `random`.
Result<models::Slug> SuffixedScenarioSlug(const models::Slug& slug, const RandomSource& random = SecureRandom);

// ParseSlug, then "invalid lab slug %q: reserved".
Result<models::Slug> ParseLabSlug(std::string_view raw);
// ParseSlug, then "invalid workbench slug %q: matches the guest-key route".
Result<models::Slug> ParseWorkbenchSlug(std::string_view raw);
// Four groups of eight lowercase base32 characters joined by hyphens: a guest key.
bool IsGuestKeyShape(std::string_view text);

struct PersonalWorkbenchInput {
  std::string_view Email;
  std::string_view UserRootDomain;  // the registrable domain of the user's address
  std::string_view LabDomain;
  std::string_view UID;
  // Whether another workbench of the lab already has the slug; may be empty.
  std::function<bool(const models::Slug&)> Collides;
};

// The personal workbench slug: the normalised local part in the user's own domain when free,
// otherwise with a suffix derived from the user id alone (stable across calls).
Result<models::Slug> PersonalWorkbenchSlug(const PersonalWorkbenchInput& input);

// The stable 8-character suffix of a user id: unpadded lowercase base32 of SHA-256(uid).
std::string StableSuffix(std::string_view uid);

// The slug characters of a free text: lower-cased, ASCII letters and digits kept, every run of
// other characters a single "-" between them. May be empty; not cut to any length.
std::string normalizeLocalPart(std::string_view raw);
// The first `limit` bytes of `base` with trailing "." and "-" removed.
std::string truncateSlugBase(std::string_view base, size_t limit);

}  // namespace ot::labidentity
