/*
 * Checks the asset readers, the schema primer and the fenced-block extraction, both against small
 * values made here and against the assets embedded in the program. Paths that abort are run as
 * death tests, which execute the statement in a child process and match its stderr, so the test
 * program itself goes on.
 */
#include "agentics/graphs/assets.h"

#include <array>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/text/trim.h"
#include "core/engine/schema/schema.h"

namespace ot::graphs {
namespace {

TEST(ExtractYAMLTest, TakesTheFirstFencedBodyOrTheTrimmedText) {
  struct Case {
    const char* what;
    std::string text;
    std::string want;
  } cases[] = {
      {"yaml fence", "Here it is:\n```yaml\nname: Shop\nmachines: []\n```\nDone.", "name: Shop\nmachines: []"},
      {"no fence", "  \n name: Shop\n\t", "name: Shop"},
      {"no closing fence", "```yaml\nname: Shop\nturns: 3\n", "name: Shop\nturns: 3"},
      {"no line feed after the fence", "```yaml name: Shop```", "yaml name: Shop"},
      {"first of two blocks", "```\na: 1\n```\n```yaml\nb: 2\n```", "a: 1"},
      {"empty", " \n ", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ExtractYAML(c.text), c.want);
  }
}

TEST(SchemaPrimerTest, JoinsRulesPreambleAndFencedSchema) {
  auto value = [](const char* name, const char* text) {
    return std::pair{std::string(name), prompts::Embedded({.Name = name, .Fallback = text})};
  };
  const prompts::Set full = {value("ot-authoring-rules", "RULES"), value("ot-schema-preamble", "PREAMBLE")};
  EXPECT_EQ(SchemaPrimerWith(full, std::string(R"({"type":"object"})")),
            "RULES\n\nPREAMBLE\n\n```json\n{\"type\":\"object\"}\n```");
  // The set lacks the authoring rules, whose text is then empty, so the primer opens with the bare
  // separator. This call also uses the real scenario schema instead of a given one.
  const std::string lacking = SchemaPrimer({value("ot-schema-preamble", "PREAMBLE")});
  EXPECT_THAT(lacking, ::testing::StartsWith("\n\nPREAMBLE\n\n```json\n{\n  \"$schema\": "));
  EXPECT_THAT(lacking, ::testing::EndsWith("\n}\n```"));
  EXPECT_THAT(lacking, ::testing::HasSubstr(*schema::ConfigJSONSchemaBytes()));
  // Passing a failed Result reaches the abort without needing a schema that really cannot be
  // derived.
  EXPECT_DEATH((void)SchemaPrimerWith(full, Fail(Error::New("cycle detected for type authoring.RawState"))),
               "graphs: deriving the scenario schema: cycle detected for type authoring.RawState");
}

// Walks the real table, so a newly embedded file is checked without being listed here.
TEST(AssetFilesTest, SharedTextsAreEmbeddedAndEveryAssetIsWellFormed) {
  for (const char* name : {"ot-authoring-rules", "ot-schema-preamble", "ot-generate-output"}) {
    EXPECT_FALSE(text::TrimUnicodeSpace(SystemPrompt(name)).empty()) << name;
  }
  for (const embedfs::File& file : AssetFiles().Files("prompts")) {
    EXPECT_THAT(std::string(file.Path), ::testing::MatchesRegex("prompts/ot-[a-z-]+\\.md")) << file.Path;
  }
  for (const embedfs::File& file : AssetFiles().Files("schemas")) {
    // Drops the 8 bytes of "schemas/" and the 5 of ".json": "schemas/questions.json" has 22, which
    // leaves the 9 of "questions". The next check rebuilds the path, so a file with another
    // extension fails.
    std::string name(file.Path.substr(8, file.Path.size() - 8 - 5));
    EXPECT_EQ(file.Path, "schemas/" + name + ".json");
    EXPECT_FALSE(SchemaAsset(name).empty());
  }
  for (const embedfs::DirEntry& top : AssetFiles().ReadDir("")) {
    EXPECT_THAT(top.Name, ::testing::AnyOf("prompts", "schemas"));
  }
}

// The first file can be read; the second stops after a colon, so it is found but fails to parse.
constexpr std::array<embedfs::File, 2> kBrokenFiles = {{
    {"prompts/ot-x.md", "text"},
    {"schemas/bad.json", "{\"type\": "},
}};
constexpr embedfs::Table kBroken(kBrokenFiles);

TEST(AssetFilesDeathTest, MissingOrBrokenAssetsStopTheProgram) {
  EXPECT_EQ(SystemPromptIn(kBroken, "ot-x"), "text");
  EXPECT_DEATH((void)SystemPromptIn(kBroken, "ot-missing"),
               "graphs: the embedded prompt for ot-missing is missing: open prompts/ot-missing.md");
  EXPECT_DEATH((void)SchemaAssetIn(kBroken, "absent"),
               "graphs: the embedded schema absent is missing: open schemas/absent.json");
  EXPECT_DEATH((void)SchemaAssetIn(kBroken, "bad"), "graphs: the embedded schema bad is not valid JSON: ");
  EXPECT_DEATH((void)SystemPrompt("ot-nowhere"), "graphs: the embedded prompt for ot-nowhere is missing");
}

}  // namespace
}  // namespace ot::graphs
