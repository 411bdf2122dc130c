/*
 * Drives the document store against a scratch experiment: documents are saved, then the index and
 * single files are read back and compared with what is on disk. The checks cover the path layout,
 * the exact index bytes and the error prefixes, so a change to one of these shows up here. The
 * later tests feed in what another process could leave behind, such as links, broken JSON and
 * paths that climb out of the folder. Timestamps rest on a time zone set for the whole process
 * during static initialization.
 */
#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/experiment/errors.h"
#include "features/artifacts/artifacts.h"
#include "features/artifacts/artifacts_testing.h"
#include "features/typst/typst_testing.h"

namespace ot::artifacts {
namespace {

namespace fs = std::filesystem;
using ::testing::EndsWith;
using testing::FakeExperiment;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using typst::testing::ReadAll;

// Times are written in the local zone: a fixed one with an offset, set before any thread runs.
const bool kZone = [] {
  ::setenv("TZ", "Asia/Kolkata", 1);
  ::tzset();
  // The result only gives the constant a value. Initializing it runs the lambda ahead of the TEST
  // registrations further down, since a translation unit initializes its namespace-scope variables
  // in order.
  return true;
}();

// Entity is fixed to "Customer", so files land under customer/ and two of these documents differ
// in identity only by name and id.
docgen::Document Doc(std::string name, std::string id, std::string html, std::string md = "") {
  return docgen::Document{.name = std::move(name),
                          .title = "T",
                          .entity = "Customer",
                          .entity_id = std::move(id),
                          .markdown = std::move(md),
                          .html = std::move(html)};
}

// Returns raw bytes rather than parsed records, so a test can notice a change in layout or member
// order.
std::string Index(const FakeExperiment& exp) { return ReadAll(exp.Dir() + "/documents/index.json"); }

TEST(SaveDocuments, WritesFilesAndAnIndex) {
  FakeExperiment exp;
  ASSERT_TRUE(SaveDocuments(exp, {Doc("invoice", "CUSTOMER-00000001", "<p>1</p>")}).ok());
  // Entity and id are lowercased in the path: CUSTOMER-00000001 with the name invoice becomes
  // customer/customer-00000001-invoice.html.
  EXPECT_EQ(ReadAll(exp.Dir() + "/documents/customer/customer-00000001-invoice.html"), "<p>1</p>");
  std::string index = Index(exp);
  EXPECT_THAT(index, StartsWith("[\n  {\n    \"name\": \"invoice\",\n    \"title\": \"T\",\n"));
  EXPECT_THAT(index, EndsWith("}\n]"));
  // The document's members, then file and generated_at; no pdf_file or assets without them.
  size_t html = index.find("\"html\""), file = index.find("\"file\""), at = index.find("\"generated_at\"");
  // A key that is not found gives npos, the largest size_t, so a missing html or file fails one of
  // these two comparisons.
  EXPECT_LT(html, file);
  EXPECT_LT(file, at);
  EXPECT_EQ(index.find("pdf_file"), std::string::npos);
  EXPECT_EQ(index.find("\"assets\""), std::string::npos);

  Result<std::vector<DocumentRecord>> records = ReadDocumentIndex(exp.Dir());
  ASSERT_TRUE(records.ok()) << records.error().message();
  ASSERT_EQ(records->size(), 1u);
  EXPECT_EQ((*records)[0].File, "customer/customer-00000001-invoice.html");
  // Asia/Kolkata has no daylight saving, so the offset is the same whenever the test runs.
  EXPECT_THAT((*records)[0].GeneratedAt, EndsWith("+05:30"));
  // What was read writes back byte for byte.
  EXPECT_EQ(*MarshalDocumentIndex(*records), index);
}

TEST(SaveDocuments, SameDocumentTwiceKeepsOneLaterRecord) {
  FakeExperiment exp;
  ASSERT_TRUE(SaveDocuments(exp, {Doc("invoice", "C1", "<p>old</p>"), Doc("letter", "C1", "<p>l</p>")}).ok());
  std::string first = (*ReadDocumentIndex(exp.Dir()))[0].GeneratedAt;
  // Keeps the two timestamps apart, so that the later one can compare strictly greater as text
  // below.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(SaveDocuments(exp, {Doc("invoice", "C1", "<p>new</p>")}).ok());
  auto records = *ReadDocumentIndex(exp.Dir());
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].Name(), "invoice");  // replaced in place
  EXPECT_GT(records[0].GeneratedAt, first);
  EXPECT_EQ(records[0].Document["html"], "<p>new</p>");
  EXPECT_EQ(ReadAll(exp.Dir() + "/documents/customer/c1-invoice.html"), "<p>new</p>");
}

