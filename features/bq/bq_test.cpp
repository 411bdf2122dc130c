/*
 * Checks reference parsing and the id rules with tables of cases, and the two fetch calls against
 * a fake warehouse served over loopback HTTP. The fetch tests share a fixture that points the
 * process-wide settings at its own fake and restores the defaults afterwards. Switches on the fake
 * (metadata down, delay, stall) and special dataset or table names such as `gone` and `norows`
 * select the failure a test needs. A switch has to be set before the fetch it should affect,
 * because the answers are produced on the server's threads while the fetch runs.
 */
#include "features/bq/bq.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <thread>

#include "base/jsonrecord/record.h"
#include "base/testing/scratch_dir.h"
#include "base/testing/status_matchers.h"
#include "features/bq/fake_warehouse_test.h"

namespace ot::bq {
namespace {

using bq::testing::FakeWarehouse;

using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;
using ot::testing::IsOk;
using ot::testing::StatusIs;

TEST(Parse, ReferencesAndConsoleAddresses) {
  // An empty `error` marks a case that must succeed; otherwise only the error is checked and
  // `project` and `dataset` are ignored.
  struct Case {
    std::string in, project, dataset, error;
  };
  const std::string console = "https://console.cloud.google.com/bigquery";
  // `a.b.c` splits at its first dot only, and `.sales` fails because nothing stands before the
  // dot. Where `ws` appears twice, %21 decodes to `!` and the first parameter wins. `!1s!2sd`
  // fails because the project part needs at least one character.
  const Case cases[] = {
      {"   ", "", "", "bq: empty reference"},
      {" proj.sales ", "proj", "sales", ""},
      {"proj:sales", "proj", "sales", ""},
      {"a.b.c", "a", "b.c", ""},
      {".sales", "", "", "bq: cannot parse \".sales\" \u2014 use project.dataset or paste a BigQuery Console URL"},
      {"justone", "", "", "bq: cannot parse \"justone\" \u2014 use project.dataset or paste a BigQuery Console URL"},
      {console + "?project=p&ws=!1m4!1m3!3m2!1sacme-prod!2ssales_2024", "acme-prod", "sales_2024", ""},
      {console + "?ws=%211m4%211sacme%212sorders&ws=!1sother!2sx", "acme", "orders", ""},
      {console + "?project=p", "", "", "bq: cannot extract project/dataset from BigQuery Console URL"},
      {"console.cloud.google.com/bigquery?ws=!1sp!2sd", "p", "d", ""},
      {"http://example.invalid/x?ws=!1s!2sd", "", "", "bq: cannot extract project/dataset from BigQuery Console URL"},
      {console + "?ws=!1sp\x01!2sd", "", "", "bq: invalid URL: the address holds a control character"},
      // A long pasted address is matched in linear time.
      {console + "?ws=" + std::string(200000, '!') + "1sp!2sd", "p", "d", ""},
  };
  for (const Case& c : cases) {
    Result<Reference> r = Parse(c.in);
    if (!c.error.empty()) {
      EXPECT_THAT(r, StatusIs(c.error)) << c.in.substr(0, 80);
      continue;
    }
    // The input is clipped in messages so that a failing 200,000-character case does not flood the
    // output.
    ASSERT_THAT(r, IsOk()) << c.in.substr(0, 80);
    EXPECT_EQ(r->Project, c.project);
    EXPECT_EQ(r->Dataset, c.dataset);
  }
}

TEST(ValidID, KeepsEachIdOneSegmentOfTheAddress) {
  // The accented id shows that bytes above 0x7f pass, and the last case is one byte over the 1,024
  // limit.
  struct Case {
    std::string id;
    bool valid;
  } cases[] = {
      {"my-project", true},   {"sales_2024", true}, {"orders v2", true},      {"\xc3\xa9t\xc3\xa9", true},
      {"", false},            {".", false},         {"..", false},           {"p/datasets/x", false},
      {"t?a=1", false},       {"t#frag", false},    {"t%2F", false},         {"a\\b", false},
      {"line\nbreak", false}, {"del\x7f", false},  {std::string(1025, 'a'), false},
  };
  for (const Case& c : cases) EXPECT_EQ(ValidID(c.id), c.valid) << c.id.substr(0, 40);
}

// Settings and client belong to the process, not to a test, so each test configures them on entry
// and resets them on exit; otherwise a later test would call a fake that is already gone.
class WarehouseTest : public ::testing::Test {
 protected:
  void SetUp() override { Point(std::chrono::seconds(15)); }
  void TearDown() override { Configure(Settings{}); }
  void Point(std::chrono::milliseconds deadline) {
    // The warehouse and the metadata server are the same fake, and the configuration directory is
    // a scratch one rather than the user's own. Configure also drops the shared client, so a test
    // may call this again to change the deadline.
    Configure(Settings{.BaseURL = "http://" + fake.Host() + "/bigquery/v2",
                       .Credentials = {.MetadataHost = fake.Host(), .ConfigHome = (dir / "config").string()},
                       .Deadline = deadline});
  }
  FakeWarehouse fake;
  ot::testing::ScratchDir dir{"ot-bq"};
};

TEST_F(WarehouseTest, TheSchemaDescribesTheFirstThirtyTablesOnly) {
  auto schema = FetchSchema(Context::Background(), "p", "sales");
  ASSERT_THAT(schema, IsOk());
  EXPECT_EQ(schema->Project, "p");
  EXPECT_EQ(schema->Dataset, "sales");
  ASSERT_EQ(schema->Tables.size(), 29u);  // 30 listed, t7 cannot be read
  // The gap left by t7 closes up: index 7 holds t8, not an empty entry.
  EXPECT_EQ(schema->Tables[6].Name, "t6");
  EXPECT_EQ(schema->Tables[7].Name, "t8");
  const Table& t = schema->Tables[0];
  ASSERT_EQ(t.Fields.size(), 4u);  // the record's own columns are not expanded
  EXPECT_EQ(t.Fields[0].Mode, "REQUIRED");
  EXPECT_EQ(t.Fields[0].Description, "row id");
  EXPECT_EQ(t.Fields[1].Mode, "NULLABLE");
  EXPECT_EQ(t.Fields[2].Type, "RECORD");
  EXPECT_TRUE(t.SampleRows.empty());
  // The fake sends neither mode nor description for this column: the mode gets its default, while
  // the empty description is left out of the JSON.
  EXPECT_THAT(*jsonrecord::Marshal(t.Fields[1]), R"({"name":"note","type":"STRING","mode":"NULLABLE"})");
}

TEST_F(WarehouseTest, RowsComeBackPerTableInOrderWithMissingTablesBare) {
  auto tables = FetchTableRows(Context::Background(), "p", "d", {"orders", "missing", "norows"});
  ASSERT_THAT(tables, IsOk());
  ASSERT_EQ(tables->size(), 3u);
  EXPECT_EQ((*tables)[0].Name, "orders");
  ASSERT_EQ((*tables)[0].SampleRows.size(), 2u);
  // The map sorts by column name, not by schema order. `note` is absent because its cell is null,
  // and the row's fifth cell is dropped because the schema has four columns.
  EXPECT_THAT((*tables)[0].SampleRows[0],
              ElementsAre(Pair("addr", R"({"f":[{"v":"Oslo"}]})"), Pair("id", "1"), Pair("tags", R"([{"v":"a"},{"v":"b"}])")));
  EXPECT_THAT((*tables)[0].SampleRows[1], ElementsAre(Pair("id", "2"), Pair("note", "hi")));
  EXPECT_EQ((*tables)[1].Name, "missing");
  EXPECT_TRUE((*tables)[1].Fields.empty());
  // An empty column list is still written, but empty sample rows are omitted.
  EXPECT_EQ((*jsonrecord::Marshal((*tables)[1])), R"({"name":"missing","fields":[]})");
  EXPECT_EQ((*tables)[2].Fields.size(), 4u);
  EXPECT_TRUE((*tables)[2].SampleRows.empty());
}

TEST_F(WarehouseTest, AtMostEightTablesAreFetchedAtOnce) {
  // The delay keeps requests open long enough to overlap; without it the check for more than one
  // in flight could fail by chance.
  fake.delay_ms = 20;
  std::vector<std::string> names;
  for (int i = 0; i < 40; ++i) names.push_back("n" + std::to_string(i));
  auto tables = FetchTableRows(Context::Background(), "p", "d", names);
  ASSERT_THAT(tables, IsOk());
  ASSERT_EQ(tables->size(), 40u);
  for (int i = 0; i < 40; ++i) EXPECT_EQ((*tables)[i].Name, names[i]);
  EXPECT_LE(fake.most_in_flight, 8);
  EXPECT_GT(fake.most_in_flight, 1);
}

TEST_F(WarehouseTest, AStalledTableEndsAtTheDeadline) {
  // One deadline covers the whole fetch, so `orders` succeeds only because a second worker reads
  // it while `stall` uses up the 300 ms.
  Point(std::chrono::milliseconds(300));
  fake.stalls = true;
  auto tables = FetchTableRows(Context::Background(), "p", "d", {"stall", "orders"});
  ASSERT_THAT(tables, IsOk());
  EXPECT_TRUE((*tables)[0].Fields.empty());
  EXPECT_EQ((*tables)[1].Fields.size(), 4u);
  fake.stalls = false;
}

TEST_F(WarehouseTest, IdsCannotReshapeTheCall) {
  auto tables = FetchTableRows(Context::Background(), "a.b/../x?y", "d", {"t/../../secrets?x=1"});
  ASSERT_THAT(tables, IsOk());
  std::lock_guard lock(fake.mu);
  // The raw target is compared: `/` and `?` inside an id arrive as %2F and %3F, while dots and `=`
  // stay as they are. The fetch's own result proves little here, since an unreadable table is no
  // error.
  EXPECT_THAT(fake.targets, ::testing::Contains("/bigquery/v2/projects/a.b%2F..%2Fx%3Fy/datasets/d/tables/t%2F..%2F..%2Fsecrets%3Fx=1"));
}

TEST_F(WarehouseTest, FailuresAreClearAndQuoteTheWarehouseBriefly) {
  // The fake's message carries 5,000 exclamation marks and is cut to 1,024 bytes, so a few must
  // appear but never 1,100 in a row.
  EXPECT_THAT(FetchSchema(Context::Background(), "p", "gone"),
              StatusIs(AllOf(HasSubstr("bq: list tables in p.gone: status 404: Not found: Dataset p:gone!!!"),
                             Not(HasSubstr(std::string(1100, '!'))), Not(HasSubstr("bq-token")))));
  EXPECT_THAT(FetchSchema(Context::Background(), "p", "garbled"),
              StatusIs("bq: list tables in p.garbled: the answer is not a JSON object"));
  EXPECT_THAT(FetchSchema(Context::Background(), "p", "huge"), StatusIs(HasSubstr("the answer exceeds 8388608 bytes")));
}

TEST_F(WarehouseTest, AClientThatCannotBeMadeIsNotRemembered) {
  fake.metadata_up = false;
  EXPECT_THAT(FetchSchema(Context::Background(), "p", "d"),
              StatusIs(HasSubstr("bq: create service: could not find default credentials")));
  EXPECT_THAT(FetchTableRows(Context::Background(), "p", "d", {"x"}), StatusIs(HasSubstr("bq: create service: ")));
  fake.metadata_up = true;
  // No Configure call comes between the failure and this success, so the client must have been
  // built afresh from the same settings.
  EXPECT_THAT(FetchSchema(Context::Background(), "p", "d"), IsOk());
}

}  // namespace
}  // namespace ot::bq
