// The endpoint over a loopback listener with a fake registry and small tools shaped like the
// catalog's: what clients list, call and read, who calls run as, and the metadata document.
#include "endpoints/mcp/mcp.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/errors/fs_error.h"
#include "base/files/read_file.h"
#include "base/http/listener.h"
#include "base/mcp/client_test.h"
#include "core/experiment/errors.h"
#include "endpoints/api/apicore/fake_registry_test.h"
#include "endpoints/mcp/metadata.h"
#include "endpoints/mcp/tools.h"
#include "manage/laboratory/registry/registry.h"

namespace ot::mcp {
namespace {

using ::testing::HasSubstr;
using json = nlohmann::json;
using mcpserver::testclient::Answer;
using mcpserver::testclient::Client;

// A tool whose answer names who called it; "fail" in the arguments makes it fail with the
// error under that name.
class FakeEntry final : public tooling::Entry {
 public:
  // A view of nullopt gives an entry that the endpoint leaves out of its tool list; ModelTool
  // follows from the same value.
  FakeEntry(std::string name, tooling::Effect effect, std::optional<tooling::MCPView> view)
      : name_(std::move(name)), effect_(effect), view_(std::move(view)) {}
  std::string Description() const override { return "does " + name_; }
  tooling::Effect Effect() const override { return effect_; }
  // The arguments are pasted back unparsed as the "args" value, so a test sees the very text that
  // the endpoint handed over. For an anonymous call with {"alpha":1} the answer ends in
  // "args":{"alpha":1}}.
  Result<std::string> Invoke(const Context&, const tooling::Caller& caller, std::string_view args) const override {
    // The quotes belong to the search: {"zeta":"fail"} matches, a value such as "failed" does not.
    if (args.find("\"fail\"") != std::string_view::npos) {
      // The known error sits beneath a wrapping text, so the prefix of the tool's failure depends
      // on looking through the wrap.
      return Fail(Error::Wrap(Error::From(experiment::ErrEntityNotFound), "get_instance: Cow-9"));
    }
    // A call that arrives as another kind of caller gives a null pointer here and shows up as "?"
    // in place of a user id.
    const auto* request = std::get_if<tooling::Request>(&caller);
    std::string who = request ? apicore::testing::UserOf(request->Caller) : "?";
    return R"({"who":")" + who + R"(","args":)" + std::string(args) + "}";
  }
  std::optional<tooling::MCPView> MCP() const override { return view_; }
  std::string ModelSchema(tooling::Scope) const override { return Schema(); }
  bool ModelTool() const override { return view_.has_value(); }
  std::string Name() const override { return name_; }
  std::string Schema() const override {
    // "zeta" stands before "alpha" so that reordering is visible: nlohmann::json sorts object
    // keys, and a schema parsed and dumped through it would list "alpha" first.
    return R"({"type":"object","properties":{"zeta":{"type":"string"},"alpha":{"type":"integer"}}})";
  }
  std::optional<tooling::Command> Slash() const override { return std::nullopt; }

 private:
  std::optional<tooling::SlashRunner> Runner() const override { return std::nullopt; }
  std::string name_;
  tooling::Effect effect_;
  std::optional<tooling::MCPView> view_;
};

// The entries cover three effects, views with and without a widget, and one entry without a view.
// That one is second, so positions in the served list shift: deploy_scenario is tools[1] and
// reset_experiment tools[3]. Tests index by these positions, so a new entry belongs at the end
// unless they change too.
Entries Catalog() {
  using tooling::Widget;
  return {
      std::make_shared<FakeEntry>("list_scenarios", tooling::ReadOnly,
                                  tooling::MCPView{"List scenarios", Widget::ScenarioBrowserWidget}),
      std::make_shared<FakeEntry>("query_dataset", tooling::ReadOnly, std::nullopt),
      std::make_shared<FakeEntry>("deploy_scenario", tooling::Mutating, tooling::MCPView{"Deploy scenario"}),
      std::make_shared<FakeEntry>("get_available_events", tooling::ReadOnly,
                                  tooling::MCPView{"Get available events", Widget::InstanceViewWidget}),
      std::make_shared<FakeEntry>("reset_experiment", tooling::Destructive,
                                  tooling::MCPView{"Reset experiment", Widget::RunStatusWidget}),
  };
}

// Starts a fresh endpoint for each test, with the tool endpoint and the metadata route behind one
// loopback listener. Settings stay empty, so the URLs in the metadata come from the request.
class EndpointTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lab = std::make_shared<apicore::testing::FakeRegistry>();
    // Calls with this token run as user "operator".
    lab->tokens["operator-token"] = "operator";
    // Port 0 lets the system pick a free port, so tests can run side by side. The number is known
    // only after Bind, which is why the client gets its port at the end.
    port = *listener.Bind("127.0.0.1", 0);
    http::Handler endpoint = NewHandler(lab, Catalog(), Settings{});
    http::Handler metadata = ResourceMetadataHandler(Settings{});
    // A failed ASSERT in SetUp skips the test body, so no test talks to a listener that did not
    // start; TearDown still runs.
    ASSERT_TRUE(listener
                    .Serve([endpoint, metadata](http::ResponseWriter& w, const http::Request& r) {
                      // The path must match exactly; requests for other paths go to the tool
                      // endpoint.
                      if (r.EscapedPath() == kMetadataPath) return metadata(w, r);
                      endpoint(w, r);
                    })
                    .ok());
    client.port = port;
  }
  void TearDown() override { listener.Stop(); }