// The batch stops at the first failure: c1-a.html is already written and stays, c3-c.html is not
// attempted, and the index still has the bytes from the earlier save of C0.
TEST(SaveDocuments, FailureMidwayLeavesTheIndexAlone) {
  FakeExperiment exp;
  ASSERT_TRUE(SaveDocuments(exp, {Doc("a", "C0", "<p>0</p>")}).ok());
  std::string before = Index(exp);
  // The second document's file cannot be written: a folder stands at its path.
  fs::create_directories(exp.Dir() + "/documents/customer/c2-b.html");
  Status st = SaveDocuments(exp, {Doc("a", "C1", "<p>1</p>"), Doc("b", "C2", "<p>2</p>"), Doc("c", "C3", "<p>3</p>")});
  ASSERT_FALSE(st.ok());
  EXPECT_THAT(st.error().message(), StartsWith("writing document \"customer/c2-b.html\": "));
  EXPECT_TRUE(fs::exists(exp.Dir() + "/documents/customer/c1-a.html"));
  EXPECT_FALSE(fs::exists(exp.Dir() + "/documents/customer/c3-c.html"));
  EXPECT_EQ(Index(exp), before);
}

TEST(SaveDocuments, ReadOnlyEmptyAndCollidingNames) {
  FakeExperiment exp;
  exp.read_only = true;
  Status ro = SaveDocuments(exp, {Doc("a", "C1", "x")});
  ASSERT_FALSE(ro.ok());
  EXPECT_TRUE(Is(ro.error(), experiment::ErrReadOnlyRun));
  exp.read_only = false;
  // An empty batch succeeds without creating the folder, and a missing index reads as an empty
  // list, not as an error.
  ASSERT_TRUE(SaveDocuments(exp, {}).ok());
  EXPECT_FALSE(fs::exists(exp.Dir() + "/documents"));
  EXPECT_TRUE(ReadDocumentIndex(exp.Dir())->empty());

  // "C.1" and "C1" sanitise to one file name; neither overwrites the other, and saving again
  // keeps each on its own file.
  for (int round = 0; round < 2; ++round) {
    // In the first round C.1 comes first and takes c1-card.html, so C1 gets the -2 suffix. The
    // second round has to recognise both by their unsanitised ids, or the files would swap or a
    // third name would appear.
    ASSERT_TRUE(SaveDocuments(exp, {Doc("card", "C.1", "dot"), Doc("card", "C1", "plain")}).ok());
  }
  auto records = *ReadDocumentIndex(exp.Dir());
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].File, "customer/c1-card.html");
  EXPECT_EQ(records[1].File, "customer/c1-card-2.html");
  EXPECT_EQ(ReadAll(exp.Dir() + "/documents/" + records[0].File), "dot");
  EXPECT_EQ(ReadAll(exp.Dir() + "/documents/" + records[1].File), "plain");
}

// A save keeps the records of earlier saves, so two savers working from the same old index would
// lose one and leave fewer than eight.
TEST(SaveDocuments, ConcurrentSavesToOneExperimentAllLand) {
  FakeExperiment exp;
  {
    // A jthread joins when destroyed, so closing this scope waits for all eight saves before the
    // index is read. The experiment is declared outside it and outlives the threads that refer to
    // it.
    std::vector<std::jthread> savers;
    for (int i = 0; i < 8; ++i) {
      savers.emplace_back([&exp, i] {
        Status st = SaveDocuments(exp, {Doc("d" + std::to_string(i), "C1", "x")});
        EXPECT_TRUE(st.ok());
      });
    }
  }
  EXPECT_EQ(ReadDocumentIndex(exp.Dir())->size(), 8u);
}

