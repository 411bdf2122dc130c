/*
 * Tests the compile of `catalog` blocks from both ends: whole conversions through ConvertCatalogs,
 * and the JSON Lines reader and number conversion underneath on their own. The conversion tests
 * share a fixture that owns a scratch scenario folder and the last parsed YAML document. A test
 * writes data files into the folder or decodes a block, converts, then compares rows, attribute
 * positions, SKU index and fingerprints, or the exact finding lines. Reader tests need neither
 * folder nor document. Expected messages are compared word for word, so rewording a finding means
 * changing it here too.
 */
#include "core/engine/compile/load/catalog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "base/testing/scratch_dir.h"
#include "base/yaml/parse.h"
#include "core/engine/compile/load/findings_test_util.h"
#include "core/engine/compile/load/plain_values.h"
#include "core/engine/model/fingerprints.h"

namespace ot::load {
namespace {

using model::JSONValue;
using model::PlainValue;
using ::testing::ElementsAre;
using testing::FindingLines;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// The entry whose values are `slots` by attribute position, an empty slot for none.
model::CatalogEntry Slots(std::vector<PlainValue> slots) { return model::CatalogEntry::FromSlots(std::move(slots)); }

// Leaves the inline entries unset, so the catalog counts as file-backed and does not run into
// J1000, which is raised when both forms are given.
authoring::RawCatalogDef FileRef(std::string file) {
  authoring::RawCatalogDef def;
  def.File = std::move(file);
  return def;
}

// A scenario folder of its own under the system's temporary folder, removed afterwards.
class CatalogFolder : public ::testing::Test {
 protected:
  // The `data` subfolder exists before each test, because some tests write to `data/...` and an
  // ofstream creates no missing folders.
  void SetUp() override { std::filesystem::create_directories(folder_ / "data"); }

  // Binary mode keeps the bytes exactly as given; fingerprints are taken of them and line numbers
  // depend on their "\r" and "\n". The temporary stream closes at the end of the statement, so the
  // file is complete before a conversion opens it. Writing the same name again replaces the
  // content.
  void Write(const std::string& name, std::string_view bytes) {
    std::ofstream(folder_ / name, std::ios::binary) << bytes;
  }
  std::string folder() const { return folder_.string(); }

  // Parses a `catalog` block; the document stays alive for the inline entries' values.
  std::map<std::string, authoring::RawCatalogDef> Decode(const char* block) {
    // Each call replaces the document held by the fixture, so catalogs from an earlier call must
    // already be converted: their inline entries point into the old document's nodes. Nesting the
    // call in ConvertCatalogs's argument list, as the tests do, keeps to that order.
    Result<yaml::Document> doc = yaml::Parse(block);
    EXPECT_TRUE(doc.has_value()) << block;
    doc_ = std::move(*doc);
    std::map<std::string, authoring::RawCatalogDef> authored;
    Status decoded = authoring::DecodeCatalogs(doc_.root(), authored);
    EXPECT_TRUE(decoded.ok()) << decoded.error().message();
    return authored;
  }

