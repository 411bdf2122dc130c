// SHA-256 digests and the system's short fingerprints.
//
//   fingerprint::Sha256Hex("abc");   // 64 lowercase hex digits
//   fingerprint::Fingerprint("");    // "e3b0c44298fc1c14": the first 8 bytes as 16 hex digits
//
// Pure functions over OpenSSL's libcrypto; thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace ot::fingerprint {

std::array<uint8_t, 32> Sha256(std::string_view data);

// All 32 bytes as 64 lowercase hex digits.
std::string Sha256Hex(std::string_view data);

// The first 8 bytes of the SHA-256 digest as 16 lowercase hex digits: how scenario texts,
// catalog files and topology files are fingerprinted.
std::string Fingerprint(std::string_view data);

// The fingerprint of several pieces of text taken in turn, as if they were one text, without
// holding them together: Fingerprinter f; f.Add("ab"); f.Add("c"); f.Fingerprint() equals
// Fingerprint("abc"). Not thread-safe; one per digest.
class Fingerprinter {
 public:
  Fingerprinter();
  ~Fingerprinter();
  Fingerprinter(const Fingerprinter&) = delete;
  Fingerprinter& operator=(const Fingerprinter&) = delete;

  void Add(std::string_view data);
  // The fingerprint of everything added so far; more may be added after.
  std::string Fingerprint() const;
  // The whole SHA-256 digest of everything added so far, as 64 lowercase hex digits.
  std::string Sha256Hex() const;

 private:
  std::array<uint8_t, 32> Digest() const;

  struct State;
  State* state_;
};

// Lowercase hex of arbitrary bytes.
std::string Hex(const uint8_t* bytes, size_t n);

}  // namespace ot::fingerprint
