/*
 * Checks the records, their word types, the scenario metadata encoding and the sentinel errors
 * against exact values and texts. The expected strings are written out in full, so a changed key,
 * word or message shows up as a failure here. Metadata travels to JSON and YAML and back, and a
 * copied record is changed to see that its source stays as it was. The matching table traces each
 * case by name and the word loops print the word, so a failure inside a loop still tells which
 * input caused it.
 */
#include "data/models/records.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/testing/status_matchers.h"
#include "data/models/errors.h"

namespace ot::models {
namespace {

using ::ot::testing::IsOk;
using ::ot::testing::StatusIs;

// The slug stands in only while Name is empty; once a name is set it wins, although the slug is
// still there.
TEST(Lab, DisplayNameIsTheNameOrTheSlug) {
  Lab lab;
  lab.Slug = *ParseSlug("acme");
  EXPECT_EQ(lab.DisplayName(), "acme");
  lab.Name = "Acme Research";
  EXPECT_EQ(lab.DisplayName(), "Acme Research");
}

TEST(Experiment, MatchesScenarioComparesFingerprintsAndCatalogs) {
  struct Case {
    const char* name;
    CatalogFingerprints experiment;
    std::string scenario_config;
    CatalogFingerprints scenario;
    bool want;
  };
  // A match needs an equal config fingerprint and the same set of catalog names with equal
  // fingerprints. The order in which catalogs are written does not count, and a catalog present on
  // only one side is a mismatch in both directions. The "menus" case has one catalog on each side
  // with the same fingerprint, so comparing counts or values without the names would wrongly
  // accept it.
  const Case cases[] = {
      {"absent equals empty", {}, "cfg", {}, true},
      {"same catalogs", {{"menu", "f1"}, {"staff", "f2"}}, "cfg", {{"staff", "f2"}, {"menu", "f1"}}, true},
      {"extra catalog in the scenario", {{"menu", "f1"}}, "cfg", {{"menu", "f1"}, {"staff", "f2"}}, false},
      {"catalog the scenario lost", {{"menu", "f1"}, {"staff", "f2"}}, "cfg", {{"menu", "f1"}}, false},
      {"differing catalog fingerprint", {{"menu", "f1"}}, "cfg", {{"menu", "f9"}}, false},
      {"same count, other name", {{"menu", "f1"}}, "cfg", {{"menus", "f1"}}, false},
      {"differing config", {}, "other", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Experiment e;
    e.ConfigFingerprint = "cfg";
    e.CatalogFingerprints = c.experiment;
    Scenario s;
    s.ConfigFingerprint = c.scenario_config;
    s.CatalogFingerprints = c.scenario;
    EXPECT_EQ(e.MatchesScenario(s), c.want);
    ResolvedExperiment resolved;
    // Assigning through the base reference fills just the Experiment part of the resolved record,
    // which is all that matching should depend on.
    static_cast<Experiment&>(resolved) = e;
    EXPECT_EQ(resolved.MatchesScenario(s), c.want) << "the resolved record reads as the experiment";
  }
}

TEST(Vocabularies, TestsAcceptOnlyTheExactWords) {
  for (const char* kind : {"personal", "dev", "published"}) EXPECT_TRUE(WorkbenchKind(kind).Valid()) << kind;
  // Neither case nor spaces are normalised: "Dev" and "dev " are refused although "dev" is valid,
  // and empty text is not a kind.
  for (const char* kind : {"Dev", "", "dev ", "other"}) EXPECT_FALSE(WorkbenchKind(kind).Valid()) << kind;
  EXPECT_TRUE(ContentReady.Mutable());
  // Unknown text counts as not mutable, so a misspelt or empty state refuses changes instead of
  // allowing them.
  for (const char* state : {"moving", "missing", "conflict", "Ready", ""}) {
    EXPECT_FALSE(ContentState(state).Mutable()) << state;
  }
  EXPECT_TRUE(LifecycleReady.Settled());
  // Both the in-between states and words outside the vocabulary, such as "READY", read as not
  // settled.
  for (const char* state : {"creating", "deleting", "READY", ""}) {
    EXPECT_FALSE(LifecycleState(state).Settled()) << state;
  }
}

TEST(Vocabularies, TravelAsTextToAndFromTheDatabase) {
  WorkbenchKind kind;
  ASSERT_THAT(kind.Scan(ColumnValue{std::string("published")}), IsOk());
  EXPECT_EQ(kind, WorkbenchPublished);
  EXPECT_EQ(*kind.Value(), "published");
  // A default ColumnValue holds std::monostate, its first alternative, and so stands for NULL. The
  // scan must fail and keep the "published" read just before, as the next line checks.
  EXPECT_THAT(kind.Scan(ColumnValue{}), StatusIs("scanning workbench kind from <nil>"));
  EXPECT_EQ(kind, WorkbenchPublished);
}

TEST(ScenarioMetadata, OnlyADisplayNameWritesOneKey) {
  ScenarioMetadata m;
  m.DisplayName = "Cell growth";
  // Members left empty get no key at all, rather than a key with an empty value; the YAML form
  // follows the same rule.
  EXPECT_EQ(*jsonrecord::Marshal(m), R"({"display_name":"Cell growth"})");
  EXPECT_EQ(*MarshalMetadataYAML(m), "display_name: Cell growth\n");
}

TEST(ScenarioMetadata, FullBlockRoundTripsThroughJSONAndYAML) {
  // Some values are chosen to strain YAML quoting: unquoted, "b: c" would read as a mapping and
  // "1.0" as a number, while the description carries a line break. All must come back as the same
  // text.
  ScenarioMetadata m{.DisplayName = "D",
                     .Tagline = "T",
                     .Description = "multi\nline",
                     .Context = "C",
                     .Category = "ecology",
                     .Tags = {"a", "b: c"},
                     .Domain = "example.org",
                     .Author = "A",
                     .Version = "1.0"};
  // Comparing the whole text also fixes the order of the keys, which a round trip alone would not
  // notice.
  const std::string json = *jsonrecord::Marshal(m);
  EXPECT_EQ(json, R"({"display_name":"D","tagline":"T","description":"multi\nline","context":"C","category":"ecology",)"
                  R"("tags":["a","b: c"],"domain":"example.org","author":"A","version":"1.0"})");
  ScenarioMetadata from_json;
  ASSERT_THAT(jsonrecord::Unmarshal(json, from_json), IsOk());
  EXPECT_EQ(from_json, m);

  Result<std::string> yaml = MarshalMetadataYAML(m);
  ASSERT_THAT(yaml, IsOk());
  Result<ScenarioMetadata> from_yaml = UnmarshalMetadataYAML(*yaml);
  ASSERT_THAT(from_yaml, IsOk());
  EXPECT_EQ(*from_yaml, m) << *yaml;
  // With no member set, the YAML is an empty mapping and not empty text.
  EXPECT_EQ(*MarshalMetadataYAML(ScenarioMetadata{}), "{}\n");
}

// Covers an optional, a map and a list nested inside an optional record. Each is changed in the
// copy only, so storage shared at any of these levels would show in the original.
TEST(Records, CopiesShareNoStorage) {
  Scenario original;
  original.PendingSlug = *ParseSlug("next");
  original.CatalogFingerprints = {{"menu", "f1"}};
  original.Metadata = ScenarioMetadata{};
  original.Metadata->Tags = {"x"};
  Scenario copy = original;
  copy.PendingSlug = *ParseSlug("changed");
  copy.CatalogFingerprints["staff"] = "f2";
  copy.Metadata->Tags.push_back("y");
  EXPECT_EQ(original.PendingSlug->String(), "next");
  EXPECT_EQ(original.CatalogFingerprints.size(), 1u);
  EXPECT_EQ(original.Metadata->Tags.size(), 1u);
}

TEST(Sentinels, TextsAreExact) {
  struct Case {
    // A reference, so that the sentinel itself is handed to Error::From and Is, not a copy of it.
    const Sentinel& sentinel;
    const char* text;
  };
  const Case cases[] = {
      {ErrNotFound, "laboratory record not found"},
      {ErrAlreadyExists, "laboratory record already exists"},
      {ErrStatusConflict, "experiment status transition conflict"},
      {ErrLifecycleConflict, "laboratory hierarchy lifecycle transition conflict"},
      {ErrContentNotMutable, "laboratory content is moving, missing, or conflicting"},
      {ErrReadOnly, "scenario is read-only on this workbench"},
      {ErrNoWorkbench, "the Actor has no workbench"},
      {ErrNoScenario, "the Actor has no scenario"},
      {ErrNoExperiment, "the Actor has no experiment"},
      {ErrNoCredential,
       "no AI provider key is available (sign in and add an Anthropic, OpenAI or Gemini key, or a lab you can "
       "access must have one)"},
      {ErrActorNotBuilt, "laboratory: actor not built by CreateActor"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Error::From(c.sentinel).message(), c.text);
    // Wrapping adds context to the error but must not hide which sentinel it came from, since
    // callers tell errors apart with Is.
    EXPECT_TRUE(Is(Error::Wrap(Error::From(c.sentinel), "context"), c.sentinel));
  }
  // Two different sentinels must not match, or the positive checks above would prove little.
  EXPECT_FALSE(Is(Error::From(ErrNoScenario), ErrNoWorkbench));
}

}  // namespace
}  // namespace ot::models
