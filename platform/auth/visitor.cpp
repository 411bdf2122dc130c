/*
 * Makes visitor ids from OpenSSL's random source, accepts outside ones by their form alone, and
 * hashes an id into its owner name.
 */
#include "platform/auth/visitor.h"

#include <openssl/rand.h>

#include <array>
#include <cstdint>

#include "base/fingerprint/fingerprint.h"

namespace ot::auth {

std::string Visitor::OwnerID() const {
  // Hashes the text, not the bytes it spells, so ids differing only in letter case have different
  // owners.
  const std::array<uint8_t, 32> digest = fingerprint::Sha256(id_);
  return "visitor:" + fingerprint::Hex(digest.data(), 16);
}

Result<Visitor> NewVisitor() {
  std::array<uint8_t, visitorBytes> bytes{};
  // Failure can be 0 or -1, so only 1 passes.
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    return Fail("making a visitor id: the secure random source failed");
  }
  return Visitor(fingerprint::Hex(bytes.data(), bytes.size()));
}

std::optional<Visitor> ParseVisitor(std::string_view raw) {
  if (raw.size() != 2 * visitorBytes) return std::nullopt;
  for (const char c : raw) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return std::nullopt;
  }
  return Visitor(std::string(raw));
}

}  // namespace ot::auth
