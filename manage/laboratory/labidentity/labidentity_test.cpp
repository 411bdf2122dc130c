// Cases name only the fields they are about.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include "manage/laboratory/labidentity/labidentity.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "base/testing/status_matchers.h"
#include "data/models/errors.h"

namespace ot::labidentity {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

// Flattens a result into one string, so a table can hold expected slugs and expected errors in the
// same column.
std::string Slug(const Result<models::Slug>& slug) {
  return slug.ok() ? slug->String() : "ERROR " + slug.error().message();
}

TEST(ScenarioSlug, NormalisesNames) {
  struct Case {
    std::string name;
    std::string want;
  };
  // Normalised this is 62 letters, "-" and "b", 64 characters. The cut to 63 leaves the hyphen
  // last, and it is then dropped, so 62 letters remain.
  const std::string long_name = std::string(62, 'a') + " b";  // the 63rd character is the hyphen
  const Case cases[] = {
      {"Coffee Shop", "coffee-shop"},
      {" A..B--C ", "a-b-c"},
      {"caf\u00e9 stra\u00dfe \u0436ar", "caf-stra-e-ar"},  // letters outside ASCII separate
      {"\u212Aelvin", "kelvin"},                            // the Kelvin sign folds to k
      {"\u0130stanbul", "istanbul"},                        // dotted capital I folds to i
      {std::string(70, 'x'), std::string(63, 'x')},
      {long_name, std::string(62, 'a')},
      {"v1.2", "v1-2"},
  };
  for (const Case& c : cases) EXPECT_EQ(Slug(ScenarioSlug(c.name)), c.want) << c.name;
}

TEST(ScenarioSlug, RefusesNamesWithoutSlugCharacters) {
  // The explicit length 2 keeps the leading NUL in the last name; as a plain literal it would be a
  // second empty string.
  for (std::string name : {std::string(), std::string("  "), std::string("...--"), std::string("\u00e9\u00e9"),
                           std::string("\0\x01", 2)}) {
    auto slug = ScenarioSlug(name);
    ASSERT_FALSE(slug.ok()) << name;
    EXPECT_THAT(slug.error().message(), StartsWith("scenario slug: name \"")) << name;
    EXPECT_THAT(slug.error().message(), HasSubstr("has no slug characters"));
  }
}

TEST(SuffixedScenarioSlug, CutsTo54AndAppendsEightHexDigits) {
  // Copies as many bytes as the caller asks for out of an array of four, so it suits only requests
  // of up to four bytes. SuffixedScenarioSlug asks for exactly four.
  const RandomSource fixed = [](std::span<uint8_t> out) {
    const uint8_t bytes[] = {0xde, 0xad, 0x00, 0x01};
    std::memcpy(out.data(), bytes, out.size());
    return Status{};
  };
  // The bytes 00 and 01 must print as two digits each, or the suffix would be shorter than eight.
  EXPECT_EQ(Slug(SuffixedScenarioSlug(models::Slug("a"), fixed)), "a-dead0001");
  // 63 letters are cut to 54, and with the hyphen and 8 digits the result is 63 long again.
  EXPECT_EQ(Slug(SuffixedScenarioSlug(models::Slug(std::string(63, 'b')), fixed)), std::string(54, 'b') + "-dead0001");
  // A cut that ends in a hyphen drops it.
  EXPECT_EQ(Slug(SuffixedScenarioSlug(models::Slug(std::string(53, 'c') + "-ddd"), fixed)),
            std::string(53, 'c') + "-dead0001");

  // These draws use the default source. The check asks only that the four are not all alike, so a
  // single chance repeat does not fail the test.
  std::set<std::string> drawn;
  for (int i = 0; i < 4; ++i) {
    auto slug = SuffixedScenarioSlug(models::Slug("x"));
    ASSERT_TRUE(slug.ok());
    EXPECT_THAT(slug->String(), MatchesRegex("x-[0-9a-f]{8}"));
    drawn.insert(slug->String());
  }
  EXPECT_GT(drawn.size(), 1u);

  // A source that fails must stop the slug from being made; its message is kept behind the prefix.
  auto failed = SuffixedScenarioSlug(models::Slug("x"), [](std::span<uint8_t>) { return Status(Error::New("dry")); });
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "scenario slug: random suffix: dry");
}

TEST(ParseLabSlug, RefusesReservedSlugsAfterParseSlug) {
  EXPECT_EQ(Slug(ParseLabSlug("admin")), "ERROR invalid lab slug \"admin\": reserved");
  EXPECT_EQ(Slug(ParseLabSlug("quickstart")), "ERROR invalid lab slug \"quickstart\": reserved");
  // The capital letter is refused by ParseSlug, before the reserved list is looked at, so the
  // message is the general one.
  EXPECT_THAT(Slug(ParseLabSlug("Admin")), StartsWith("ERROR invalid slug \"Admin\": must match"));
  // Reserved slugs match whole, not as prefixes.
  EXPECT_EQ(Slug(ParseLabSlug("admins")), "admins");
  EXPECT_THAT(Slug(ParseLabSlug(std::string("a\0b", 3))), StartsWith("ERROR invalid slug"));
}

