/*
 * Turns free text, addresses and user ids into slugs, and refuses slugs that the lab hierarchy
 * keeps for itself. Derived names share one path: normalizeLocalPart folds the text,
 * truncateSlugBase cuts it, an optional "-" and 8-character suffix is added, and models::ParseSlug
 * has the last word on the result. Scenario suffixes come from a random source, personal ones from
 * a hash of the user id, so only the latter repeat from call to call. No state is kept between
 * calls.
 */
#include "manage/laboratory/labidentity/labidentity.h"

#include <openssl/rand.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <array>

#include "base/fingerprint/fingerprint.h"
#include "base/printfmt/printfmt.h"
#include "base/text/utf8.h"

namespace ot::labidentity {
namespace {

constexpr std::string_view kBase32Alphabet = "abcdefghijklmnopqrstuvwxyz234567";
// 63 less the hyphen and the 8 suffix characters.
constexpr size_t kSuffixedBaseLimit = models::kMaxSlugLength - 9;

// Takes a whole code point, so a letter outside ASCII never passes. That makes the narrowing to
// char in normalizeLocalPart lossless.
bool SlugCharacter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
bool Base32Character(char c) { return (c >= 'a' && c <= 'z') || (c >= '2' && c <= '7'); }

bool Contains(std::span<const std::string_view> set, std::string_view text) {
  return std::find(set.begin(), set.end(), text) != set.end();
}

std::string_view TrimSpace(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  size_t begin = text.find_first_not_of(kSpace);
  if (begin == std::string_view::npos) return {};
  return text.substr(begin, text.find_last_not_of(kSpace) - begin + 1);
}

// Folds ASCII letters only; other bytes must be equal as they stand.
bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

Status SecureRandom(std::span<uint8_t> out) {
  // RAND_bytes takes an int length and returns 1 only on success, so any other result means the
  // span must not be used.
  if (RAND_bytes(out.data(), static_cast<int>(out.size())) != 1) {
    return Error::New("secure random source failed");
  }
  return {};
}

std::string normalizeLocalPart(std::string_view raw) {
  std::string_view text = TrimSpace(raw);
  std::string out;
  // A separator is remembered, not written, until the next slug character arrives. Hence a run
  // gives one hyphen and the ends give none: " A..B--C " becomes "a-b-c".
  bool separated = false;
  for (size_t at = 0; at < text.size();) {
    size_t length = 1;
    char32_t c = text::DecodeRuneAt(text, at, length);
    // Moves at least one byte on, so the loop ends even if the decoder reports a length of zero.
    at += std::max<size_t>(length, 1);
    // Per code point, as a lowercase mapping of the whole text would give: K (Kelvin) and the
    // dotted capital I fold to ASCII letters.
    c = static_cast<char32_t>(u_tolower(static_cast<UChar32>(c)));
    if (!SlugCharacter(c)) {
      separated = true;
      continue;
    }
    if (separated && !out.empty()) out.push_back('-');
    separated = false;
    out.push_back(static_cast<char>(c));
  }
  return out;
}

// The cut may land right after a separator, so trailing ones are dropped afterwards and the result
// can be shorter than the limit, or empty.
std::string truncateSlugBase(std::string_view base, size_t limit) {
  std::string_view cut = base.substr(0, std::min(limit, base.size()));
  while (!cut.empty() && (cut.back() == '.' || cut.back() == '-')) cut.remove_suffix(1);
  return std::string(cut);
}

Result<models::Slug> ScenarioSlug(std::string_view name) {
  std::string normalised = normalizeLocalPart(name);
  if (normalised.empty()) return Fail(printfmt::Errorf("scenario slug: name %q has no slug characters", name));
  return models::ParseSlug(truncateSlugBase(normalised, models::kMaxSlugLength));
}

Result<models::Slug> SuffixedScenarioSlug(const models::Slug& slug, const RandomSource& random) {
  // Four bytes print as 8 hexadecimal digits, so the longest result is 54 + 1 + 8 = 63 characters.
  std::array<uint8_t, 4> bytes{};
  if (Status drawn = random(bytes); !drawn.ok()) {
    return Fail(printfmt::Errorf("scenario slug: random suffix: %w", drawn.error()));
  }
  return models::ParseSlug(truncateSlugBase(slug.String(), kSuffixedBaseLimit) + "-" +
                           fingerprint::Hex(bytes.data(), bytes.size()));
}

Result<models::Slug> ParseLabSlug(std::string_view raw) {
  OT_ASSIGN_OR_RETURN(models::Slug slug, models::ParseSlug(raw));
  if (Contains(kReservedLabSlugs, slug.String())) return Fail(printfmt::Errorf("invalid lab slug %q: reserved", raw));
  return slug;
}

bool IsGuestKeyShape(std::string_view text) {
  constexpr size_t kGroups = 4;
  constexpr size_t kGroupLength = 8;
  // 4 * 8 characters and 3 hyphens make 35.
  if (text.size() != kGroups * kGroupLength + kGroups - 1) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    // Positions repeat every 9 characters, which puts the hyphens at 8, 17 and 26.
    bool hyphen_place = i % (kGroupLength + 1) == kGroupLength;
    if (hyphen_place ? text[i] != '-' : !Base32Character(text[i])) return false;
  }
  return true;
}

Result<models::Slug> ParseWorkbenchSlug(std::string_view raw) {
  OT_ASSIGN_OR_RETURN(models::Slug slug, models::ParseSlug(raw));
  if (IsGuestKeyShape(raw)) return Fail(printfmt::Errorf("invalid workbench slug %q: matches the guest-key route", raw));
  return slug;
}

std::string StableSuffix(std::string_view uid) {
  std::array<uint8_t, 32> digest = fingerprint::Sha256(uid);
  // Eight base32 characters are the first 40 bits of the digest.
  uint64_t bits = 0;
  // Five digest bytes are packed with the first one highest, giving 40 bits.
  for (size_t i = 0; i < 5; ++i) bits = bits << 8 | digest[i];
  std::string out(8, ' ');
  // Each character takes 5 bits from the top down: the shift is 35 for the first and 0 for the
  // last.
  for (size_t i = 0; i < 8; ++i) out[i] = kBase32Alphabet[(bits >> (35 - 5 * i)) & 31];
  return out;
}

Result<models::Slug> PersonalWorkbenchSlug(const PersonalWorkbenchInput& input) {
  if (input.UID.empty()) return Fail(Error::New("personal workbench slug: empty user UID"));
  size_t at = input.Email.find('@');
  if (at == std::string_view::npos) {
    return Fail(printfmt::Errorf("personal workbench slug: email %q has no domain", input.Email));
  }
  std::string base = normalizeLocalPart(input.Email.substr(0, at));
  if (base.empty()) base = kDefaultPersonalBase;
  // This parse runs even when a suffix will be needed, so a base in the guest-key shape is an
  // error here and does not fall through to the suffixed form.
  OT_ASSIGN_OR_RETURN(models::Slug plain, ParseWorkbenchSlug(truncateSlugBase(base, models::kMaxSlugLength)));
  bool own_domain = EqualFold(TrimSpace(input.LabDomain), TrimSpace(input.UserRootDomain));
  // The plain slug needs all three: the user's own domain, no shared workbench of that name, and
  // no collision. An empty Collides counts as no collision.
  if (own_domain && !Contains(kSharedWorkbenchSlugs, plain.String()) && !(input.Collides && input.Collides(plain))) {
    return plain;
  }
  // Cuts again from the full base, not from the plain slug, to leave room for the 9 suffix
  // characters.
  OT_ASSIGN_OR_RETURN(models::Slug suffixed,
                      ParseWorkbenchSlug(truncateSlugBase(base, kSuffixedBaseLimit) + "-" + StableSuffix(input.UID)));
  // The suffix depends on the user id alone, so another try would give the same slug; a collision
  // here is final.
  if (input.Collides && input.Collides(suffixed)) {
    return Fail(printfmt::Errorf("personal workbench slug %q conflicts after stable suffix", suffixed.String()));
  }
  return suffixed;
}

}  // namespace ot::labidentity
