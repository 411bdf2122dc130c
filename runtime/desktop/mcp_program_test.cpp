// The MCP endpoint of the running program, as an outside client reaches it on the loopback
// port: through the listener guard and the REST core's authentication, over the real lab.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/http/testcurl.h"
#include "base/mcp/client_test.h"
#include "runtime/desktop/program_fixture_test.h"

namespace ot::desktop {
namespace {

using ::testing::HasSubstr;
using json = nlohmann::json;
using mcpserver::testclient::Client;

// Runs the program for real and talks to its MCP endpoint in two ways: one test sends JSON-RPC
// itself through Client and curl, the other starts a Node client and checks the JSON report it
// prints. Both take the same steps in order: build the environment from Env(), wait for the ready
// line, get the port from standard error, then read the operator token from the data folder. In
// the first test the session id from Open goes into each later call, and the scenario picked from
// list_scenarios supplies the arguments for the run. Both end by closing the program's input and
// expecting exit status 0.
std::string Slurp(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Takes base by value, so the shared slugs object stays unchanged between calls. Keys in more
// overwrite equal keys in base.
json With(json base, const json& more) {
  base.update(more);
  return base;
}

// Returns only the "result" of the last message in the reply. A tool that fails still answers with
// a result, so callers look for "isError" in it.
json CallTool(const Client& c, const std::string& sid, const std::string& token, const std::string& name,
              const json& args) {
  json msg = {{"jsonrpc", "2.0"}, {"id", 7}, {"method", "tools/call"}, {"params", {{"name", name}, {"arguments", args}}}};
  return c.Call(sid, msg.dump(), {{"Authorization", "Bearer " + token}}).Last()["result"];
}

TEST_F(ProgramTest, ServesTheToolsToOutsideClientsAsTheTokensPrincipal) {
  std::map<std::string, std::string> env = Env();
  // Env() creates a fresh database on each call, so it is called once and the examples folder is
  // added to that copy. Without examples the later steps would have no scenario to run.
  env["OT_DESKTOP_EXAMPLES"] = OT_DESKTOP_EXAMPLES_DIR;
  Program p(env);
  ASSERT_TRUE(p.ReadUntilOut("{\"ready\":true}\n")) << p.err;
  const int port = p.Port();
  ASSERT_GT(port, 0) << p.err;
  const std::string token = Slurp(dir_.path() / "admin-token");
  ASSERT_EQ(token.size(), 64u);
  const Client c{port};

  // Every local user reaches the port: without a token a client gets nothing, a token that
  // names nobody is refused, as on the REST routes.
  const std::string init = R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})";
  EXPECT_EQ(c.Send("POST", init).status, 401);
  EXPECT_EQ(c.Send("POST", init, {{"Authorization", "Bearer not-" + token}}).status, 401);

  // The upper-case scheme checks that "Bearer" is matched without regard to case; the other calls
  // use the usual spelling.
  const std::string sid = c.Open("2025-06-18", {{"Authorization", "BEARER " + token}});
  ASSERT_EQ(sid.size(), 32u);
  json tools = c.Call(sid, R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})", {{"Authorization", "Bearer " + token}})
                   .Last()["result"]["tools"];
  std::vector<std::string> with_widget;
  for (const json& t : tools) {
    if (t.contains("_meta")) with_widget.push_back(t["name"]);
  }
  EXPECT_THAT(with_widget, ::testing::UnorderedElementsAre("list_scenarios", "get_available_events", "run_experiment",
                                                           "get_run_status"));
  // The whole catalog is mounted: every tool with an MCP view, in catalog order.
  std::vector<std::string> names;
  for (const json& t : tools) names.push_back(t["name"]);
  EXPECT_THAT(names, ::testing::ElementsAre("list_scenarios", "validate_scenario", "deploy_scenario", "get_scenario_yaml",
                                            "list_instances", "get_instance", "get_available_events", "request_event",
                                            "download_dataset", "run_experiment", "get_run_status",
                                            "checkpoint_experiment", "resume_experiment", "reset_experiment",
                                            "hibernate"));