  // Pastes name and args into the request without escaping, so args must already be JSON text. It
  // returns the whole JSON-RPC message, from which the caller picks "result" or "error".
  json CallTool(const std::string& session, const std::string& name, const std::string& args,
                httplib::Headers headers = {}) {
    return client
        .Call(session,
              R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":")" + name +
                  R"(","arguments":)" + args + "}}",
              std::move(headers))
        .Last();
  }

  std::shared_ptr<apicore::testing::FakeRegistry> lab;
  http::Listener listener;
  int port = 0;
  Client client;
};

TEST_F(EndpointTest, ListsTheMCPToolsInCatalogOrderWithHintsAndWidgetKeys) {
  const std::string sid = client.Open();
  // Open hands back just the session id, so a further initialize is sent to see the serverInfo.
  Answer opened = client.Send("POST", R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})");
  EXPECT_EQ(opened.Last()["result"]["serverInfo"], (json{{"name", "ostrel"}, {"version", "0.1.0"}}));

  Answer listed = client.Call(sid, R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})");
  json tools = listed.Last()["result"]["tools"];
  // Fatal, because the checks below index up to tools[3].
  ASSERT_EQ(tools.size(), 4u) << "query_dataset has no MCP view";
  std::vector<std::string> names;
  for (const json& t : tools) names.push_back(t["name"]);
  EXPECT_THAT(names, ::testing::ElementsAre("list_scenarios", "deploy_scenario", "get_available_events",
                                            "reset_experiment"));
  EXPECT_EQ(tools[0]["title"], "List scenarios");
  EXPECT_EQ(tools[0]["description"], "does list_scenarios");
  // The whole object is compared, so a read-only tool must carry this one hint and no
  // destructiveHint.
  EXPECT_EQ(tools[0]["annotations"], (json{{"readOnlyHint", true}}));
  // A mutating tool has to say false outright, since MCP takes an absent destructiveHint as true.
  EXPECT_EQ(tools[1]["annotations"], (json{{"destructiveHint", false}}));
  EXPECT_EQ(tools[3]["annotations"], (json{{"destructiveHint", true}}));
  // Both keys name the same widget URI; a client may look for either one.
  EXPECT_EQ(tools[2]["_meta"], (json{{"openai/outputTemplate", "ui://widgets/instance-view"},
                                     {"ui.resourceUri", "ui://widgets/instance-view"}}));
  EXPECT_EQ(tools[3]["_meta"]["ui.resourceUri"], "ui://widgets/run-status");
  // deploy_scenario has a view but no widget, so the key must be absent, not empty or null.
  EXPECT_FALSE(tools[1].contains("_meta"));
  // Searched in the raw body, because the parsed json would show sorted keys whatever order was
  // sent.
  EXPECT_THAT(listed.body, HasSubstr(R"("inputSchema":{"type":"object","properties":{"zeta":)"))
      << "the entry's schema as written";
}

