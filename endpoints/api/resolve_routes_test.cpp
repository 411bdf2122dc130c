// The warehouse-resolving routes and the chat command listing of the REST server on a real
// loopback listener, driven by curl, with a fake warehouse of our own on loopback.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "agentics/tooling/slash.h"
#include "agentics/tooling/test_tools_test.h"
#include "base/http/listener.h"
#include "base/http/testcurl.h"
#include "base/testing/scratch_dir.h"
#include "endpoints/api/apicore/fake_registry_test.h"
#include "endpoints/api/guard.h"
#include "endpoints/api/server.h"
#include "features/bq/bq.h"
#include "features/bq/fake_warehouse_test.h"
#include "platform/auth/visitor.h"

namespace ot::api {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// One HTTP answer as curl reported it; status 0 means that no answer came.
struct Answer {
  int status = 0;
  std::string body;
  // Parsing is told not to throw, so a body that isn't JSON yields a discarded value instead of an
  // exception here.
  nlohmann::json json() const { return nlohmann::json::parse(body, nullptr, false); }
};

// The server behind the listener guard, over the fake registry (bearer "tok-alice" is a
// signed-in user of the free tier), reading the warehouse from the fake.
struct Served {
  // The server is built from `registry` and `quiet`, which therefore have to be declared before
  // it. Without `commands` it runs with no command catalog.
  explicit Served(std::shared_ptr<const tooling::Commands> commands = nullptr)
      : server(registry, "9.9.9", "dev-test", &quiet, std::move(commands)) {
    // The fake plays both the warehouse and the metadata host that credentials are asked from, and
    // the configuration directory lies in the scratch directory, away from the machine's own. The
    // settings belong to the process, not to this object, so with two Served alive the later one's
    // warehouse is in force.
    bq::Configure(bq::Settings{.BaseURL = "http://" + warehouse.Host() + "/bigquery/v2",
                               .Credentials = {.MetadataHost = warehouse.Host(), .ConfigHome = (dir / "config").string()}});
    Result<int> bound = listener.Bind("127.0.0.1", 0);
    EXPECT_TRUE(bound.ok());
    port = bound.value_or(0);
    EXPECT_TRUE(
        listener.Serve(ListenerGuard(port, server.AllowedOrigins(), http::StripPrefix("/api", server.Handler()))).ok());
  }
  // Puts the default settings back so that later tests don't call a fake that is gone. This body
  // runs before the members are destroyed, so the fake still exists at that moment.
  ~Served() { bq::Configure(bq::Settings{}); }

  // Sends one request through curl to the path below "/api" and splits curl's output into status
  // and body.
  Answer Call(const std::string& method, const std::string& path, const std::string& body,
              std::vector<std::string> headers = {}) const {
    std::vector<std::string> args = {"-s", "-w", "\n%{http_code}", "-X", method};
    for (const std::string& h : headers) args.insert(args.end(), {"-H", h});
    // An empty `body` sends neither data nor a content type, which is how the "no body" case gets
    // a request that really has none.
    if (!body.empty()) args.insert(args.end(), {"-H", "Content-Type: application/json", "--data-binary", body});
    args.push_back("http://127.0.0.1:" + std::to_string(port) + "/api" + path);
    std::string out = http::testcurl::Run(args).out;
    // The format string adds a line break and the code after the body, so the last newline is the
    // split point. For an answer of {"commands":null} and its newline, followed by that line break
    // and 200, the body keeps its own newline and the status is 200.
    const size_t nl = out.rfind('\n');
    return {std::atoi(out.c_str() + nl + 1), out.substr(0, nl)};
  }
  // Counts warehouse requests alone. Credential lookups go to the same fake and land in the same
  // list, so the path prefix tells them apart. The lock is needed because the fake may be serving
  // while the test reads.
  size_t WarehouseCalls() {
    std::lock_guard lock(warehouse.mu);
    size_t n = 0;
    for (const std::string& t : warehouse.targets) n += t.starts_with("/bigquery/") ? 1 : 0;
    return n;
  }