 private:
  // Must stay declared before `folder_`, which is bound to its path; members are initialised in
  // declaration order.
  ot::testing::ScratchDir scratch_{"ot-catalog-test"};
  const std::filesystem::path& folder_ = scratch_.path();
  yaml::Document doc_;
};

// The first entry's names in ascending order take positions 0 to 2 (price, sku, special). The
// second entry adds just its new names, colour at 3 and tags at 4, and reuses 0 and 1 for price
// and sku.
TEST_F(CatalogFolder, InlineEntriesGetAttributePositionsSkuIndexAndJSONFingerprint) {
  auto [converted, err] = ConvertCatalogs(Decode(R"(
menu:
  - {sku: x, price: 1, special: true}
  - {sku: y, colour: "<red>", price: 2.5, tags: [a, 1]}
)"),
                                          "");
  ASSERT_FALSE(err.has_value()) << err->message();
  const model::Catalog& menu = converted.Catalogs.at("menu");
  EXPECT_EQ(menu.Name, "menu");
  EXPECT_EQ(menu.SourceFile, "");
  EXPECT_THAT(menu.AttrNames, ElementsAre("price", "sku", "special", "colour", "tags"));
  // Spot-checks that the reverse lookup agrees with the name list: colour is the fourth name, so
  // position 3.
  EXPECT_EQ(menu.AttrIndex.at("colour"), 3);
  ASSERT_EQ(menu.Entries.size(), 2u);
  EXPECT_EQ(menu.Entries[0], Slots({int64_t{1}, std::string("x"), true}));
  // Every value keeps its kind: a yes/no is no number and a list no text.
  EXPECT_EQ(menu.Entries[1],
            Slots({2.5, std::string("y"), {}, std::string("<red>"), model::PlainComposite{"[\"a\",1]"}}));
  // The index maps a SKU to its entry's zero-based place in the catalog, not to an attribute
  // position.
  EXPECT_EQ(menu.SKUIndex, (model::SKUIndex{{"x", 0}, {"y", 1}}));
  EXPECT_EQ(
      converted.Fingerprints.at("menu"),
      model::CatalogFingerprint("[{\"price\":1,\"sku\":\"x\",\"special\":true},"
                                "{\"colour\":\"\\u003cred\\u003e\",\"price\":2.5,\"sku\":\"y\",\"tags\":[\"a\",1]}]"));
}

// Entries written through merge keys, aliases, non-text keys or as null convert as their plain
// spelling does: the same rows, attribute positions, SKUs and fingerprint.
TEST_F(CatalogFolder, IndirectlyWrittenEntriesConvertAsTheirPlainForm) {
  // `indirect` and `plain` spell the same catalog, named "c" in both, so the two conversions can
  // be compared field by field.
  struct Case {
    const char* name;
    const char* indirect;
    const char* plain;
  };
  const Case cases[] = {
      {"merge_key_own_keys_win", "c:\n  - {<<: {sku: a, price: 1}, price: 2}\n", "c:\n  - {price: 2, sku: a}\n"},
      {"alias_value", "c:\n  - {sku: &s a, tag: *s}\n", "c:\n  - {sku: a, tag: a}\n"},
      {"alias_entry", "c:\n  - &e {price: 1}\n  - *e\n", "c:\n  - {price: 1}\n  - {price: 1}\n"},
      {"integer_key", "c:\n  - {1: a, sku: b}\n", "c:\n  - {\"1\": a, sku: b}\n"},
      {"null_key_skipped", "c:\n  - {~: a, sku: b}\n", "c:\n  - {sku: b}\n"},
      {"null_entry", "c:\n  - ~\n  - {sku: b}\n", "c:\n  - {}\n  - {sku: b}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The plain form is fully converted before the indirect one is decoded, since the second
    // decode replaces the fixture's document.
    auto [plain, plain_err] = ConvertCatalogs(Decode(c.plain), "");
    ASSERT_FALSE(plain_err.has_value()) << plain_err->message();
    auto [indirect, indirect_err] = ConvertCatalogs(Decode(c.indirect), "");
    ASSERT_FALSE(indirect_err.has_value()) << indirect_err->message();
    const model::Catalog& want = plain.Catalogs.at("c");
    const model::Catalog& got = indirect.Catalogs.at("c");
    EXPECT_EQ(got.Entries, want.Entries);
    EXPECT_EQ(got.AttrNames, want.AttrNames);
    EXPECT_EQ(got.SKUIndex, want.SKUIndex);
    EXPECT_EQ(indirect.Fingerprints, plain.Fingerprints);
  }
}

// An entry that merges a large anchored mapping is read within the document's decode: a
// decode of that entry alone would be almost all alias expansion and refused as an alias bomb.
TEST_F(CatalogFolder, AnEntryMergingALargeMappingKeepsEveryAttribute) {
  // Builds "a0: 0, a1: 1, ..." with 1500 pairs; the separator is left out before the first so that
  // the text fits inside braces.
  std::string pairs;
  for (int i = 0; i < 1500; ++i) pairs += (i > 0 ? ", a" : "a") + std::to_string(i) + ": " + std::to_string(i);
  const std::string indirect = "c:\n  - &big {" + pairs + "}\n  - {<<: *big, sku: s}\n";
  const std::string plain = "c:\n  - {" + pairs + "}\n  - {" + pairs + ", sku: s}\n";
  auto [want, want_err] = ConvertCatalogs(Decode(plain.c_str()), "");
  ASSERT_FALSE(want_err.has_value()) << want_err->message();
  auto [got, got_err] = ConvertCatalogs(Decode(indirect.c_str()), "");
  ASSERT_FALSE(got_err.has_value()) << got_err->message();
  // The 1500 merged names plus `sku`, which the second entry adds last, at position 1500.
  EXPECT_EQ(got.Catalogs.at("c").AttrNames.size(), 1501u);
  EXPECT_EQ(got.Catalogs.at("c").Entries, want.Catalogs.at("c").Entries);
  EXPECT_EQ(got.Fingerprints, want.Fingerprints);
}

// The path walks up and back down but resolves to data/stock.jsonl inside the folder, so it passes
// the lexical check. The file also holds a blank line, an entry spanning two lines and two entries
// on one line, which must still come out as four rows.
TEST_F(CatalogFolder, FileEntriesAreReadBesideTheScenarioAndFingerprintedByTheirBytes) {
  const std::string bytes =
      "{\"sku\": \"a\", \"n\": 7}\n"
      "\n"
      "{\"sku\": \"b\",\n \"n\": 7.5}  {\"sku\": \"c\", \"n\": 1e3}\n"
      "{\"n\": 1e400, \"nested\": [1, 2.50]}\n";
  Write("data/stock.jsonl", bytes);
  auto [converted, err] = ConvertCatalogs(Decode("stock: {file: data/../data/./stock.jsonl}"), folder());
  ASSERT_FALSE(err.has_value()) << err->message();
  const model::Catalog& stock = converted.Catalogs.at("stock");
  // The path is kept as authored, not in its resolved form.
  EXPECT_EQ(stock.SourceFile, "data/../data/./stock.jsonl");
  // `n` and `sku` come from the first entry, in ascending order; `nested` first appears in the
  // fourth, so it goes last although it sorts before `sku`.
  EXPECT_THAT(stock.AttrNames, ElementsAre("n", "sku", "nested"));
  ASSERT_EQ(stock.Entries.size(), 4u);
  EXPECT_EQ(*stock.Entries[0].Find(0), PlainValue{int64_t{7}});
  EXPECT_EQ(*stock.Entries[1].Find(0), PlainValue{7.5});
  EXPECT_EQ(*stock.Entries[2].Find(0), PlainValue{1000.0});
  // 1e400 is too large for a float and stays text. Numbers inside the array keep their spelling as
  // texts, so 2.50 does not become 2.5. The empty middle slot is the `sku` this entry does not
  // give.
  EXPECT_EQ(stock.Entries[3], Slots({std::string("1e400"), {}, model::PlainComposite{"[\"1\",\"2.50\"]"}}));
  EXPECT_EQ(stock.SKUIndex->size(), 3u);
  // Taken of the raw bytes, blank line and spacing included, unlike an inline catalog's, which is
  // taken of re-encoded entries.
  EXPECT_EQ(converted.Fingerprints.at("stock"), model::CatalogFingerprint(bytes));
}

// Several cases hold more than one catalog to show that a failing catalog does not keep the later
// ones from being checked, and that one good catalog among failing ones is not returned either.
TEST_F(CatalogFolder, EachFindingEndsItsCatalogAndEmptiesTheResult) {
  Write("good.jsonl", "{\"sku\": \"a\"}\n");
  // The numeric SKU 5 is not indexed but still counts as entry 1, so the two repeats of "a" are
  // reported at entries 2 and 3. The first "a", entry 0, is not a repeat.
  Write("dup.jsonl", "{\"sku\": \"a\"}\n{\"sku\": 5}\n{\"sku\": \"a\"}\n{\"sku\": \"a\"}\n");
  Write("null.jsonl", "{\"sku\": \"a\"}\n\nnull\n");
  Write("array.jsonl", "{}\n[1, 2]\n");
  Write("empty.jsonl", " \n\n");
  struct Case {
    std::map<std::string, authoring::RawCatalogDef> authored;
    std::string folder;
    std::vector<std::string> findings;
  };
  const std::string here = folder();
  // Findings follow catalog name order. In the J1001 case, "x/../../good.jsonl" resolves to
  // "../good.jsonl" and so climbs out. The path with a NUL byte is built with its length, 14,
  // because a plain literal would end at the NUL and leave just "..".
  const Case cases[] = {
      {{{"c", {.File = "good.jsonl", .Entries = {{}}}}},
       here,
       {"J1000  | catalog \"c\": both a file reference and inline entries are set; a catalog is one or the other"}},
      {{{"a", FileRef("../shared.jsonl")},
        {"b", FileRef("/etc/passwd")},
        {"c", FileRef("x/../../good.jsonl")},
        {"d", FileRef(std::string("..\0/good.jsonl", 14))}},
       here,
       {"J1001  | catalog \"a\": file path \"../shared.jsonl\" is not local (path traversal rejected)",
        "J1001  | catalog \"b\": file path \"/etc/passwd\" is not local (path traversal rejected)",
        "J1001  | catalog \"c\": file path \"x/../../good.jsonl\" is not local (path traversal rejected)",
        "J1001  | catalog \"d\": file path \"..\\x00/good.jsonl\" is not local (path traversal rejected)"}},
      {{{"c", FileRef("good.jsonl")}},
       "",
       {"J1002  | catalog \"c\": file reference \"good.jsonl\" requires a scenario directory or .ostrel bundle; a raw "
        "config alone cannot resolve a file-backed catalog"}},
      {{{"n", FileRef("null.jsonl")}, {"r", FileRef("array.jsonl")}},
       here,
       {"J1004  | catalog \"n\": file \"null.jsonl\": line 3: value is null, expected a JSON object",
        "J1004  | catalog \"r\": file \"array.jsonl\": line 2: value is an array, expected a JSON object"}},
      {{{"e", FileRef("empty.jsonl")}, {"i", {}}, {"ok", FileRef("good.jsonl")}},
       here,
       {"J1005  | catalog \"e\": no entries", "J1005  | catalog \"i\": no entries"}},
      {{{"d", FileRef("dup.jsonl")}},
       here,
       {"J1006  | catalog \"d\": duplicate SKU \"a\" at entry 2",
        "J1006  | catalog \"d\": duplicate SKU \"a\" at entry 3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.findings.front());
    // `c` is const, so the authored map is copied into the call and the case stays intact.
    auto [converted, err] = ConvertCatalogs(c.authored, c.folder);
    EXPECT_EQ(FindingLines(err), c.findings);
    EXPECT_THAT(converted.Catalogs, IsEmpty());
    EXPECT_THAT(converted.Fingerprints, IsEmpty());
  }
}

// Only a text SKU is indexed and compared: lists, mappings, yes/no and numbers are neither.
TEST_F(CatalogFolder, SkusThatAreNoTextAreNeitherIndexedNorCompared) {
  // The repeated lists, mappings and booleans would each raise J1006 if they were compared by
  // value. They still count as entries, which puts "b" at 6.
  auto [converted, err] = ConvertCatalogs(Decode(R"(
shelf:
  - {sku: [a, 1]}
  - {sku: [a, 1]}
  - {sku: {k: v}}
  - {sku: {k: v}}
  - {sku: true}
  - {sku: true}
  - {sku: b}
)"),
                                          "");
  ASSERT_FALSE(err.has_value()) << err->message();
  EXPECT_EQ(converted.Catalogs.at("shelf").SKUIndex, (model::SKUIndex{{"b", 6}}));
}

TEST_F(CatalogFolder, UnreadableFileIsJ1003WithTheReadError) {
  // A directory with a file's name: it exists, yet must be refused for its kind rather than
  // reported as missing.
  std::filesystem::create_directories(std::filesystem::path(folder()) / "folder.jsonl");
  auto [converted, err] = ConvertCatalogs({{"a", FileRef("missing.jsonl")}, {"b", FileRef("folder.jsonl")}}, folder());
  const std::vector<std::string> findings = FindingLines(err);
  // Stops the test here on a wrong count, so that the indexing below stays in range.
  ASSERT_EQ(findings.size(), 2u);
  EXPECT_EQ(findings[0], "J1003  | catalog \"a\": reading file \"missing.jsonl\": no such file or directory");
  EXPECT_EQ(findings[1], "J1003  | catalog \"b\": reading file \"folder.jsonl\": not a regular file");
}

// Files a scenario folder may hold but must not hand to the compile: each is refused with the
// reason, before anything is read from it.
TEST_F(CatalogFolder, LinksOutAndSpecialFilesAreJ1003WithTheReason) {
  const std::filesystem::path here(folder());
  // Lies next to the scenario folder and its path begins with the folder's own path, so comparing
  // path texts by prefix alone would take it for a file inside.
  const std::filesystem::path secret = here.string() + "-secret.jsonl";
  std::ofstream(secret) << "{\"SECRET_TOKEN\": \"abc\"}\n";
  std::filesystem::create_symlink(secret, here / "secret.jsonl");
  // Reading this device never reaches an end. The expected reason is the link leading outside, not
  // the file's kind.
  std::filesystem::create_symlink("/dev/zero", here / "zero.jsonl");
  // The pipe has no writer, so an ordinary blocking open for reading would hang the test instead
  // of failing it.
  ASSERT_EQ(::mkfifo((here / "pipe.jsonl").c_str(), 0600), 0);
  auto [converted, err] = ConvertCatalogs(
      {{"a", FileRef("secret.jsonl")}, {"b", FileRef("zero.jsonl")}, {"c", FileRef("pipe.jsonl")}}, folder());
  // The file is outside the scratch folder, so it is removed by hand, before the expectations run.
  std::filesystem::remove(secret);
  EXPECT_THAT(
      FindingLines(err),
      ElementsAre("J1003  | catalog \"a\": reading file \"secret.jsonl\": it leads outside the scenario's folder",
                  "J1003  | catalog \"b\": reading file \"zero.jsonl\": it leads outside the scenario's folder",
                  "J1003  | catalog \"c\": reading file \"pipe.jsonl\": not a regular file"));
}

// A folder of the scenario swapped for a link to the outside, over and over while catalogs are
// compiled: no compile ever holds the outside file's entry.
TEST_F(CatalogFolder, AFolderSwappedForALinkDuringCompilesNeverLeadsOutside) {
  const std::filesystem::path here(folder());
  const std::filesystem::path outside = here.string() + "-outside";
  std::filesystem::create_directories(outside);
  std::ofstream(outside / "menu.jsonl") << "{\"sku\": \"SECRET\"}\n";
  std::filesystem::create_directories(here / "data");
  Write("data/menu.jsonl", "{\"sku\": \"A\"}\n");
  std::atomic<bool> stop{false};
  // One cycle parks the real folder, puts the link in its place, removes the link and moves the
  // folder back. A compile can therefore meet the real folder, the link or nothing. The error_code
  // overloads matter: an exception leaving the thread would end the whole process. remove()
  // deletes the link itself, not the folder it points to.
  std::thread swapper([&] {
    while (!stop.load()) {
      std::error_code ec;
      std::filesystem::rename(here / "data", here / "parked", ec);
      std::filesystem::create_directory_symlink(outside, here / "data", ec);
      std::filesystem::remove(here / "data", ec);
      std::filesystem::rename(here / "parked", here / "data", ec);
    }
  });
  // Gives nothing when the compile failed, which is an acceptable outcome while the folder is
  // parked or linked. `sku` is the sole attribute, so it has position 0.
  auto first_sku = [&]() -> std::optional<model::PlainValue> {
    auto [converted, err] = ConvertCatalogs({{"menu", FileRef("data/menu.jsonl")}}, folder());
    const auto menu = converted.Catalogs.find("menu");
    if (menu == converted.Catalogs.end() || menu->second.Entries.empty()) return std::nullopt;
    return *menu->second.Entries[0].Find(0);
  };
  // The race depends on timing, so many rounds are run to give the swap a chance to land between a
  // compile's steps.
  for (int i = 0; i < 20000; ++i) {
    const std::optional<model::PlainValue> sku = first_sku();
    if (sku.has_value()) {
      ASSERT_EQ(*sku, model::PlainValue(std::string("A"))) << "compile " << i;
    }
  }
  // The flag is read between cycles, so the thread finishes its last rename before join returns.
  // Joining before the cleanup also keeps the swapper from linking to a folder that is gone.
  stop = true;
  swapper.join();
  std::filesystem::remove_all(outside);
  // With the swapping over, the file must be readable again; this tells a compile that refuses the
  // link from one that refuses everything.
  EXPECT_EQ(first_sku(), std::optional(model::PlainValue(std::string("A"))));
}

// Entries that each name attributes of their own cost one value each, not one per attribute
// ever seen.
TEST_F(CatalogFolder, EntriesHoldOnlyTheValuesTheyGive) {
  // With a slot per known attribute, 3000 entries of 3000 distinct names could need up to 9
  // million slots; kept as given, they need 3000 values.
  std::string bytes;
  for (int i = 0; i < 3000; ++i) bytes += "{\"a" + std::to_string(i) + "\": " + std::to_string(i) + "}\n";
  Write("wide.jsonl", bytes);
  auto [converted, err] = ConvertCatalogs({{"w", FileRef("wide.jsonl")}}, folder());
  ASSERT_FALSE(err.has_value()) << err->message();
  const model::Catalog& wide = converted.Catalogs.at("w");
  EXPECT_EQ(wide.AttrNames.size(), 3000u);
  // One pair of position and value: attribute a2999 is at position 2999 and holds the number 2999.
  EXPECT_EQ(wide.Entries[2999], (model::CatalogEntry{.Attrs = {{2999, int64_t{2999}}}}));
  // Attribute 0 belongs to the first entry, and a value the entry does not give is reported as
  // null.
  EXPECT_EQ(wide.Entries[2999].Find(0), nullptr);
}

TEST_F(CatalogFolder, DuplicateSKUsPastTheTenthAreCounted) {
  std::string bytes;
  // Sixteen equal SKUs make 15 repeats: ten are listed and the other 5 counted in one closing
  // line, 11 findings in all. The 100-byte SKU is echoed as its first 64 bytes and its full
  // length.
  for (int i = 0; i < 16; ++i) bytes += "{\"sku\": \"" + std::string(100, 's') + "\"}\n";
  Write("dup.jsonl", bytes);
  auto [converted, err] = ConvertCatalogs({{"d", FileRef("dup.jsonl")}}, folder());
  const std::vector<std::string> findings = FindingLines(err);
  ASSERT_EQ(findings.size(), 11u);
  EXPECT_EQ(findings[0],
            "J1006  | catalog \"d\": duplicate SKU \"" + std::string(64, 's') + "... (100 bytes)\" at entry 1");
  EXPECT_EQ(findings[10], "J1006  | catalog \"d\": and 5 more duplicate SKUs like these");
}

// Repeats of several SKUs, interleaved, are listed in entry order whatever their SKUs' order,
// and those past the tenth are counted.
TEST_F(CatalogFolder, DuplicatesOfSeveralSKUsAreListedInEntryOrder) {
  // Four distinct SKUs in 16 entries leave 12 repeats, ten listed and 2 counted. The lone "x" at
  // entry 7 is why the list goes from entry 6 to 8. Grouping the repeats by SKU would give another
  // order and fail.
  const char* skus[] = {"c", "b", "a", "b", "c", "a", "b", "x", "c", "a", "b", "c", "a", "b", "c", "a"};
  std::string bytes;
  for (const char* sku : skus) bytes += "{\"sku\": \"" + std::string(sku) + "\"}\n";
  Write("dup.jsonl", bytes);
  auto [converted, err] = ConvertCatalogs({{"d", FileRef("dup.jsonl")}}, folder());
  EXPECT_THAT(FindingLines(err), ElementsAre("J1006  | catalog \"d\": duplicate SKU \"b\" at entry 3",
                                             "J1006  | catalog \"d\": duplicate SKU \"c\" at entry 4",
                                             "J1006  | catalog \"d\": duplicate SKU \"a\" at entry 5",
                                             "J1006  | catalog \"d\": duplicate SKU \"b\" at entry 6",
                                             "J1006  | catalog \"d\": duplicate SKU \"c\" at entry 8",
                                             "J1006  | catalog \"d\": duplicate SKU \"a\" at entry 9",
                                             "J1006  | catalog \"d\": duplicate SKU \"b\" at entry 10",
                                             "J1006  | catalog \"d\": duplicate SKU \"c\" at entry 11",
                                             "J1006  | catalog \"d\": duplicate SKU \"a\" at entry 12",
                                             "J1006  | catalog \"d\": duplicate SKU \"b\" at entry 13",
                                             "J1006  | catalog \"d\": and 2 more duplicate SKUs like these"));
}

// JSON has no infinity, so encoding the entries for the fingerprint fails. The result is the plain
// error without a J code.
TEST_F(CatalogFolder, InlineEntriesThatCannotBeEncodedFailThePass) {
  auto [converted, err] = ConvertCatalogs(Decode("c:\n  - {sku: a, weight: .inf}\n"), "");
  EXPECT_THAT(FindingLines(err), ElementsAre("catalog \"c\": computing fingerprint: json: unsupported value: +Inf"));
}

TEST(CatalogJSONL, ParsesObjectsSeparatedByAnyWhiteSpace) {
  // The first two objects touch with no space between them, and the third follows a line end and a
  // tab; the reader needs no separator at all.
  Result<std::vector<JSONValue::Object>> rows =
      ParseJSONLCatalog("{\"a\": \"x\", \"a\": 2}{}\r\n\t{\"b\": {\"c\": [true, null]}}");
  ASSERT_TRUE(rows.has_value()) << rows.error().message();
  ASSERT_EQ(rows->size(), 3u);
  EXPECT_EQ(std::get<int64_t>((*rows)[0].at("a").V), 2);  // a repeated name keeps its last value
  EXPECT_TRUE((*rows)[1].empty());

  rows = ParseJSONLCatalog("{\"s\": \"caf\\u00e9 \\ud83d\\ude00 \\udc00 \xff\"}");
  ASSERT_TRUE(rows.has_value()) << rows.error().message();
  EXPECT_EQ(std::get<std::string>((*rows)[0].at("s").V), "caf\xc3\xa9 \xf0\x9f\x98\x80 \xef\xbf\xbd \xef\xbf\xbd");

  // A byte-order mark is skipped, as CSV readers skip it; the fingerprint still takes it.
  rows = ParseJSONLCatalog("\xEF\xBB\xBF{\"a\": 1}\r{\"a\": 2}");
  ASSERT_TRUE(rows.has_value()) << rows.error().message();
  // The lone "\r" between the objects is plain white space to the reader.
  EXPECT_EQ(rows->size(), 2u);

  for (const char* blank : {"", " \n\t\r\n", "\xEF\xBB\xBF"}) {
    rows = ParseJSONLCatalog(blank);
    ASSERT_TRUE(rows.has_value());
    EXPECT_THAT(*rows, IsEmpty());
  }
}

TEST(CatalogJSONL, FailuresNameTheLineWhereReadingStopped) {
  const std::pair<std::string, std::string> cases[] = {
      {"{}\n\nnull\n{}", "line 3: value is null, expected a JSON object"},
      {"{}\n[1,\n 2]\n", "line 3: value is an array, expected a JSON object"},
      {"{\"a\":\n 1,,}", "line 2: invalid character ',' looking for beginning of object key string"},
      {"{\"a\": 1}\n{\"a\": 1} x", "line 2: invalid character 'x' looking for beginning of value"},
      {"{\"a\": 1\n\n", "line 3: unexpected end of JSON input"},
      {"{\"a\": 01}", "line 1: invalid character '1' after object key:value pair"},
      {"{\"a\": tru}", "line 1: invalid character '}' in literal true (expecting 'e')"},
      {"{\"a\": \"x\ny\"}", "line 1: invalid character '\\n' in string literal"},
      {"{\"a\": 1.}", "line 1: invalid character '}' after decimal point in numeric literal"},
      {std::string(1001, '[') + std::string(1001, ']'), "line 1: exceeded max depth of 1000"},
      // A number outside an object is named a number, though it is kept as its text.
      {"{}\n7\n", "line 2: value is a number, expected a JSON object"},
      {"{}\n-1e400\n", "line 2: value is a number, expected a JSON object"},
      {"{}\n\"7\"\n", "line 2: value is a string, expected a JSON object"},
      // Carriage returns alone end lines too.
      {"{}\r{}\r\rnull\r", "line 4: value is null, expected a JSON object"},
      {"{}\r\n{}\r\n\r\nnull\r\n", "line 4: value is null, expected a JSON object"},
      {"\xEF\xBB\xBF{}\n[]", "line 2: value is an array, expected a JSON object"},
  };
  for (const auto& [input, message] : cases) {
    Result<std::vector<JSONValue::Object>> rows = ParseJSONLCatalog(input);
    ASSERT_FALSE(rows.has_value()) << input;
    EXPECT_EQ(rows.error().message(), message) << input;
  }
}

TEST(CatalogJSONL, NumberToScalarPicksIntegerFloatOrText) {
  // 9223372036854775808 is one past int64 and becomes a float; 1e3 is a float because the integer
  // parse stops at the "e". Out-of-range texts are told apart by the power of ten of their first
  // non-zero digit: 0.00001e-320 gives -5 - 320 = -325 and reads as zero, while 100000e304 gives 5
  // + 304 = 309 and stays text.
  const std::pair<const char*, JSONValue> cases[] = {
      {"7", JSONValue{int64_t{7}}},
      {"-0", JSONValue{int64_t{0}}},
      {"9223372036854775807", JSONValue{int64_t{9223372036854775807}}},
      {"9223372036854775808", JSONValue{9223372036854775808.0}},
      {"7.5", JSONValue{7.5}},
      {"1e3", JSONValue{1000.0}},
      {"1e-400", JSONValue{0.0}},
      {"0.00001e-320", JSONValue{0.0}},
      {"1e400", JSONValue{"1e400"}},
      {"-1e400", JSONValue{"-1e400"}},
      {"100000e304", JSONValue{"100000e304"}},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(JSONToPlain(NumberToScalar(text)), JSONToPlain(want)) << text;
}

}  // namespace
}  // namespace ot::load