TEST_F(EndpointTest, CallsAnswerResultsWithWidgetMetaAndFailuresAsErrorResults) {
  const std::string sid = client.Open();
  json ok = CallTool(sid, "get_available_events", R"({"alpha":1})")["result"];
  // No Authorization header is sent, so the call runs as the anonymous principal.
  EXPECT_EQ(ok["content"][0]["text"], R"({"who":")" + auth::AnonymousPrincipal().UserID() + R"(","args":{"alpha":1}})");
  EXPECT_EQ(ok["_meta"]["openai/outputTemplate"], "ui://widgets/instance-view");
  EXPECT_FALSE(ok.contains("isError"));

  json failed = CallTool(sid, "get_available_events", R"({"zeta":"fail"})")["result"];
  EXPECT_EQ(failed["isError"], true);
  // Read from the left: the prefix chosen for the error, the wrapping text "get_instance: Cow-9",
  // then the message of ErrEntityNotFound.
  EXPECT_EQ(failed["content"][0]["text"], "not found: get_instance: Cow-9: entity not found");
  // The same tool carried widget keys on success above; a failure drops them, so there is no
  // widget to show for it.
  EXPECT_FALSE(failed.contains("_meta"));

  json plain = CallTool(sid, "deploy_scenario", "{}")["result"];
  EXPECT_FALSE(plain.contains("_meta"));
  // The whole message is kept here, since this answer is a protocol error and has no "result".
  json hidden = CallTool(sid, "query_dataset", "{}");
  EXPECT_EQ(hidden["error"]["code"], -32602) << "a tool without MCP view is an unknown tool";
}

TEST(ToolError, ThePrefixSaysWhatTheErrorIsOrWraps) {
  struct Case {
    Error err;
    std::string want;
  };
  // The prefix depends on what the error is or wraps, and the error's full message follows it
  // unchanged: ErrShuttingDown wrapped with "run" gives the retry prefix, then "run: ", then its
  // own text. The ENOENT case takes its expected text from the error itself, so the system's
  // wording is not fixed here. "boom" matches no known kind and gets no prefix.
  const Case cases[] = {
      {Error::Wrap(Error::From(registry::ErrShuttingDown), "run"),
       "temporarily unavailable, retry in a moment: run: the server is shutting down; try again in a moment"},
      {Error::From(experiment::ErrEntityNotFound), "not found: entity not found"},
      {Error::Wrap(Error::From(files::ErrMissing), "reading a.yaml"), "not found: reading a.yaml: no such file or directory"},
      {PathFailure("open", "/x/a.yaml", ENOENT), "not found: " + PathFailure("open", "/x/a.yaml", ENOENT).message()},
      {Error::From(experiment::ErrExperimentNotReady),
       "experiment not ready: experiment is not ready for interactive control"},
      {Error::From(experiment::ErrInvalidFilter), "invalid filter: invalid instance filter"},
      {Error::New("boom"), "boom"},
  };
  for (const Case& c : cases) {
    mcpserver::ToolResult r = ToolError(c.err);
    EXPECT_TRUE(r.IsError);
    // Comparing the vector also proves that there is exactly one text.
    EXPECT_EQ(r.Text, std::vector<std::string>{c.want});
  }
}

TEST_F(EndpointTest, CallsRunAsTheTokensPrincipalOrAnonymous) {
  const std::string anonymous = auth::AnonymousPrincipal().UserID();
  struct Case {
    std::string name;
    httplib::Headers headers;
    std::string who;
  };
  // Anonymous is reached by two ways. Without a token, as with no header or a bare "Bearer", the
  // middleware skips the token check; "nobody-knows" goes through the check, whose verifier gives
  // the anonymous principal instead of refusing. The upper-case row shows that the scheme's case
  // does not matter.
  const Case cases[] = {
      {"no_header", {}, anonymous},
      {"bearer_alone", {{"Authorization", "Bearer"}}, anonymous},
      {"upper_case_scheme", {{"Authorization", "BEARER operator-token"}}, "operator"},
      {"api_token", {{"Authorization", "Bearer tok-alice"}}, "alice"},
      {"unknown_token", {{"Authorization", "Bearer nobody-knows"}}, anonymous},
  };
  for (const Case& c : cases) {
    // Opened with the same headers as the call, because a session stays tied to the user who
    // opened it.
    const std::string sid = client.Open("2025-06-18", c.headers);
    json got = CallTool(sid, "deploy_scenario", "{}", c.headers)["result"];
    EXPECT_EQ(got["content"][0]["text"], R"({"who":")" + c.who + R"(","args":{}})") << c.name;
  }
  // A token in the query string is no credential.
  Client query{port, "/mcp?access_token=tok-alice"};
  const std::string sid = query.Open();
  // The tool's answer is a string inside the JSON body, so its quotes appear there with
  // backslashes.
  EXPECT_THAT(query.Call(sid, R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"deploy_scenario"}})")
                  .body,
              HasSubstr(R"(\"who\":\")" + anonymous + R"(\")"));
  // The session opened by alice refuses the operator.
  const std::string alice = client.Open("2025-06-18", {{"Authorization", "Bearer tok-alice"}});
  // Both tokens resolve to a user, so the 403 comes from the change of user and not from an
  // unknown token.
  EXPECT_EQ(client.Call(alice, R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})",
                        {{"Authorization", "Bearer operator-token"}})
                .status,
            403);
}