  // The declaration order matters: the server and the listener come after what they use, so they
  // are built last and destroyed first.
  ot::testing::ScratchDir dir{"ot-resolve"};
  bq::testing::FakeWarehouse warehouse;
  std::shared_ptr<apicore::testing::FakeRegistry> registry = std::make_shared<apicore::testing::FakeRegistry>();
  log::Logger quiet{[](std::string_view) {}};
  Server server;
  http::Listener listener;
  int port = 0;
};

const std::string kAlice = "Authorization: Bearer tok-alice";
const std::string kDataset = "/agent/scenario/resolve-dataset";
const std::string kRows = "/agent/scenario/resolve-dataset-rows";

// One refused request and the answer expected for it.
struct Case {
  const char* name;
  std::string path;
  std::string body;
  std::vector<std::string> headers;
  int status;
  std::string error;  // the start of the error text
};

// The error is compared by its start, since parser messages go on with details the tests don't
// fix. An answer without an "error" text is read as empty and fails against a non-empty
// expectation.
void Check(Served& s, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    Answer a = s.Call("POST", c.path, c.body, c.headers);
    EXPECT_EQ(a.status, c.status) << c.name << ": " << a.body;
    EXPECT_THAT(a.json().value("error", std::string()), StartsWith(c.error)) << c.name << ": " << a.body;
  }
}

// The warehouse is read with the server's own credentials: whoever is not signed in is turned
// away before the body is looked at (so an over-long anonymous body is 401, not 400) and before
// the warehouse hears of it.
TEST(ResolveRoutes, OnlySignedInCallersReachTheWarehouse) {
  Served s;
  // A genuine visitor identity, not a made-up string, so the 401 below shows that being a visitor
  // is not enough, rather than that the cookie was malformed. The cookie's name ends in the same
  // "dev-test" the server was built with.
  Result<auth::Visitor> visitor = auth::NewVisitor();
  ASSERT_TRUE(visitor.ok());
  const std::string visiting = "Cookie: ot_visitor_dev-test=" + visitor->String();
  // 5012 bytes in all, which a signed-in caller gets refused as 400 in the next test. Here the 401
  // must win.
  const std::string big = "{\"ref\":\"p." + std::string(5000, 's') + "\"}";
  Check(s, {
               {"anonymous schema", kDataset, R"({"ref":"p.sales"})", {}, 401, "authentication required"},
               {"anonymous over-long body", kDataset, big, {}, 401, "authentication required"},
               {"anonymous rows", kRows, R"({"project":"p","dataset":"d","tables":["orders"]})", {}, 401,
                "authentication required"},
               {"visitor schema", kDataset, R"({"ref":"p.sales"})", {visiting}, 401, "authentication required"},
               {"visitor rows", kRows, R"({"project":"p","dataset":"d","tables":["orders"]})", {visiting}, 401,
                "authentication required"},
               {"unknown bearer", kDataset, R"({"ref":"p.sales"})", {"Authorization: Bearer nobody"}, 401,
                "invalid token"},
           });
  // Covers all the cases above together: not one of them may have led to a warehouse request.
  EXPECT_EQ(s.WarehouseCalls(), 0u);
  // The counterpart to the zero above: the same request with a known bearer does reach the
  // warehouse, so the counter is shown to work.
  Answer signed_in = s.Call("POST", kDataset, R"({"ref":"p.sales"})", {kAlice});
  EXPECT_EQ(signed_in.status, 200) << signed_in.body;
  EXPECT_GT(s.WarehouseCalls(), 0u);
}

TEST(ResolveRoutes, DatasetInputsAreCheckedBeforeTheWarehouse) {
  Served s;
  // The JSON value is 17 bytes and the blanks bring the body to 4113. A reader that stopped at the
  // closing brace would accept it, so this case requires the limit to apply to the whole body.
  const std::string padded = R"({"ref":"p.sales"})" + std::string(4096, ' ');
  // The first five cases fail while the body is read or decoded and share one prefix. The last
  // three decode well and fail on the meaning of `ref`, each with its own message.
  Check(s, {
               {"over-long body", kDataset, "{\"ref\":\"p." + std::string(5000, 's') + "\"}", {kAlice}, 400,
                "invalid request: "},
               {"whole value inside the limit, body beyond it", kDataset, padded, {kAlice}, 400, "invalid request: "},
               {"malformed JSON", kDataset, R"({"ref":)", {kAlice}, 400, "invalid request: "},
               {"no body", kDataset, "", {kAlice}, 400, "invalid request: "},
               {"ref a number", kDataset, R"({"ref":7})", {kAlice}, 400, "invalid request: "},
               {"blank ref", kDataset, "{\"ref\":\" \\t \"}", {kAlice}, 400, "ref is required"},
               {"no separator", kDataset, R"({"ref":"sales"})", {kAlice}, 400, "bq: cannot parse \"sales\""},
               {"console address naming nothing", kDataset,
                R"({"ref":"https://console.cloud.google.com/bigquery?project=p"})", {kAlice}, 400,
                "bq: cannot extract project/dataset from BigQuery Console URL"},
           });
  EXPECT_EQ(s.WarehouseCalls(), 0u);
}

