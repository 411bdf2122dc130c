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

namespace ot::bq {
namespace {

using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;
using ot::testing::IsOk;
using ot::testing::StatusIs;

TEST(Parse, ReferencesAndConsoleAddresses) {
  struct Case {
    std::string in, project, dataset, error;
  };
  const std::string console = "https://console.cloud.google.com/bigquery";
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
    ASSERT_THAT(r, IsOk()) << c.in.substr(0, 80);
    EXPECT_EQ(r->Project, c.project);
    EXPECT_EQ(r->Dataset, c.dataset);
  }
}

// A warehouse of our own on loopback, speaking the REST API's wire format, with the metadata
// server whose token it expects.
class FakeWarehouse {
 public:
  FakeWarehouse() {
    server_.Get("/computeMetadata/v1/", [this](const httplib::Request&, httplib::Response& res) {
      res.status = metadata_up ? 200 : 503;
    });
    server_.Get("/computeMetadata/v1/instance/service-accounts/default/token",
                [](const httplib::Request&, httplib::Response& res) {
                  res.set_content(R"({"access_token":"bq-token","expires_in":3600})", "application/json");
                });
    server_.Get(R"(/bigquery/v2/projects/([^/]+)/datasets/([^/]+)/tables(/[^/]+)?(/data)?)",
                [this](const httplib::Request& req, httplib::Response& res) { Serve(req, res); });
    // Recorded before routing, so before the answer goes out.
    server_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
      std::lock_guard lock(mu);
      targets.push_back(req.target);
      return httplib::Server::HandlerResponse::Unhandled;
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ~FakeWarehouse() {
    stalls = false;
    server_.stop();
    thread_.join();
  }
  std::string Host() const { return "127.0.0.1:" + std::to_string(port_); }

  std::atomic<bool> metadata_up{true};
  std::atomic<bool> stalls{false};
  std::atomic<int> in_flight{0}, most_in_flight{0};
  std::atomic<int> delay_ms{0};
  std::mutex mu;
  std::vector<std::string> targets;  // the request targets as sent

 private:
  static void Error(httplib::Response& res, int status, const std::string& message) {
    res.status = status;
    res.set_content(nlohmann::json{{"error", {{"code", status}, {"message", message}}}}.dump(), "application/json");
  }

  void Serve(const httplib::Request& req, httplib::Response& res) {
    const int now = ++in_flight;
    for (int seen = most_in_flight; now > seen && !most_in_flight.compare_exchange_weak(seen, now);) {
    }
    if (delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    Answer(req, res);
    --in_flight;
  }

  void Answer(const httplib::Request& req, httplib::Response& res) {
    if (req.get_header_value("Authorization") != "Bearer bq-token") {
      return Error(res, 401, "Request is missing required authentication credential.");
    }
    const std::string dataset = req.matches[2];
    const std::string table = req.matches[3].length() > 0 ? std::string(req.matches[3]).substr(1) : "";
    const bool data = req.matches[4].length() > 0;
    if (dataset == "gone") return Error(res, 404, "Not found: Dataset p:gone" + std::string(5000, '!'));
    if (dataset == "garbled") return res.set_content("{\"tables\": [", "application/json");
    if (dataset == "huge") return res.set_content(std::string(size_t{9} << 20, ' '), "application/json");
    if (table.empty()) {
      const int max = std::stoi(req.get_param_value("maxResults"));
      nlohmann::json tables = nlohmann::json::array();
      for (int i = 0; i < std::min(max, 45); ++i) {
        tables.push_back({{"tableReference", {{"projectId", "p"}, {"datasetId", dataset}, {"tableId", "t" + std::to_string(i)}}}});
      }
      return res.set_content(nlohmann::json{{"tables", tables}, {"nextPageToken", "more"}}.dump(), "application/json");
    }
    if (table == "missing" || table == "t7") return Error(res, 404, "Not found: Table p:d." + table);
    if (table == "stall") {
      while (stalls) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!data) {
      const nlohmann::json schema = {
          {"fields",
           {{{"name", "id"}, {"type", "INTEGER"}, {"mode", "REQUIRED"}, {"description", "row id"}},
            {{"name", "note"}, {"type", "STRING"}},
            {{"name", "addr"}, {"type", "RECORD"}, {"mode", "NULLABLE"}, {"fields", {{{"name", "city"}, {"type", "STRING"}}}}},
            {{"name", "tags"}, {"type", "STRING"}, {"mode", "REPEATED"}}}}};
      return res.set_content(
          nlohmann::json{{"tableReference", {{"projectId", "p"}, {"datasetId", dataset}, {"tableId", table}}}, {"schema", schema}}
              .dump(),
          "application/json");
    }
    if (table == "norows") return Error(res, 403, "Access Denied");
    const nlohmann::json rows = {
        {{"f", {{{"v", "1"}}, {{"v", nullptr}}, {{"v", {{"f", {{{"v", "Oslo"}}}}}}}, {{"v", {{{"v", "a"}}, {{"v", "b"}}}}}, {{"v", "extra"}}}}},
        {{"f", {{{"v", "2"}}, {{"v", "hi"}}}}}};
    res.set_content(nlohmann::json{{"rows", rows}, {"totalRows", "2"}}.dump(), "application/json");
  }

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

class WarehouseTest : public ::testing::Test {
 protected:
  void SetUp() override { Point(std::chrono::seconds(15)); }
  void TearDown() override { Configure(Settings{}); }
  void Point(std::chrono::milliseconds deadline) {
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
  EXPECT_EQ(schema->Tables[6].Name, "t6");
  EXPECT_EQ(schema->Tables[7].Name, "t8");
  const Table& t = schema->Tables[0];
  ASSERT_EQ(t.Fields.size(), 4u);  // the record's own columns are not expanded
  EXPECT_EQ(t.Fields[0].Mode, "REQUIRED");
  EXPECT_EQ(t.Fields[0].Description, "row id");
  EXPECT_EQ(t.Fields[1].Mode, "NULLABLE");
  EXPECT_EQ(t.Fields[2].Type, "RECORD");
  EXPECT_TRUE(t.SampleRows.empty());
  EXPECT_THAT(*jsonrecord::Marshal(t.Fields[1]), R"({"name":"note","type":"STRING","mode":"NULLABLE"})");
}

TEST_F(WarehouseTest, RowsComeBackPerTableInOrderWithMissingTablesBare) {
  auto tables = FetchTableRows(Context::Background(), "p", "d", {"orders", "missing", "norows"});
  ASSERT_THAT(tables, IsOk());
  ASSERT_EQ(tables->size(), 3u);
  EXPECT_EQ((*tables)[0].Name, "orders");
  ASSERT_EQ((*tables)[0].SampleRows.size(), 2u);
  EXPECT_THAT((*tables)[0].SampleRows[0],
              ElementsAre(Pair("addr", R"({"f":[{"v":"Oslo"}]})"), Pair("id", "1"), Pair("tags", R"([{"v":"a"},{"v":"b"}])")));
  EXPECT_THAT((*tables)[0].SampleRows[1], ElementsAre(Pair("id", "2"), Pair("note", "hi")));
  EXPECT_EQ((*tables)[1].Name, "missing");
  EXPECT_TRUE((*tables)[1].Fields.empty());
  EXPECT_EQ((*jsonrecord::Marshal((*tables)[1])), R"({"name":"missing","fields":[]})");
  EXPECT_EQ((*tables)[2].Fields.size(), 4u);
  EXPECT_TRUE((*tables)[2].SampleRows.empty());
}

TEST_F(WarehouseTest, AtMostEightTablesAreFetchedAtOnce) {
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
  EXPECT_THAT(fake.targets, ::testing::Contains("/bigquery/v2/projects/a.b%2F..%2Fx%3Fy/datasets/d/tables/t%2F..%2F..%2Fsecrets%3Fx=1"));
}

TEST_F(WarehouseTest, FailuresAreClearAndQuoteTheWarehouseBriefly) {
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
  EXPECT_THAT(FetchSchema(Context::Background(), "p", "d"), IsOk());
}

}  // namespace
}  // namespace ot::bq