TEST(ReadDocumentFile, StaysInsideTheDocumentsFolder) {
  FakeExperiment exp;
  ASSERT_TRUE(SaveDocuments(exp, {Doc("invoice", "C1", "<p>1</p>")}).ok());
  ot::testing::ScratchDir outside("ot-outside");
  outside.Write("secret.txt", "secret");
  fs::create_directory_symlink(outside.path(), exp.Dir() + "/documents/leak");
  // The message tells which stage refused a path. "customer/../index.json" climbs only to the
  // documents folder and is accepted, while "customer/../../x" climbs one level more and is
  // reported as escaping. The link, the folder and the absent file name places below the folder,
  // so they get past that check and fail on reading.
  struct Case {
    std::string path;
    bool ok;
    std::string message;
  } cases[] = {
      {"customer/c1-invoice.html", true, ""},
      {"customer/../index.json", true, ""},
      {"/index.json", true, ""},  // absolute: read below the documents folder
      {"../index.json", false, "document path \"../index.json\" escapes documents directory"},
      {"customer/../../x", false, "document path \"customer/../../x\" escapes documents directory"},
      {"leak/secret.txt", false, "reading document file \"leak/secret.txt\": "},
      {"customer", false, "reading document file \"customer\": "},
      {"customer/none.html", false, "reading document file \"customer/none.html\": "},
  };
  for (const Case& c : cases) {
    Result<std::string> got = ReadDocumentFile(exp.Dir(), c.path);
    EXPECT_EQ(got.ok(), c.ok) << c.path;
    if (!got.ok()) {
      EXPECT_THAT(got.error().message(), StartsWith(c.message)) << c.path;
    }
  }
  EXPECT_EQ(*ReadDocumentFile(exp.Dir(), "customer/c1-invoice.html"), "<p>1</p>");
}

TEST(ReadDocumentIndex, ImportedIndexIsOutsideInput) {
  FakeExperiment exp;
  fs::create_directories(exp.Dir() + "/documents");
  const std::string path = exp.Dir() + "/documents/index.json";
  // The inputs break at different depths: malformed JSON, an object in place of the array, an
  // element that is not an object, a file that is not text, an asset that is not an object, and a
  // byte that is not UTF-8.
  for (std::string bad : {std::string("{"), std::string("{}"), std::string("[1]"), std::string("[{\"file\": 3}]"),
                          std::string("[{\"assets\": [1]}]"), std::string("[\"\xff\"]"), std::string("")}) {
    { std::ofstream(path, std::ios::binary) << bad; }
    // The temporary stream above is destroyed at the end of its statement, so the text is flushed
    // to disk before this read.
    Result<std::vector<DocumentRecord>> got = ReadDocumentIndex(exp.Dir());
    ASSERT_FALSE(got.ok()) << bad;
    EXPECT_THAT(got.error().message(), StartsWith("decoding document index: ")) << bad;
    // A save over a broken index fails rather than dropping what it held.
    EXPECT_FALSE(SaveDocuments(exp, {Doc("a", "C1", "x")}).ok());
  }
  // create_symlink fails when the path already exists, so the last broken index is removed first.
  fs::remove(path);
  fs::create_symlink("/etc/passwd", path);
  Result<std::vector<DocumentRecord>> linked = ReadDocumentIndex(exp.Dir());
  ASSERT_FALSE(linked.ok());
  // The prefix is "reading", not "decoding": the link is turned down before anything behind it is
  // parsed.
  EXPECT_THAT(linked.error().message(), StartsWith("reading document index: "));
}

TEST(MarshalDocumentIndex, InvalidTextIsAnErrorNotACrash) {
  DocumentRecord r;
  // The byte 0xFF occurs in no valid UTF-8 text, and nlohmann::json throws by default when it
  // serialises such a string, so the failure has to be turned into a Result.
  r.File = "a\xff.html";
  Result<std::string> got = MarshalDocumentIndex({r});
  ASSERT_FALSE(got.ok());
  EXPECT_THAT(got.error().message(), StartsWith("marshaling document index: "));
}

}  // namespace
}  // namespace ot::artifacts