  json listed = CallTool(c, sid, token, "list_scenarios", json::object());
  EXPECT_EQ(listed["_meta"]["ui.resourceUri"], "ui://widgets/preset-browser");
  // The tool's answer is JSON carried as a string inside the first content item, so it needs a
  // second parse.
  json scenarios = json::parse(std::string(listed["content"][0]["text"]))["scenarios"];
  ASSERT_FALSE(scenarios.empty()) << listed.dump();
  json ping;
  for (const json& s : scenarios) {
    // The first scenario is kept as a fallback, and any later one with "ing" in its name replaces
    // it. With names "a", "ping-pong", "b" the choice goes from "a" to "ping-pong" and stays
    // there.
    if (std::string(s["name"]).find("ing") != std::string::npos || ping.is_null()) ping = s;
  }
  const json slugs = {{"lab", ping["lab"]}, {"workbench", ping["workbench"]}, {"scenario", ping["scenario"]}};

  // The installed example runs a preview of its own first: the call waits its turn.
  json started;
  // Up to 300 tries with 100 ms between them give the preview about 30 seconds to finish. Any
  // error is retried, and the last one is printed by the assertion after the loop.
  for (int i = 0; i < 300; ++i) {
    started = CallTool(c, sid, token, "run_experiment", With(slugs, {{"turns", 3}}));
    if (!started.contains("isError")) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_FALSE(started.contains("isError")) << started.dump();
  EXPECT_EQ(started["_meta"]["ui.resourceUri"], "ui://widgets/run-status");
  bool done = false;
  for (int i = 0; i < 300 && !done; ++i) {
    json status = CallTool(c, sid, token, "get_run_status", slugs);
    ASSERT_FALSE(status.contains("isError")) << status.dump();
    EXPECT_EQ(status["_meta"]["openai/outputTemplate"], "ui://widgets/run-status");
    // Comparing with true makes a missing "done" count as not finished, since a null value is
    // unequal to true.
    done = json::parse(std::string(status["content"][0]["text"]))["done"] == true;
    if (!done) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(done);

  json missing = CallTool(c, sid, token, "get_instance",
                          With(slugs, {{"machine_type", "NoSuchMachine"}, {"instance_id", "NoSuchMachine-1"}}));
  EXPECT_EQ(missing["isError"], true);
  EXPECT_THAT(std::string(missing["content"][0]["text"]), HasSubstr("not found: "));
  EXPECT_FALSE(missing.contains("_meta"));

  json widget = c.Call(sid, R"({"jsonrpc":"2.0","id":3,"method":"resources/read","params":{"uri":"ui://widgets/run-status"}})",
                       {{"Authorization", "Bearer " + token}})
                    .Last()["result"]["contents"];
  ASSERT_EQ(widget.size(), 1u);
  EXPECT_EQ(widget[0]["mimeType"], "text/html+skybridge");

  // A page that rebinds its name to the loopback address, or another origin, gets no answer
  // and runs no tool.
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/mcp";
  const std::string reset = R"({"jsonrpc":"2.0","id":9,"method":"tools/call","params":{"name":"reset_experiment"}})";
  // Each request carries the valid token and the live session, so the 403 is owed to the foreign
  // header alone.
  for (const std::string& foreign : {std::string("Host: evil.example"), std::string("Origin: http://evil.example")}) {
    http::testcurl::Result r = http::testcurl::Run(
        {"-s", "-w", "\n%{http_code}", "-X", "POST", "-H", foreign, "-H", "Authorization: Bearer " + token, "-H",
         "Mcp-Session-Id: " + sid, "-H", "Content-Type: application/json", "-H",
         "Accept: application/json, text/event-stream", "--data-binary", reset, url});
    // The -w option makes curl print the status on a line of its own after the body, so the text
    // after the last line feed is the status.
    EXPECT_EQ(r.out.substr(r.out.rfind('\n') + 1), "403") << r.out;
    EXPECT_THAT(r.out, Not(HasSubstr("jsonrpc")));
  }

  // DELETE ends the session; the same id with the same valid token must then get 404, not 401.
  EXPECT_EQ(c.Send("DELETE", "", {{"Mcp-Session-Id", sid}, {"Authorization", "Bearer " + token}}).status, 200);
  EXPECT_EQ(c.Call(sid, R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})", {{"Authorization", "Bearer " + token}})
                .status,
            404);
  // The end of its input is what tells the program to exit. Wait drains both outputs before it
  // reaps the process, so closing the input has to come first.
  p.CloseInput();
  EXPECT_EQ(p.Wait(), 0) << p.err;
}

// The protocol makers' own client agrees with the endpoint on every exchange it makes.
TEST_F(ProgramTest, TheOfficialClientListsCallsReadsAndEndsItsSession) {
  // Checked before the program starts, so a skipped test creates no database.
  const std::string sdk = std::string(OT_DEPS_DIR) + "/npm/mcp-client/.complete";
  if (std::string(OT_NODE).empty() || !std::filesystem::exists(sdk)) GTEST_SKIP() << "scripts/setup installs node and the MCP client";
  std::map<std::string, std::string> env = Env();
  env["OT_DESKTOP_EXAMPLES"] = OT_DESKTOP_EXAMPLES_DIR;
  Program p(env);
  ASSERT_TRUE(p.ReadUntilOut("{\"ready\":true}\n")) << p.err;
  const int port = p.Port();
  ASSERT_GT(port, 0) << p.err;
  const std::string token = Slurp(dir_.path() / "admin-token");
  // Standard error is merged into the output so that a client failure shows up in the assertion
  // message below. It also means that any stray warning makes the JSON parse fail.
  const std::string command = "OT_TEST_TOKEN='" + token + "' '" + OT_NODE + "' '" + OT_MCP_CLIENT + "' '" +
                              OT_DEPS_DIR + "' 'http://127.0.0.1:" + std::to_string(port) + "/mcp' 2>&1";
  std::string printed;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, pipe)) > 0;) printed.append(buf, n);
    ::pclose(pipe);
  }
  // With exceptions off, bad or empty output gives a discarded value instead of a throw, which
  // also covers a popen that failed.
  json seen = json::parse(printed, nullptr, false);
  ASSERT_FALSE(seen.is_discarded()) << printed;
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(seen["server"], (json{{"name", "ostrel"}, {"version", "0.1.0"}}));
  EXPECT_EQ(seen["protocol"], "2025-11-25");
  for (const json& tool : seen["tools"]) {
    SCOPED_TRACE(tool.dump());
    EXPECT_EQ(tool["schema_type"], "object");
    const std::string name = tool["name"];
    const bool widget = name == "list_scenarios" || name == "get_available_events" || name == "run_experiment" ||
                        name == "get_run_status";
    // Checks both directions: the four widget tools must have metadata and the others must have
    // none. A new widget tool has to be added here and to the list in the test above.
    EXPECT_EQ(!tool["meta"].is_null(), widget);
    EXPECT_TRUE(tool["annotations"].contains("readOnlyHint") || tool["annotations"].contains("destructiveHint"));
  }
  // Also catches an empty tool list, for which the loop above would check nothing.
  EXPECT_EQ(seen["tools"][0]["name"], "list_scenarios");
  EXPECT_EQ(seen["tools"][0]["annotations"], (json{{"readOnlyHint", true}}));
  EXPECT_EQ(seen["list_scenarios"]["meta"]["openai/outputTemplate"], "ui://widgets/preset-browser");
  EXPECT_FALSE(seen["list_scenarios"]["scenarios"].empty());
  EXPECT_EQ(seen["missing"]["isError"], true);
  EXPECT_FALSE(std::string(seen["missing"]["text"]).empty());  // before any run: no experiment yet
  EXPECT_TRUE(seen["missing"]["meta"].is_null());
  EXPECT_THAT(std::string(seen["unknown_tool"]), HasSubstr("Unknown tool: query_dataset"));
  // Three plain strings make a JSON array, so the order of the resources matters here, while the
  // pairs in the next check make an object.
  EXPECT_EQ(seen["resources"], (json{"ui://widgets/preset-browser", "ui://widgets/instance-view",
                                     "ui://widgets/run-status"}));
  EXPECT_EQ(seen["widget"], (json{{"count", 1}, {"mimeType", "text/html+skybridge"}, {"html", true}}));
  EXPECT_EQ(seen["after_delete"], 404);
  p.CloseInput();
  EXPECT_EQ(p.Wait(), 0) << p.err;
}

}  // namespace
}  // namespace ot::desktop
