/*
 * Takes scenario text through the whole chain: compiling it to a view and config, building the
 * OpenAPI document, encoding that as JSON and converting the JSON to YAML. The results are held
 * against golden files, against single members picked out of the parsed JSON, and against a
 * validator run under Node. The helpers record a failure and hand back an empty value, so the
 * calling test runs on and may report further failures. One test changes the process environment
 * and depends on the order of its own steps.
 */
#include "endpoints/api/codegen/openapi.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "base/testing/golden.h"
#include "base/testing/scratch_dir.h"
#include "core/engine/compile/compile.h"
#include "endpoints/api/codegen/handlers.h"
#include "endpoints/api/codegen/schemas.h"

namespace ot::codegen {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// An unreadable file gives an empty string, not a failure of its own; a wrong path shows up only
// where the text is used.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The view and config of a scenario text, valid or not.
compile::ModelResult View(const std::string& text) {
  Result<compile::ModelResult> view =
      compile::Model(compile::NewSourceBuffer(text, OT_TESTDATA_DIR), projection::ModelFormAuthored);
  // A fatal assertion needs a function that returns void, so a failed compile is recorded here and
  // an empty result goes back. The conditional reads error() only when there is one.
  EXPECT_TRUE(view.ok()) << (view.ok() ? "" : view.error().message());
  return view.ok() ? *std::move(view) : compile::ModelResult{};
}

std::string Encode(const OASDoc& doc) {
  Result<std::string> json = EncodeJSON(doc);
  EXPECT_TRUE(json.ok()) << (json.ok() ? "" : json.error().message());
  return json.ok() ? *json : std::string();
}

// The JSON text indented for reading, with the served text's escapes of '<', '>' and '&' kept.
std::string Indented(const std::string& json) {
  const std::string plain = ordered_json::parse(json).dump(2);
  std::string out;
  for (char c : plain) {
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else {
      out.push_back(c);
    }
  }
  return out + "\n";
}

// The path is the same for whatever scenario is passed, so expectations on routes start with
// coffee-shop even when the scenario has another name.
OASDoc Build(const std::string& text, std::string_view server = "http://127.0.0.1:8080/api") {
  const compile::ModelResult view = View(text);
  return BuildOpenAPISpec("/scenarios/lab/bench/coffee-shop", view.View.Name, server, view.View, view.Config.get());
}

TEST(OpenAPIDocument, GoldenJSONAndYAML) {
  const std::string json = Encode(Build(ReadFile(fs::path(OT_TESTDATA_DIR) / "two_machines.yaml")));
  testing::ExpectGolden(std::string(OT_TESTDATA_DIR) + "/two_machines.openapi.json", Indented(json));
  // The served text itself: compact, with '<', '>' and '&' escaped.
  EXPECT_THAT(json, HasSubstr("Coffee \\u003cShop\\u003e \\u0026 Co"));
  EXPECT_THAT(json, HasSubstr("lower bound (\\u003e=)"));
  // Searching backwards from position 0 can match only at the start, so 0 means "begins with" and
  // anything else gives npos.
  EXPECT_EQ(json.rfind("{\"openapi\":\"3.0.3\",\"info\":", 0), 0u);
  Result<std::string> yaml = JSONToYAML(json);
  ASSERT_TRUE(yaml.ok()) << yaml.error().message();
  testing::ExpectGolden(std::string(OT_TESTDATA_DIR) + "/two_machines.openapi.yaml", *yaml);
  // The JSON opens with "openapi", but sorted keys put "components" first in the YAML.
  EXPECT_EQ(yaml->rfind("components:", 0), 0u);
}

TEST(OpenAPIDocument, TitleServersAndMemberOrder) {
  const std::string text = "type: ostrel_scenario\nstate_machines:\n  A:\n    states: {S: {}}\n";
  const compile::ModelResult view = View(text);
  OASDoc doc = BuildOpenAPISpec("/scenarios/l/w/s", "", "", view.View, view.Config.get());
  EXPECT_EQ(doc.Info.Title, "/scenarios/l/w/s — Experiment API");
  EXPECT_THAT(doc.Info.Description, HasSubstr("of the \"/scenarios/l/w/s\" scenario (at /scenarios/l/w/s)"));
  const ordered_json parsed = ordered_json::parse(Encode(doc));
  std::vector<std::string> keys;
  for (const auto& [key, value] : parsed.items()) keys.push_back(key);
  EXPECT_THAT(keys, ElementsAre("openapi", "info", "tags", "paths", "components"));  // no servers
  std::vector<std::string> tags;
  for (const auto& t : parsed["tags"]) tags.push_back(t["name"]);
  // The entity type's tag stands between the fixed ones, with Telemetry last.
  EXPECT_THAT(tags, ElementsAre("Experiments", "Entities", "A", "Telemetry"));
}

TEST(OpenAPIDocument, FilterParametersFollowTheFieldsInOrder) {
  const compile::ModelResult view = View(ReadFile(fs::path(OT_TESTDATA_DIR) / "two_machines.yaml"));
  std::vector<std::string> got;
  for (const OASParameter& p : FilterParams(view.Config->GetStateMachine("Coffee Shop"))) {
    // Flattens a parameter to one line, with the slash only when there is a format: "cups integer
    // ..." but "opened string/date-time ...".
    got.push_back(p.Name + " " + p.Schema.Schema->Type + (p.Schema.Schema->Format.empty() ? "" : "/") +
                  p.Schema.Schema->Format + " " + p.Description);
  }
  // Fields in the compiled machine's order; the catalog row filters by text, the catalog's float
  // attribute by number, the taxonomy by equality, the location as a string.
  EXPECT_THAT(
      got,
      ElementsAre(
          "grade string Filter grade by equality.",
          "bean string Filter bean to values containing this text, ignoring case.",
          "bean_price number Filter bean_price by equality.",
          "bean_price.gte number Filter bean_price by lower bound (>=).",
          "bean_price.lte number Filter bean_price by upper bound (<=).", "cups integer Filter cups by equality.",
          "cups.gte integer Filter cups by lower bound (>=).", "cups.lte integer Filter cups by upper bound (<=).",
          "label string Filter label to values containing this text, ignoring case.",
          "score number Filter score by equality.", "score.gte number Filter score by lower bound (>=).",
          "score.lte number Filter score by upper bound (<=).", "opened string/date-time Filter opened by equality.",
          "opened.gte string/date-time Filter opened by lower bound (>=).",
          "opened.lte string/date-time Filter opened by upper bound (<=).", "pos string Filter pos by equality."));
  EXPECT_TRUE(FilterParams(nullptr).empty());
}

TEST(OpenAPIDocument, SchemaNames) {
  // Replacement goes by character, not by byte: the two UTF-8 bytes of "é" give one "_", and the
  // six bytes of "日本" give two.
  const std::pair<const char*, const char*> cases[] = {
      {"Coffee Shop", "Coffee_Shop"}, {"a.b-c_d", "a.b-c_d"}, {"Café", "Caf_"}, {"x/{y}?", "x__y__"}, {"日本", "__"}};
  for (const auto& [name, want] : cases) EXPECT_EQ(SanitizeSchemaName(name), want) << name;
}

// Names that collide with one another or with the document's fixed names.
constexpr const char* kClashing = R"(type: ostrel_scenario
name: clashes
state_machines:
  A B:
    states: {S: {events: [{name: go, actions: [{type: transition, state: S}]}]}}
  A_B:
    states: {S: {}}
  Entities:
    states: {S: {}}
  Run:
    states: {S: {}}
  Telemetry:
    states: {S: {}}
  "x/{y}?":
    states: {S: {}}
  "true":
    states: {"null": {}, "1": {}, "~": {}}
)";