TEST(ResolveRoutes, DatasetSchemaAsTheReaderReadsIt) {
  Served s;
  // Three spellings of one dataset. The first also has an upper-case key, blanks around the value
  // and an unknown key, all of which are tolerated; the second uses a colon as separator; the
  // third is a console address whose `ws` part carries "p" and "sales".
  for (const std::string& body : {std::string(R"({"REF":" p.sales ","other":1})"),
                                  std::string(R"({"ref":"p:sales"})"),
                                  std::string(R"({"ref":"https://console.cloud.google.com/bigquery?ws=!1sp!2ssales"})")}) {
    Answer a = s.Call("POST", kDataset, body, {kAlice});
    ASSERT_EQ(a.status, 200) << body << ": " << a.body;
    nlohmann::json j = a.json();
    EXPECT_EQ(j["project"], "p") << body;
    EXPECT_EQ(j["dataset"], "sales") << body;
    ASSERT_EQ(j["tables"].size(), 29u) << body;  // the first 30 listed, t7 unreadable
    EXPECT_EQ(j["tables"][0]["name"], "t0");
    // This route describes tables without their rows, so the key has to be absent, not merely
    // empty.
    EXPECT_FALSE(j["tables"][0].contains("sample_rows"));
    EXPECT_EQ(j["tables"][0]["fields"][0],
              (nlohmann::json{{"name", "id"}, {"type", "INTEGER"}, {"mode", "REQUIRED"}, {"description", "row id"}}));
    // Equality is on the whole object, so a field without a description must leave that key out
    // instead of sending an empty text.
    EXPECT_EQ(j["tables"][0]["fields"][1], (nlohmann::json{{"name", "note"}, {"type", "STRING"}, {"mode", "NULLABLE"}}));
  }
}

TEST(ResolveRoutes, WarehouseAndActorFailures) {
  Served s;
  // The reference itself is well formed and the caller is signed in, so the failure comes from the
  // warehouse and is answered as 502, unlike the 400 for bad input.
  Answer gone = s.Call("POST", kDataset, R"({"ref":"p.gone"})", {kAlice});
  EXPECT_EQ(gone.status, 502);
  const std::string text = gone.json().value("error", std::string());
  EXPECT_THAT(text, StartsWith("bigquery: bq: list tables in p.gone: "));
  EXPECT_THAT(text, HasSubstr("Not found: Dataset p:gone"));
  EXPECT_THAT(text, Not(HasSubstr("bq-token")));
  EXPECT_LT(text.size(), 1300u);  // the warehouse's message is cut

  // Set only now, after the call above that needed a working actor.
  s.registry->actor_error = Error::New("actor store offline");
  // The body has no project or tables, which the rows route would refuse with 400. Getting 500
  // from both routes shows that the caller is resolved before the body is judged.
  for (const std::string& path : {kDataset, kRows}) {
    Answer a = s.Call("POST", path, R"({"ref":"p.sales"})", {kAlice});
    EXPECT_EQ(a.status, 500) << path;
    EXPECT_EQ(a.json().value("error", std::string()), "actor store offline") << path;
  }
}

TEST(ResolveRoutes, RowsInputsAreCheckedBeforeTheWarehouse) {
  Served s;
  // 49 bytes of complete JSON followed by 8192 blanks, 8241 in all: again the value would fit and
  // the body as a whole does not.
  const std::string padded = R"({"project":"p","dataset":"d","tables":["orders"]})" + std::string(8192, ' ');
  // Names become segments of the warehouse's request path, so "/", "?", "#" or ".." in one could
  // address something else. One bad table name refuses the whole request, even beside a good one.
  // An empty dataset counts as missing, while an empty table name counts as invalid.
  Check(s, {
               {"over-long body", kRows, padded, {kAlice}, 400, "invalid request: "},
               {"malformed JSON", kRows, R"({"project":)", {kAlice}, 400, "invalid request: "},
               {"tables a text", kRows, R"({"project":"p","dataset":"d","tables":"orders"})", {kAlice}, 400,
                "invalid request: "},
               {"a table a number", kRows, R"({"project":"p","dataset":"d","tables":[3]})", {kAlice}, 400,
                "invalid request: "},
               {"no tables", kRows, R"({"project":"p","dataset":"d","tables":[]})", {kAlice}, 400,
                "project, dataset, and tables are required"},
               {"no project", kRows, R"({"dataset":"d","tables":["orders"]})", {kAlice}, 400,
                "project, dataset, and tables are required"},
               {"empty dataset", kRows, R"({"project":"p","dataset":"","tables":["orders"]})", {kAlice}, 400,
                "project, dataset, and tables are required"},
               {"project reshaping the call", kRows,
                R"({"project":"p/datasets/x/tables/y?a=","dataset":"d","tables":["orders"]})", {kAlice}, 400,
                "invalid project, dataset or table name"},
               {"dataset walking up", kRows, R"({"project":"p","dataset":"..","tables":["orders"]})", {kAlice}, 400,
                "invalid project, dataset or table name"},
               {"one table with a query", kRows, R"({"project":"p","dataset":"d","tables":["orders","x#y"]})",
                {kAlice}, 400, "invalid project, dataset or table name"},
               {"empty table name", kRows, R"({"project":"p","dataset":"d","tables":["orders",""]})", {kAlice},
                400, "invalid project, dataset or table name"},
           });
  EXPECT_EQ(s.WarehouseCalls(), 0u);
}

TEST(ResolveRoutes, RowsOfNamedTablesInOrderEachFetchedOnce) {
  Served s;
  // Keys match whatever their case and "extra" is ignored. The list mixes a readable table, an
  // unreadable one, one without rows and a repeat.
  Answer a = s.Call("POST", kRows,
                    R"({"Project":"p","DATASET":"d","tables":["orders","missing","norows","orders"],"extra":true})",
                    {kAlice});
  ASSERT_EQ(a.status, 200) << a.body;
  nlohmann::json tables = a.json()["tables"];
  // One entry per requested name, so neither the unreadable table nor the repeat shortens the
  // answer.
  ASSERT_EQ(tables.size(), 4u);
  EXPECT_EQ(tables[0]["name"], "orders");
  EXPECT_EQ(tables[0]["fields"].size(), 4u);
  // Cell values arrive as text, the number 2 as "2". The table has four fields and the row shows
  // two, and the exact comparison requires the others to be absent.
  EXPECT_EQ(tables[0]["sample_rows"][1], (nlohmann::json{{"id", "2"}, {"note", "hi"}}));
  EXPECT_EQ(tables[1]["name"], "missing");  // cannot be read: its name only
  EXPECT_TRUE(tables[1]["fields"].empty());
  EXPECT_FALSE(tables[1].contains("sample_rows"));
  EXPECT_EQ(tables[2]["name"], "norows");
  EXPECT_EQ(tables[2]["fields"].size(), 4u);
  // A table with a schema but no rows keeps its four fields and drops the key.
  EXPECT_FALSE(tables[2].contains("sample_rows"));
  // The repeated name gets the same entry as its first occurrence, although the table was fetched
  // once, as checked next.
  EXPECT_EQ(tables[3], tables[0]);
  // Taken after the last call on purpose: the fake may need this mutex to record a request, and
  // WarehouseCalls takes it as well, so neither may run while it is held here.
  std::lock_guard lock(s.warehouse.mu);
  // Targets are compared in full, so a longer path or a query on the same table is not counted.
  EXPECT_EQ(std::count(s.warehouse.targets.begin(), s.warehouse.targets.end(),
                       "/bigquery/v2/projects/p/datasets/d/tables/orders"),
            1);
}

TEST(ChatCommands, ListsTheSlashCommandsOfTheCatalogInOrder) {
  // A server without a catalog still has the route and answers null, not an empty list or a 404.
  Served without;
  Answer none = without.Call("GET", "/chat/commands", "");
  EXPECT_EQ(none.status, 200);
  EXPECT_EQ(none.body, "{\"commands\":null}\n");

  Result<tooling::Commands> commands = tooling::NewCommands(tooling::testtools::CommandTools());
  ASSERT_TRUE(commands.ok()) << commands.error().message();
  Served with(std::make_shared<const tooling::Commands>(*commands));
  Answer listed = with.Call("GET", "/chat/commands", "");
  EXPECT_EQ(listed.status, 200);
  // Checked on the raw text because the parsed comparison below ignores the order of keys within
  // an object.
  EXPECT_THAT(listed.body, StartsWith("{\"commands\":[{\"name\":\"/search\",\"usage\":"));
  nlohmann::json want = nlohmann::json::array();
  // Commands without a description are expected with an empty text, so the key stays present.
  // Array comparison respects order, so this list must follow the catalog's.
  for (auto [name, usage, description] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"/search", "/search <words>", "search the documentation"},
           {"/read", "/read <document-id> [start-line] [max-lines]", ""},
           {"/page", "/page", ""},
           {"/end", "/end", ""},
           {"/switch", "/switch <on> [ratio] [label]", ""},
       }) {
    want.push_back({{"name", name}, {"usage", usage}, {"description", description}});
  }
  EXPECT_EQ(listed.json()["commands"], want);
}

}  // namespace
}  // namespace ot::api
