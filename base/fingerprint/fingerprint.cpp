#include "base/fingerprint/fingerprint.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <new>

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

struct Fingerprinter::State {
  EVP_MD_CTX* ctx = nullptr;
};

Fingerprinter::Fingerprinter() : state_(new State{EVP_MD_CTX_new()}) {
  if (state_->ctx == nullptr || EVP_DigestInit_ex(state_->ctx, EVP_sha256(), nullptr) != 1) {
    EVP_MD_CTX_free(state_->ctx);
    delete state_;
    throw std::bad_alloc();
  }
}

Fingerprinter::~Fingerprinter() {
  EVP_MD_CTX_free(state_->ctx);
  delete state_;
}

void Fingerprinter::Add(std::string_view data) {
  if (EVP_DigestUpdate(state_->ctx, data.data(), data.size()) != 1) throw std::bad_alloc();
}

std::string Fingerprinter::Fingerprint() const {
  const auto digest = Digest();
  return Hex(digest.data(), 8);
}

std::string Fingerprinter::Sha256Hex() const {
  const auto digest = Digest();
  return Hex(digest.data(), digest.size());
}

std::array<uint8_t, 32> Fingerprinter::Digest() const {
  // Finished on a copy, so that the running digest can take more.
  EVP_MD_CTX* copy = EVP_MD_CTX_new();
  std::array<uint8_t, 32> digest{};
  unsigned int size = 0;
  const bool done = copy != nullptr && EVP_MD_CTX_copy_ex(copy, state_->ctx) == 1 &&
                    EVP_DigestFinal_ex(copy, digest.data(), &size) == 1;
  EVP_MD_CTX_free(copy);
  if (!done) throw std::bad_alloc();
  return digest;
}

}  // namespace ot::fingerprint