TEST(OpenAPIDocument, ClashingNamesStayApart) {
  const ordered_json doc = ordered_json::parse(Encode(Build(kClashing)));
  const ordered_json& schemas = doc["components"]["schemas"];
  EXPECT_TRUE(schemas.contains("Fields_A_B"));
  // "A B" sanitizes to "A_B" and comes first, so it keeps the name; the type really called "A_B"
  // is second in the model and gets "_2".
  EXPECT_TRUE(schemas.contains("Fields_A_B_2"));
  const std::string e = "/scenarios/lab/bench/coffee-shop/experiment";
  const ordered_json& paths = doc["paths"];
  EXPECT_EQ(paths[e + "/a-b/{entityId}"]["get"]["operationId"], "get_A_B");
  // The two types' paths differ already (a-b and a_b); only the operation id needs the suffix.
  EXPECT_EQ(paths[e + "/a_b/{entityId}"]["get"]["operationId"], "get_A_B_2");
  EXPECT_EQ(paths[e + "/a_b/{entityId}"]["get"]["responses"]["200"]["content"]["application/json"]["schema"]["$ref"],
            "#/components/schemas/Fields_A_B_2");
  // The fixed routes win over a type's list route on the same path; the run route keeps its
  // POST beside the list of "Run".
  EXPECT_EQ(paths[e + "/entities"]["get"]["operationId"], "listEntityTypes");
  EXPECT_EQ(paths[e + "/run"]["post"]["operationId"], "run");
  EXPECT_EQ(paths[e + "/run"]["get"]["operationId"], "list_Run");
  // The slash, braces and question mark of "x/{y}?" are percent-escaped. Bare, the slash would
  // split the segment and "{y}" would read as a second path parameter beside entityId.
  EXPECT_TRUE(paths.contains(e + "/x%2F%7By%7D%3F/{entityId}"));
  std::vector<std::string> tags;
  for (const auto& t : doc["tags"]) tags.push_back(t["name"]);
  // Three fixed tags and seven types give eight entries, since the types Entities and Telemetry
  // share the fixed tags. Telemetry then stands at its type's place in the model, not at the end.
  EXPECT_THAT(tags, ElementsAre("Experiments", "Entities", "A B", "A_B", "Run", "Telemetry", "x/{y}?", "true"));
  Result<std::string> yaml = JSONToYAML(doc.dump());
  ASSERT_TRUE(yaml.ok());
  // Unquoted, these entries would read back as a boolean and a null.
  EXPECT_THAT(*yaml, HasSubstr("- 'true'"));
  EXPECT_THAT(*yaml, HasSubstr("- '~'"));
}

