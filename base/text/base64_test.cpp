/*
 * Runs pairs of bytes and text through both directions, then checks that decoding refuses a list
 * of malformed texts.
 */
#include "base/text/base64.h"

#include <gtest/gtest.h>

namespace ot::text {
namespace {

TEST(Base64, RoundTripsAndRefusesMalformedText) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  // One, two and three bytes give two, one and no padding characters.
  const std::vector<Case> cases = {
      {"", ""},        {"f", "Zg=="},          {"fo", "Zm8="},
      {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}, {std::string("\0\xff\xfe", 3), "AP/+"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Base64Encode(c.bytes), c.text);
    EXPECT_EQ(Base64Decode(c.text), c.bytes) << c.text;
  }
  // "Zh==" is refused for a set bit under its padding.
  for (const char* bad : {"Zg=", "Zg", "Z===", "Zm=v", "Zg==Zg==", "Zh==", "Zm9*", "Zm9v\n"}) {
    EXPECT_EQ(Base64Decode(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace ot::text
