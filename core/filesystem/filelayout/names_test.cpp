/*
 * Runs tables of names through the three name functions and compares whole results, error texts
 * included. The rows concentrate on the edges: characters whose lower case is ASCII, bytes that
 * are not UTF-8, control characters, and stems that are empty or blank.
 */
#include <string>

#include <gtest/gtest.h>

#include "core/filesystem/filelayout/names.h"

namespace ot::filelayout {
namespace {

using namespace std::string_literals;

TEST(SanitizeName, KeepsLowercaseAsciiNamesOnly) {
  const struct {
    std::string name;
    std::string want;
  } cases[] = {
      {"Café Menu 2", "caf_menu_2"},
      {"Hello-World_X", "hello-world_x"},
      {"\u212A", "k"},  // the Kelvin sign's lower case is the letter k
      {"\u0130stanbul", "istanbul"},
      {"a\tb.c/d", "abcd"},
      {"\xff Z", "_z"},
      {"", ""},
  };
  // In "\xff Z" the bad byte first becomes U+FFFD and is then dropped by the filter, the space
  // becomes "_" and Z becomes z, which leaves "_z".
  for (const auto& c : cases) EXPECT_EQ(SanitizeName(c.name), c.want) << c.name;
}

TEST(SafeTableName, LowersAndReplacesSpacesOnly) {
  EXPECT_EQ(SafeTableName("Café Menu"), "café_menu");
  EXPECT_EQ(SafeTableName("ÀÉ ΣΑ-Ж.x"), "àé_σα-ж.x");
  // The literal is split because a hex escape swallows each hex digit after it: "\xffA" would be
  // read as one oversized escape.
  EXPECT_EQ(SafeTableName("\xff"
                          "A"),
            "\uFFFD"
            "a");
  // Names differing only in case or spaces collide.
  EXPECT_EQ(SafeTableName("Order Line"), SafeTableName("order_line"));
}

TEST(ArtifactStem, StemsAndErrors) {
  const std::string kArtifact = ": expected a safe nonempty filename component";
  // Rows with a file name show that it wins over the scenario name, and that a bad file name is an
  // error, not a reason to fall back on the scenario.
  const struct {
    // A std::string, not a C string, so that the row with an embedded NUL keeps the text after it.
    std::string file;
    std::string scenario;
    std::string want;  // the stem, or the error's text
    bool ok;
  } cases[] = {
      {"Traffic Model.YAML", "ignored", "Traffic Model", true},
      {"clinic.yml", "", "clinic", true},
      {"v1.2.yaml", "", "v1.2", true},
      {"", "Clinic Flow", "Clinic Flow", true},
      {"model.json", "s", "scenario filename \"model.json\" must end in .yaml or .yml", false},
      {"model", "s", "scenario filename \"model\" must end in .yaml or .yml", false},
      {"a/b.yaml", "s", "invalid scenario filename \"a/b.yaml\"", false},
      {"..", "s", "invalid scenario filename \"..\"", false},
      {"a\\b.yaml", "s", "invalid scenario filename \"a\\\\b.yaml\"", false},
      {"a\0.yaml"s, "s", "invalid scenario filename \"a\\x00.yaml\"", false},
      {"", "a/b", "invalid scenario artifact name \"a/b\"" + kArtifact, false},
      {"", "", "invalid scenario artifact name \"\"" + kArtifact, false},
      {".yaml", "", "invalid scenario artifact name \"\"" + kArtifact, false},
      {"x..yaml", "", "invalid scenario artifact name \"x.\"" + kArtifact, false},
      {"", "model ", "invalid scenario artifact name \"model \"" + kArtifact, false},
      {"", " \u3000 ", "invalid scenario artifact name \" \\u3000 \"" + kArtifact, false},
      {"", "a\x01z", "invalid scenario artifact name \"a\\x01z\"" + kArtifact, false},
      {"", "a\u0085z", "invalid scenario artifact name \"a\\u0085z\"" + kArtifact, false},
      {"", "a\x7fz", "invalid scenario artifact name \"a\\x7fz\"" + kArtifact, false},
  };
  for (const auto& c : cases) {
    const Result<std::string> got = ArtifactStem(c.file, c.scenario);
    if (c.ok) {
      // ASSERT leaves the test at the first mismatch, since the value of a failed result must not
      // be read; later rows then do not run.
      ASSERT_TRUE(got) << c.file << ": " << got.error().message();
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got) << c.file << " / " << c.scenario;
      EXPECT_EQ(got.error().message(), c.want);
    }
  }
}

}  // namespace
}  // namespace ot::filelayout