TEST(TokenInfo, CarriesThePrincipalForAnHour) {
  auth::Principal alice = auth::NewPrincipal("alice", auth::TierFree, "alice@example.org");
  // PrincipalToExtra reads the clock itself, so the expiry cannot be compared exactly; it must lie
  // between one hour after this moment and one hour after the later reading.
  const auto before = std::chrono::system_clock::now();
  mcpserver::TokenInfo info = PrincipalToExtra(alice);
  EXPECT_EQ(info.UserID, "alice");
  EXPECT_GE(info.Expiration, before + std::chrono::hours(1));
  EXPECT_LE(info.Expiration, std::chrono::system_clock::now() + std::chrono::hours(1));
  EXPECT_TRUE(info.Scopes.empty());
  apicore::testing::FakeRegistry lab;
  // The principal comes back equal as a whole, not just by its user id.
  EXPECT_EQ(PrincipalForRequest(lab, &info), alice);
  // A null info stands for a request that came without a token.
  EXPECT_TRUE(PrincipalForRequest(lab, nullptr).Anonymous());
  // A value of another type under the principal's key must end as anonymous, not as an exception.
  info.Extra["ot_principal"] = std::string("not a principal");
  EXPECT_TRUE(PrincipalForRequest(lab, &info).Anonymous());
}

// Binary mode keeps line ends as stored. A file that cannot be opened reads as an empty string,
// which the policy check in the widget test would reject.
std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST_F(EndpointTest, WidgetsAreServedByteForByte) {
  const std::string sid = client.Open();
  json listed = client.Call(sid, R"({"jsonrpc":"2.0","id":3,"method":"resources/list"})").Last()["result"];
  ASSERT_EQ(listed["resources"].size(), 3u);
  // The name repeats the URI, while the title holds the readable form.
  EXPECT_EQ(listed["resources"][0], (json{{"uri", "ui://widgets/preset-browser"},
                                          {"name", "ui://widgets/preset-browser"},
                                          {"title", "Preset browser"},
                                          {"description", "Inline widget for list_scenarios: browse the available scenarios."},
                                          {"mimeType", "text/html+skybridge"}}));
  for (const WidgetAsset& asset : kWidgetAssets) {
    json read = client
                    .Call(sid, R"({"jsonrpc":"2.0","id":4,"method":"resources/read","params":{"uri":")" +
                                   std::string(asset.URI) + R"("}})")
                    .Last()["result"]["contents"];
    // Fatal, because the checks below need read[0] to exist.
    ASSERT_EQ(read.size(), 1u) << asset.URI;
    EXPECT_EQ(read[0]["mimeType"], "text/html+skybridge");
    EXPECT_EQ(read[0]["uri"], std::string(asset.URI));
    EXPECT_EQ(read[0]["text"], FileBytes(std::string(asset.File)));  // tests run in this folder
    EXPECT_THAT(std::string(read[0]["text"]), HasSubstr("Content-Security-Policy"));
  }
}

TEST(WidgetResources, AMissingFileIsResourceNotFound) {
  // The loader finds no file, yet the list is still built in full; the failure appears when a
  // resource is read.
  std::vector<mcpserver::Resource> resources = WidgetResources([](std::string_view) { return std::nullopt; });
  ASSERT_EQ(resources.size(), 3u);
  Result<mcpserver::ResourceContents> read = resources[2].Read({});
  ASSERT_FALSE(read.ok());
  EXPECT_TRUE(Is(read.error(), mcpserver::ErrResourceNotFound));
}

