#include "base/fingerprint/fingerprint.h"

#include <openssl/sha.h>

namespace ot::fingerprint {

std::array<uint8_t, 32> Sha256(std::string_view data) {
  std::array<uint8_t, 32> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest.data());
  return digest;
}

std::string Hex(const uint8_t* bytes, size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(n * 2, '0');
  for (size_t i = 0; i < n; ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0xF];
  }
  return out;
}

std::string Sha256Hex(std::string_view data) {
  const auto digest = Sha256(data);
  return Hex(digest.data(), digest.size());
}

std::string Fingerprint(std::string_view data) {
  const auto digest = Sha256(data);
  return Hex(digest.data(), 8);
}

}  // namespace ot::fingerprint