TEST(OpenAPIServerURL, FromTheEnvironmentOrTheForwardedHeaders) {
  // This test binary runs no threads of its own, so the environment may change here.
  http::Request r = http::NewRequest("GET", "/x");
  r.Headers.Set("Host", "127.0.0.1:8080");
  ::unsetenv("OT_API_PUBLIC_URL");
  // With neither the variable nor forwarded headers, the scheme is http and the host comes from
  // Host.
  EXPECT_EQ(APIBaseURL(r), "http://127.0.0.1:8080");
  r.Headers.Set("X-Forwarded-Proto", "https");
  r.Headers.Set("X-Forwarded-Host", "studio.example");
  EXPECT_EQ(APIBaseURL(r), "https://studio.example");
  // Two bytes that are not valid UTF-8, each expected back as one U+FFFD. The escape \xfe ends
  // only because "h" is no hex digit; a host starting with a to f would be read into it.
  r.Headers.Set("X-Forwarded-Host", "bad\xff\xfehost");
  EXPECT_EQ(APIBaseURL(r), "https://bad\uFFFD\uFFFDhost");
  ::setenv("OT_API_PUBLIC_URL", "http://127.0.0.1:9/api/", 1);
  // The variable wins over the forwarded headers, which are still set; its path stays and the
  // trailing slash goes.
  EXPECT_EQ(APIBaseURL(r), "http://127.0.0.1:9/api");
  ::setenv("OT_API_PUBLIC_URL", "///", 1);
  // Nothing is left of "///" once the slashes are stripped, so it counts as unset and the headers
  // decide again.
  EXPECT_EQ(APIBaseURL(r), "https://bad\uFFFD\uFFFDhost");
  ::unsetenv("OT_API_PUBLIC_URL");
}

TEST(OpenAPIDocument, YAMLConversionRefusesWhatIsNoJSON) { EXPECT_FALSE(JSONToYAML("{\"a\":").ok()); }

// Every document the tests build goes through an independent OpenAPI validator.
TEST(OpenAPIDocument, DocumentsValidate) {
  // A missing tool fails the test instead of skipping it, so documents cannot go unvalidated
  // unnoticed.
  ASSERT_TRUE(fs::exists(OT_NODE)) << "node is not installed (" << OT_NODE << "); run scripts/setup";
  const fs::path checker = fs::path(OT_DEPS_DIR) / "npm" / "openapi-checks" / "node_modules" / "@apidevtools";
  ASSERT_TRUE(fs::exists(checker / "swagger-parser")) << "swagger-parser is not installed; run scripts/setup";

  std::vector<std::pair<std::string, std::string>> scenarios = {
      {"two_machines", ReadFile(fs::path(OT_TESTDATA_DIR) / "two_machines.yaml")}, {"clashes", kClashing}};
  for (const char* folder : {"bench/scenarios", "runtime/desktop/examples"}) {
    const fs::path root = fs::path(OT_SOURCE_DIR) / folder;
    if (!fs::exists(root)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      if (entry.path().extension() != ".yaml") continue;
      const std::string text = ReadFile(entry.path());
      // Passes over YAML files that are not scenarios, by a plain search for the type's name.
      if (text.find("ostrel_scenario") == std::string::npos) continue;
      scenarios.emplace_back(entry.path().stem().string(), text);
    }
  }
  // Two entries are built in, so this demands at least one scenario found on disk; a missing
  // folder alone is tolerated above.
  ASSERT_GT(scenarios.size(), 2u);
  testing::ScratchDir dir{"ot-openapi"};
  std::string files;
  for (const auto& [name, text] : scenarios) {
    const std::string json = Encode(Build(text));
    Result<std::string> yaml = JSONToYAML(json);
    ASSERT_TRUE(yaml.ok()) << name;
    // Both forms of each document are checked. The paths are quoted because std::system hands the
    // line to a shell.
    files += " '" + dir.Write(name + ".json", json).string() + "'";
    files += " '" + dir.Write(name + ".yaml", *yaml).string() + "'";
  }
  const std::string command =
      std::string(OT_NODE) + " '" + OT_TESTDATA_DIR + "/validate_openapi.cjs' '" + OT_DEPS_DIR + "'" + files;
  // One validator run covers all the files, and a failure prints the command so that it can be
  // repeated by hand.
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

}  // namespace
}  // namespace ot::codegen