TEST(ToolTable, FaultsStopTheProgram) {
  auto lab = std::make_shared<apicore::testing::FakeRegistry>();
  auto hidden = std::make_shared<FakeEntry>("query_dataset", tooling::ReadOnly, std::nullopt);
  // Calls ToolFor directly, since NewHandler leaves out entries without a view and would not reach
  // this fault. EXPECT_DEATH runs the statement in a child process and matches its error output.
  EXPECT_DEATH(ToolFor(hidden, lab), "mcp: entry query_dataset has no MCP view");
  // The view is present, so the effect alone can be what stops the program.
  auto odd = std::make_shared<FakeEntry>("odd", static_cast<tooling::Effect>(3), tooling::MCPView{"Odd"});
  EXPECT_DEATH(NewHandler(lab, {odd}, Settings{}), "mcp: unknown tooling effect");
}

TEST_F(EndpointTest, MetadataNamesTheResourceAndItsIssuer) {
  Client metadata{port, std::string(kMetadataPath)};
  Answer plain = metadata.Send("GET", "");
  EXPECT_EQ(plain.status, 200);
  EXPECT_EQ(plain.type, "application/json");
  json doc = json::parse(plain.body);
  // The whole document is compared, so with empty settings there must be no
  // "authorization_servers" key. The resource is built from the default scheme "http" and the host
  // the client used.
  EXPECT_EQ(doc, (json{{"resource", "http://127.0.0.1:" + std::to_string(port) + "/mcp"},
                       {"scopes_supported", {"free", "pro"}},
                       {"bearer_methods_supported", {"header"}},
                       {"resource_name", "Ostrel MCP"}}));
  EXPECT_EQ(plain.headers.find("Access-Control-Allow-Origin")->second, "*");
  EXPECT_EQ(plain.headers.find("Access-Control-Allow-Methods")->second, "GET, OPTIONS");
  EXPECT_EQ(plain.headers.find("Access-Control-Allow-Headers")->second, "Content-Type");
  // Both forwarded headers replace what the listener saw, port included, and "/mcp" is still
  // appended.
  json forwarded =
      json::parse(metadata.Send("GET", "", {{"X-Forwarded-Proto", "https"}, {"X-Forwarded-Host", "lab.example.org"}})
                      .body);
  EXPECT_EQ(forwarded["resource"], "https://lab.example.org/mcp");
  EXPECT_EQ(metadata.Send("OPTIONS", "").status, 204);
  EXPECT_EQ(metadata.Send("PUT", "{}").status, 405);
}

TEST(Metadata, SettingsDecideTheURLsAndTheIssuer) {
  http::Request r = http::NewRequest("GET", "/.well-known/oauth-protected-resource");
  r.Headers.Set("Host", "127.0.0.1:47615");
  // Three trailing slashes go and the path "/base" stays. A set public URL wins over the Host
  // header and gets no "/mcp" added.
  const Settings slashes{.PublicURL = "https://mcp.example.org/base///"};
  EXPECT_EQ(MCPResourceURL(slashes, r), "https://mcp.example.org/base");
  EXPECT_EQ(ProtectedResourceMetadataURL(slashes), "https://mcp.example.org/base/.well-known/oauth-protected-resource");
  // Without a public URL the path stands alone, as no request is at hand to supply a host.
  EXPECT_EQ(ProtectedResourceMetadataURL(Settings{}), "/.well-known/oauth-protected-resource");
  EXPECT_EQ(AuthorizationServer(Settings{}), std::nullopt);
  EXPECT_EQ(AuthorizationServer(Settings{.ProjectID = "proj-1"}), std::string(kIdentityIssuerPrefix) + "proj-1");
  // With both set, the explicit issuer wins over the project's.
  EXPECT_EQ(AuthorizationServer(Settings{.OAuthIssuer = "https://id.example.org", .ProjectID = "proj-1"}),
            "https://id.example.org");
  EXPECT_THAT(ProtectedResourceMetadata(Settings{.OAuthIssuer = "https://id.example.org"}, r),
              HasSubstr(R"("authorization_servers":["https://id.example.org"])"));
}

}  // namespace
}  // namespace ot::mcp
