/*
 * Checks how a curated YAML overlay is read from disk, merged over a generated semantic model and
 * extended with new metrics. The file-based tests put an osi.yaml into a scratch folder, call the
 * function under test and compare the parsed overlay, the error text or the bytes left on disk.
 * AppendMetrics is checked through LoadOSIOverlay, so a broken loader makes the append tests fail
 * too. The merge test needs no disk and starts from Shop(), whose order of datasets and metrics
 * the expected messages and indexes rely on.
 */
#include "core/osi/overlay.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/testing/scratch_dir.h"
#include "base/testing/status_matchers.h"
#include "core/osi/generate.h"
#include "core/osi/osi_testing.h"

namespace ot::osi {
namespace {

using ot::testing::ScratchDir;
using ot::testing::StatusIs;
using testing::Must;

// Gives the raw text, so that tests can compare bytes where a parsed overlay would hide changes in
// comments or layout. A file that cannot be opened yields an empty string instead of a failure.
std::string Slurp(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A generated model with datasets order and customer and the metric order_count.
OSISemanticModel Shop() {
  OSISemanticModel m{.Name = "shop", .Description = "generated", .AIContext = OSIAIContext{.Instructions = "gen"}};
  // The order matters: the unmatched-dataset message lists "order, customer", and the merge test
  // reads customer at index 1.
  m.Datasets = {OSIDataset{.Name = "order"}, OSIDataset{.Name = "customer"}};
  // ORDER is a reserved word in SQL, so this table name is quoted while customer is not.
  m.Metrics = {OSIMetric{.Name = "order_count", .Expression = ANSIExpression("COUNT(\"order\".ID)")},
               OSIMetric{.Name = "customer_count", .Expression = ANSIExpression("COUNT(customer.ID)")}};
  return m;
}

TEST(LoadOSIOverlay, ReadsStrictlyAndTellsMissingFromEmpty) {
  ScratchDir dir{"ot-osi-overlay"};
  const std::string path = (dir.path() / "osi.yaml").string();
  EXPECT_FALSE(Must(LoadOSIOverlay(path)).has_value());  // no file: no overlay, no error

  // A file with no content still counts as present: the optional is set and holds a default
  // overlay, which tells it apart from the missing file above.
  dir.Write("osi.yaml", "# only a comment\n\n");
  std::optional<OSIOverlay> empty = Must(LoadOSIOverlay(path));
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(*empty, OSIOverlay{});

  // The key is misspelt on purpose. An unknown key has to fail the load; if it were ignored, a
  // typo would silently lose the curated text.
  dir.Write("osi.yaml", "descripton: typo\n");
  Result<std::optional<OSIOverlay>> typo = LoadOSIOverlay(path);
  ASSERT_FALSE(typo.ok());
  // The failure has to serve code and people alike: the type can be found with As, and the text
  // names both the file and the offending key.
  EXPECT_NE(ot::As<OverlayError>(typo.error()), nullptr);
  EXPECT_THAT(typo, StatusIs(::testing::StartsWith("parsing OSI overlay " + path + ": ")));
  EXPECT_THAT(typo, StatusIs(::testing::HasSubstr("descripton")));

  dir.Write("osi.yaml", "description: first\n---\ndescription: second\n");
  EXPECT_EQ(Must(LoadOSIOverlay(path))->Description, "first");  // only the first document

  // A folder exists at the path, so this must not be taken for the missing-file case, which
  // returns no overlay and no error.
  std::filesystem::create_directory(dir.path() / "folder.yaml");
  Result<std::optional<OSIOverlay>> folder = LoadOSIOverlay((dir.path() / "folder.yaml").string());
  EXPECT_THAT(folder, StatusIs(::testing::StartsWith("reading OSI overlay: open ")));
  EXPECT_NE(ot::As<OverlayError>(folder.error()), nullptr);

  // Bounded: a file past the cap is refused before it is read whole.
  dir.Write("big.yaml", std::string(kMaxOSIFileBytes + 1, '#'));
  // The content is one long YAML comment that would otherwise load as an empty overlay, so only
  // its size can cause the refusal. The cap plus one byte is the smallest size past the limit.
  EXPECT_THAT(LoadOSIOverlay((dir.path() / "big.yaml").string()), StatusIs(::testing::HasSubstr("larger than")));
}

TEST(ApplyOSIOverlay, MergesAndRefuses) {
  struct Case {
    const char* name;
    OSIOverlay overlay;
    std::string error;  // empty: merges
  };
  // "orders" is one letter off the generated "order", which shows that dataset names need an exact
  // match. The blank expression holds two spaces, so whitespace does not count as an expression.
  // The SNOWFLAKE row has no ANSI text and still merges, so one expression in another dialect is
  // enough.
  const Case cases[] = {
      {"unmatched dataset", OSIOverlay{.Datasets = {{.Name = "orders"}}},
       "OSI overlay dataset \"orders\" matches no generated dataset (datasets: order, customer)"},
      {"metric without name", OSIOverlay{.Metrics = {OSIMetric{.Expression = ANSIExpression("1")}}},
       "OSI overlay metric without a name"},
      {"duplicate metric",
       OSIOverlay{.Metrics = {OSIMetric{.Name = "a", .Expression = ANSIExpression("1")},
                              OSIMetric{.Name = "a", .Expression = ANSIExpression("2")}}},
       "duplicate OSI overlay metric \"a\""},
      {"blank expression", OSIOverlay{.Metrics = {OSIMetric{.Name = "a", .Expression = ANSIExpression("  ")}}},
       "OSI overlay metric \"a\" has no expression"},
      {"another dialect passes",
       OSIOverlay{.Metrics = {OSIMetric{.Name = "a",
                                        .Expression = {.Dialects = {{.Dialect = "SNOWFLAKE", .Expression = "1"}}}}}},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The merge changes the model in place, so each row starts from a fresh one and cannot see
    // what an earlier row did.
    OSISemanticModel m = Shop();
    Status merged = ApplyOSIOverlay(m, c.overlay);
    if (c.error.empty()) {
      EXPECT_THAT(merged, ot::testing::IsOk());
    } else {
      EXPECT_THAT(merged, StatusIs(c.error));
    }
  }

  OSISemanticModel m = Shop();
  OSIOverlay curated{.Description = "curated",
                     .AIContext = OSIAIContext{},
                     .Datasets = {{.Name = "customer", .Description = "people who buy"}},
                     .Metrics = {OSIMetric{.Name = "revenue", .Expression = ANSIExpression("SUM(x)")},
                                 OSIMetric{.Name = "order_count", .Expression = ANSIExpression("COUNT(*)")}}};
  ASSERT_THAT(ApplyOSIOverlay(m, curated), ot::testing::IsOk());
  EXPECT_EQ(m.Description, "curated");
  ASSERT_TRUE(m.AIContext.has_value());  // a present, empty context replaces the generated one
  EXPECT_EQ(*m.AIContext, OSIAIContext{});
  // A curated dataset fills in the generated one where it stands, so customer stays at index 1.
  // Metrics behave differently and move to the front.
  EXPECT_EQ(m.Datasets[1].Description, "people who buy");
  // Two curated and two generated metrics share the name order_count, so 2 + 2 - 1 = 3 remain: the
  // curated ones in their own order, then the generated ones nobody replaced.
  ASSERT_EQ(m.Metrics.size(), 3u);
  EXPECT_EQ(m.Metrics[0].Name, "revenue");
  EXPECT_EQ(m.Metrics[1].Name, "order_count");
  EXPECT_EQ(m.Metrics[1].Expression.Dialects[0].Expression, "COUNT(*)");  // the curated one moves to the front
  EXPECT_EQ(m.Metrics[2].Name, "customer_count");

  // An overlay that sets nothing must leave the model equal to the generated one. Here AIContext
  // is absent, unlike the present but empty context above, which does replace.
  OSISemanticModel untouched = Shop();
  ASSERT_THAT(ApplyOSIOverlay(untouched, OSIOverlay{}), ot::testing::IsOk());
  EXPECT_EQ(untouched, Shop());
}

TEST(GenerateModel, WrapsAnOverlayErrorSoItStaysFindable) {
  ScratchDir dir{"ot-osi-generate"};
  // The config below has a name and no machines, so there is no generated dataset that "nowhere"
  // could match.
  dir.Write("osi.yaml", "datasets: [{name: nowhere}]\n");
  model::Config cfg;
  cfg.Name = "shop";
  Result<std::string> bytes = GenerateModel(cfg, OverlayFolder{dir.path().string()}, Tables{});
  ASSERT_FALSE(bytes.ok());
  // The generator puts its own prefix before the overlay message, and the typed error must still
  // be found beneath that wrapping.
  EXPECT_THAT(bytes, StatusIs(::testing::StartsWith("generate OSI model: OSI overlay dataset \"nowhere\"")));
  EXPECT_NE(ot::As<OverlayError>(bytes.error()), nullptr);

  // An empty overlay file must give the same bytes as no overlay at all, which also needs
  // generation to be repeatable for the same config.
  dir.Write("osi.yaml", "");
  EXPECT_EQ(Must(GenerateModel(cfg, OverlayFolder{dir.path().string()}, Tables{})),
            Must(GenerateModel(cfg, NoOverlay{}, Tables{})));
}

// Surrounding whitespace is trimmed before the marker goes on, text that already has the marker is
// left as it is, and blank text becomes the bare marker without a trailing space.
TEST(AgentMarkedDescription, MarksOnce) {
  EXPECT_EQ(AgentMarkedDescription("  Orders per day \n"), "[from agent] Orders per day");
  EXPECT_EQ(AgentMarkedDescription("[from agent] kept"), "[from agent] kept");
  EXPECT_EQ(AgentMarkedDescription(" "), "[from agent]");
}

TEST(AppendMetrics, AddsNewNamesAndLeavesTheFileAloneOtherwise) {
  ScratchDir dir{"ot-osi-append"};
  const std::string path = (dir.path() / "osi.yaml").string();
  // Of four metrics only the first is added: the second repeats its name within the same call, the
  // third has no name and the fourth has a blank expression. Such entries are skipped without an
  // error, and the result counts only what was added.
  EXPECT_EQ(Must(AppendMetrics(
                path, {{"a", "first", "COUNT(*)"}, {"a", "again", "1"}, {"", "nameless", "1"}, {"blank", "", "   "}})),
            1);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // POSIX umask can only be read by setting it, so it is set to 0 and put back at once. It belongs
  // to the whole process, so a file created in between would get the wrong mode.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  // A new file asks for 0644 and loses the bits in the mask: a mask of 022 leaves 0644, while 077
  // leaves 0600.
  EXPECT_EQ(st.st_mode & 0777, 0644u & ~mask);
  const std::string written = Slurp(path);
  EXPECT_TRUE(
      written.starts_with("# Curated OSI overlay: metrics and descriptions merged over the generated\n"
                          "# baseline semantic model. Hand-edited entries and persisted AI suggestions\n"
                          "# live side by side; metric names must be unique.\n"))
      << written;
  std::optional<OSIOverlay> overlay = Must(LoadOSIOverlay(path));
  ASSERT_EQ(overlay->Metrics.size(), 1u);
  EXPECT_EQ(overlay->Metrics[0].Description, "[from agent] first");
  EXPECT_EQ(overlay->AIGenerated, (std::vector<std::string>{"a"}));

  // Nothing new: the file keeps its bytes and its modification time.
  const auto before = std::filesystem::last_write_time(path);
  // The name "a" is already in the file, so the entry there wins even though this expression
  // differs. With nothing to add, the file must not be written at all.
  EXPECT_EQ(Must(AppendMetrics(path, {{"a", "", "2"}})), 0);
  EXPECT_EQ(std::filesystem::last_write_time(path), before);
  EXPECT_EQ(Slurp(path), written);

  // New names go to the end of ai_generated, and an existing file keeps its mode.
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  // "c" is passed before "b" so that the next check can tell call order from sorted order.
  EXPECT_EQ(Must(AppendMetrics(path, {{"c", "", "3"}, {"b", "", "2"}})), 2);
  EXPECT_EQ(Must(LoadOSIOverlay(path))->AIGenerated, (std::vector<std::string>{"a", "c", "b"}));
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(AppendMetrics, KeepsAnEmptyContextAndRefusesWhatARewriteWouldLose) {
  ScratchDir dir{"ot-osi-append-keep"};
  const std::string path = (dir.path() / "osi.yaml").string();
  // A present but empty context has a meaning of its own when merged, so the rewrite has to keep
  // it instead of dropping it as an unset field.
  dir.Write("osi.yaml", "ai_context: {}\n");
  EXPECT_EQ(Must(AppendMetrics(path, {{"m", "", "1"}})), 1);
  std::optional<OSIOverlay> kept = Must(LoadOSIOverlay(path));
  EXPECT_TRUE(kept->AIContext.has_value());
  EXPECT_NE(Slurp(path).find("ai_context: {}"), std::string::npos);

  // Loading reads just the first document, so a rewrite from the loaded overlay would lose the
  // second. The append refuses and leaves the bytes as they were.
  const std::string two = "description: one\n---\ndescription: two\n";
  dir.Write("osi.yaml", two);
  EXPECT_THAT(AppendMetrics(path, {{"m", "", "1"}}), StatusIs(::testing::HasSubstr("more than one YAML document")));
  EXPECT_EQ(Slurp(path), two);

  // The "..." line ends the document and only a comment follows. That is not a second document, so
  // the append goes ahead.
  dir.Write("osi.yaml", "description: one\n...\n# trailing comment\n");
  EXPECT_EQ(Must(AppendMetrics(path, {{"m", "", "1"}})), 1);

  // A file that does not load must not be overwritten, since its content could not be carried
  // over.
  dir.Write("osi.yaml", "bogus: 1\n");
  EXPECT_THAT(AppendMetrics(path, {{"m", "", "1"}}),
              StatusIs(::testing::StartsWith("append OSI metrics: parsing OSI overlay")));
  EXPECT_EQ(Slurp(path), "bogus: 1\n");
}

// Eight threads add ten metrics each under distinct names, m0_0 to m7_9, to one file. If two
// appends could interleave their read and rewrite, the later write would drop the other's metric
// and the total would fall below 80.
TEST(AppendMetrics, ConcurrentAppendsKeepEachOthersMetrics) {
  ScratchDir dir{"ot-osi-append-race"};
  const std::string path = (dir.path() / "osi.yaml").string();
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // The thread number is captured by value because the loop changes it while threads run. The
    // path is captured by reference, which holds because all threads are joined before it goes out
    // of scope.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        const std::string name = "m" + std::to_string(t) + "_" + std::to_string(i);
        EXPECT_TRUE(AppendMetrics(path, {{name, "", "1"}}).ok());
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(Must(LoadOSIOverlay(path))->Metrics.size(), 80u);
}

}  // namespace
}  // namespace ot::osi
