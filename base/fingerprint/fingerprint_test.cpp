#include "base/fingerprint/fingerprint.h"

#include <gtest/gtest.h>

namespace ot::fingerprint {
namespace {

TEST(Fingerprint, KnownDigests) {
  EXPECT_EQ(Fingerprint(""), "e3b0c44298fc1c14");
  EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(Fingerprint("abc"), "ba7816bf8f01cfea");
  // Binary input with NUL bytes is hashed whole, not as a C string.
  EXPECT_NE(Fingerprint(std::string_view("a\0b", 3)), Fingerprint("a"));
  const uint8_t bytes[] = {0x00, 0x0f, 0xa0, 0xff};
  EXPECT_EQ(Hex(bytes, 4), "000fa0ff");
}

TEST(Fingerprinter, EqualsTheFingerprintOfThePiecesJoined) {
  Fingerprinter f;
  EXPECT_EQ(f.Fingerprint(), Fingerprint(""));
  f.Add("ab");
  f.Add(std::string_view("\0", 1));
  EXPECT_EQ(f.Fingerprint(), Fingerprint(std::string_view("ab\0", 3)));
  f.Add("c");
  EXPECT_EQ(f.Fingerprint(), Fingerprint(std::string_view("ab\0c", 4)));
  EXPECT_EQ(f.Sha256Hex(), Sha256Hex(std::string_view("ab\0c", 4)));
}

}  // namespace
}  // namespace ot::fingerprint