TEST(ParseWorkbenchSlug, RefusesOnlyTheExactGuestKeyShape) {
  const std::string key = "abcdefgh-ijklmnop-qrstuvwx-yz234567";
  EXPECT_EQ(Slug(ParseWorkbenchSlug(key)), "ERROR invalid workbench slug \"" + key + "\": matches the guest-key route");
  // Each entry misses the shape by one thing: a digit 8, a digit 1, a group too few, a ninth
  // character in the last group, and dots in place of hyphens. All are ordinary slugs and come
  // back unchanged.
  for (std::string ordinary :
       {"abcdefgh-ijklmnop-qrstuvwx-yz234568", "abcdefgh-ijklmnop-qrstuvw1-yz234567", "abcdefgh-ijklmnop-qrstuvwx",
        "abcdefgh-ijklmnop-qrstuvwx-yz2345671", "abcdefgh.ijklmnop.qrstuvwx.yz234567"}) {
    EXPECT_EQ(Slug(ParseWorkbenchSlug(ordinary)), ordinary);
  }
}

TEST(PersonalWorkbenchSlug, NamesTheUsersWorkbench) {
  // Computed independently: the first 8 characters of base32(SHA-256("uid-42")), lower case.
  const std::string suffix = "rti6jjjo";
  // The expected suffix is confirmed on its own first, so a failure in the table below points at
  // the slug rules and not at the hash.
  ASSERT_EQ(StableSuffix("uid-42"), suffix);
  ASSERT_EQ(StableSuffix("uid-43"), "xkutgjky");
  // Builds a Collides callback that reports exactly one slug as taken. It holds its own copy of
  // the string, since the cases outlive the call.
  auto taken = [](std::string slug) { return [slug](const models::Slug& s) { return s.String() == slug; }; };
  struct Case {
    std::string what;
    PersonalWorkbenchInput input;
    std::string want;
  };
  // Kept in a named variable because the input's Email is only a view; a temporary string would be
  // gone before the loop reads it.
  const std::string long_email = std::string(70, 'j') + "@a.org";
  // Rows without a callback leave Collides empty. The first row's domains differ in case and outer
  // spaces and still count as equal. "suffix taken too" uses a foreign lab to go straight to the
  // suffixed slug, which is the one reported as taken. "empty uid first" has no "@" either, so it
  // also fixes the order of the two checks.
  const Case cases[] = {
      {"own domain", {"Jane.Doe+x@acme.org", " ACME.org ", "acme.org ", "uid-42"}, "jane-doe-x"},
      {"own domain, taken",
       {"Jane.Doe+x@acme.org", "acme.org", "acme.org", "uid-42", taken("jane-doe-x")},
       "jane-doe-x-" + suffix},
      {"foreign lab", {"Jane.Doe+x@acme.org", "acme.org", "other.org", "uid-42"}, "jane-doe-x-" + suffix},
      {"dev", {"dev@acme.org", "acme.org", "acme.org", "uid-42"}, "dev-" + suffix},
      {"published", {"Published@acme.org", "acme.org", "acme.org", "uid-42"}, "published-" + suffix},
      {"no slug characters", {"+++@acme.org", "acme.org", "acme.org", "uid-42"}, "user"},
      {"no slug characters, foreign", {"@acme.org", "acme.org", "x.org", "uid-42"}, "user-" + suffix},
      {"long local part", {long_email, "a.org", "b.org", "uid-42"}, std::string(54, 'j') + "-" + suffix},
      {"guest-key shape",
       {"abcdefgh-ijklmnop-qrstuvwx-yz234567@a.org", "a.org", "a.org", "uid-42"},
       "ERROR invalid workbench slug \"abcdefgh-ijklmnop-qrstuvwx-yz234567\": matches the guest-key route"},
      {"suffix taken too",
       {"jane@a.org", "a.org", "b.org", "uid-42", taken("jane-" + suffix)},
       "ERROR personal workbench slug \"jane-" + suffix + "\" conflicts after stable suffix"},
      {"no @", {"jane", "a.org", "a.org", "uid-42"}, "ERROR personal workbench slug: email \"jane\" has no domain"},
      {"empty uid first", {"jane", "a.org", "a.org", ""}, "ERROR personal workbench slug: empty user UID"},
  };
  for (const Case& c : cases) EXPECT_EQ(Slug(PersonalWorkbenchSlug(c.input)), c.want) << c.what;
}

}  // namespace
}  // namespace ot::labidentity
