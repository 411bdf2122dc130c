// The catalog over the real registry and the chat library fixture: the forty tools in their
// order, what each offers where, every definition reviewed in one golden file and checked by an
// independent schema validator, and the chat commands parsed and answered by the real tools.
#include <filesystem>

#include "agentics/tooling/catalog/catalog.h"
#include "base/testing/golden.h"
#include "base/testing/scratch_dir.h"
#include "manage/laboratory/registry/live_world_fixture_test.h"

namespace ot::toolcatalog {
namespace {

namespace fs = std::filesystem;
using ::ot::testing::StatusIs;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Position matters as well as membership: ElementsAreArray fails on a moved, missing or extra
// name, so a new tool goes in at its own catalog position, and the counts in the tests below
// change with it.
const std::vector<std::string> kOrder = {
    "find_doc_lines",      "read_doc",           "read_current_docs_page", "where",
    "navigate",            "find_links",         "offer_links",            "list_scenarios",
    "assemble_quickstart", "validate_scenario",  "deploy_scenario",        "get_scenario_yaml",
    "build_scenario_context", "document_spec",   "render_document",        "read_osi_model",
    "validate_osi_metrics", "add_osi_metrics",   "draft_documents",        "write_document",
    "scaffold_entities",   "save_document_specs", "read_current_experiment", "list_instances",
    "get_instance",        "get_instances",      "get_available_events",   "request_event",
    "describe_dataset",    "query_dataset",      "check_sql",              "download_dataset",
    "run_experiment",      "get_run_status",     "checkpoint_experiment",  "resume_experiment",
    "reset_experiment",    "hibernate",          "try",                    "end",
};

// Its words end up in the golden file, so renaming one changes the expected text. A value outside
// the four enumerators falls through the switch to "unknown".
std::string_view WidgetName(tooling::Widget widget) {
  switch (widget) {
    case tooling::Widget::NoWidget:
      return "NoWidget";
    case tooling::Widget::ScenarioBrowserWidget:
      return "ScenarioBrowserWidget";
    case tooling::Widget::InstanceViewWidget:
      return "InstanceViewWidget";
    case tooling::Widget::RunStatusWidget:
      return "RunStatusWidget";
  }
  return "unknown";
}

class CatalogTest : public registry::LiveWorldTest {
 protected:
  // The base runs first because New takes reg, which is inherited from it. A failed ASSERT here
  // makes gtest skip the test body, so the tests can use catalog without a null check.
  void SetUp() override {
    LiveWorldTest::SetUp();
    Result<chat::Library> loaded = chat::Load(OT_LIBRARY_FIXTURE);
    ASSERT_TRUE(loaded.ok()) << loaded.error().message();
    // The library gets its final heap address before New receives the raw pointer; moving it
    // afterwards would leave the catalog pointing at the old place.
    library = std::make_unique<chat::Library>(std::move(*loaded));
    Result<std::shared_ptr<const Catalog>> built = New({.Lab = reg, .Library = library.get()});
    ASSERT_TRUE(built.ok()) << built.error().message();
    catalog = *built;
  }
  void TearDown() override {
    // The catalog shares the registry, so it lets go of its reference before the base takes the
    // laboratory down. The library is still alive at this point.
    catalog.reset();
    LiveWorldTest::TearDown();
  }
  // Declared before catalog: members are destroyed in reverse order, so the library outlives the
  // catalog even if TearDown did not reset it.
  std::unique_ptr<chat::Library> library;
  std::shared_ptr<const Catalog> catalog;
};

TEST_F(CatalogTest, FortyToolsInTheirOrderAndACopyForTheCaller) {
  std::vector<std::shared_ptr<const tooling::Entry>> all = catalog->All();
  std::vector<std::string> names;
  for (const auto& entry : all) names.push_back(entry->Name());
  EXPECT_THAT(names, ElementsAreArray(kOrder));
  // Emptying the returned vector must leave the catalog's own list whole, which the count of 40 on
  // a fresh call shows.
  all.clear();
  EXPECT_EQ(catalog->All().size(), 40u);
  // Compares pointers, not names: Find and the typed field must lead to the same object. The
  // conversion to Entry gives both sides one type.
  EXPECT_EQ(catalog->Find("get_run_status"), std::shared_ptr<const tooling::Entry>(catalog->GetRunStatus));
  EXPECT_EQ(catalog->Find("nothing"), nullptr);

  int mcp = 0, model = 0;
  for (const auto& entry : catalog->All()) {
    mcp += entry->MCP().has_value() ? 1 : 0;
    model += entry->ModelTool() ? 1 : 0;
  }
  EXPECT_EQ(mcp, 15);
  // A tool with an MCP view counts as a model tool too, so the 27 are the 15 above and 12 that
  // only their definition opens to models.
  EXPECT_EQ(model, 27);

  std::vector<std::string> commands;
  for (const tooling::Command& command : catalog->Commands().List()) commands.push_back(command.Name);
  // Six of the forty tools have a command, listed in catalog order: "/search" belongs to the first
  // tool, find_doc_lines, and "/end" to the last.
  EXPECT_THAT(commands, ElementsAreArray({"/search", "/read", "/page", "/experiment", "/try", "/end"}));
}

// Every tool's definition as the catalog offers it, for review against the texts it must carry.
TEST_F(CatalogTest, EveryDefinitionMatchesItsReviewedText) {
  std::string text;
  for (const auto& entry : catalog->All()) {
    text += "## " + entry->Name() + "\n";
    text += "effect: " + std::string(tooling::EffectText(entry->Effect())) + "\n";
    // The mcp, slash and model schema lines appear only where they apply, so a tool that gains or
    // loses a view shows up in the golden file as a whole line.
    if (const auto view = entry->MCP()) {
      text += "mcp: " + view->Title + " (" + std::string(WidgetName(view->Widget)) + ")\n";
    }
    text += std::string("model: ") + (entry->ModelTool() ? "yes" : "no") + "\n";
    if (const auto command = entry->Slash()) text += "slash: " + command->Name + "\n";
    text += "description: " + entry->Description() + "\n";
    text += "schema: " + entry->Schema() + "\n";
    const std::string bound = entry->ModelSchema(tooling::ScenarioScope);
    // Printed only when binding the scenario changes the schema; for other tools the line would
    // repeat the one above.
    if (bound != entry->Schema()) text += "model schema: " + bound + "\n";
    text += "\n";
  }
  ::ot::testing::ExpectGolden(std::string(OT_TESTDATA_DIR) + "/catalog.golden", text);
}

TEST_F(CatalogTest, EverySchemaPassesAnIndependentValidator) {
  // Without this check a missing node would show up only as a nonzero status of the command below,
  // with no hint of the cause.
  ASSERT_TRUE(fs::exists(OT_NODE)) << "node is not installed (" << OT_NODE << "); run scripts/setup";
  std::string cases = "[";
  for (const auto& entry : catalog->All()) {
    // Forty tools in two scopes make 80 cases. The scope's number goes into the case name to tell
    // the two schemas of one tool apart.
    for (tooling::Scope scope : {tooling::Unscoped, tooling::ScenarioScope}) {
      // The text starts as "[", one character long, so a size above 1 means that an element is
      // already there and a comma is due.
      cases += std::string(cases.size() > 1 ? "," : "") + R"({"name":")" + entry->Name() + "/" +
               std::to_string(static_cast<int>(scope)) + R"(","schema":)" + entry->ModelSchema(scope) + "}";
    }
  }
  cases += "]";
  ot::testing::ScratchDir dir{"ot-catalog-ajv"};
  const fs::path file = dir.Write("cases.json", cases);
  const std::string command =
      std::string(OT_NODE) + " '" + OT_SCHEMA_CHECKER + "' '" + OT_DEPS_DIR + "' '" + file.string() + "'";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

TEST_F(CatalogTest, ChatCommandsReachTheRealTools) {
  const tooling::Commands commands = catalog->Commands();
  struct Case {
    std::string text;
    std::string entry;  // empty: no call
    std::string want;   // the arguments, or the reply
  };
  // "/read" lacks its argument and gets a usage line instead of a call, while "/page" with nothing
  // typed still carries max_lines 200. "/deploy" is unknown although deploy_scenario exists,
  // because that tool has no slash command.
  const std::vector<Case> cases = {
      {"/search thermostat", "find_doc_lines", R"("query":"thermostat")"},
      {"/read", "", "usage: /read "},
      {"/page", "read_current_docs_page", R"({"max_lines":200})"},
      {"/experiment", "read_current_experiment", "{}"},
      {"/try", "try", "{}"},
      {"/end", "end", "{}"},
      {"/deploy x", "", "unknown command: /deploy"},
      {"hello", "", "not a command: a command starts with /"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    tooling::Parsed parsed = commands.Parse(c.text);
    if (c.entry.empty()) {
      EXPECT_FALSE(parsed.Call.has_value());
      // Only the start is compared, so the rest of the usage line may change freely.
      EXPECT_THAT(parsed.Reply, StartsWith(c.want));
      continue;
    }
    ASSERT_TRUE(parsed.Call.has_value()) << parsed.Reply;
    EXPECT_EQ(parsed.Call->Entry, c.entry);
    EXPECT_THAT(parsed.Call->Arguments, HasSubstr(c.want));
  }
  // A parsed call runs on its tool, and the reply is the command's.
  tooling::Parsed search = commands.Parse("/search scenario");
  ASSERT_TRUE(search.Call.has_value());
  Result<std::string> out =
      catalog->Find(search.Call->Entry)->Invoke(ctx, tooling::Request{}, search.Call->Arguments);
  ASSERT_TRUE(out.ok()) << out.error().message();
  // The last parameter is the error text: empty after a success, when the output is formatted, and
  // "boom" in the next check, where it must reach the user.
  EXPECT_FALSE(commands.Reply(search.Call->Entry, *out, "").empty());
  EXPECT_THAT(commands.Reply("find_doc_lines", "", "boom"), HasSubstr("boom"));
}

TEST_F(CatalogTest, ALibraryThatFailedToLoadLeavesTheCatalogBuilt) {
  // Library stays null and only the reason is passed. New still succeeds, and the failure comes
  // out when a documentation tool is called, with the reason after "chatdocs unavailable: ".
  Result<std::shared_ptr<const Catalog>> built =
      New({.Lab = reg, .LibraryErr = Error::New("read library manifest: no such file")});
  ASSERT_TRUE(built.ok()) << built.error().message();
  Result<std::string> out = (*built)->FindDocLines->Invoke(ctx, tooling::Request{}, R"({"query":"x"})");
  ASSERT_FALSE(out.ok());
  EXPECT_TRUE(Is(out.error(), chat::ErrUnavailable));
  EXPECT_EQ(out.error().message(), "chatdocs unavailable: read library manifest: no such file");
}

TEST_F(CatalogTest, RepeatedNamesAndClashingCommandsAreRefused) {
  std::vector<std::shared_ptr<const tooling::Entry>> twice = catalog->All();
  // This is the very same entry, not a second tool with its name: the check goes by name alone.
  twice.push_back(catalog->Find("where"));
  EXPECT_THAT(CheckEntries(twice), StatusIs("catalog: two entries named where"));

  std::vector<std::shared_ptr<const tooling::Entry>> clash = catalog->All();
  // The name is new, so the entry passes the check for unique names and only its command can
  // clash, with that of the end tool.
  clash.push_back(tooling::New(tooling::Spec<interaction::EndArgs, std::string>{
      .Name = "another_end",
      .Run = [](const Context&, const tooling::Caller&, interaction::EndArgs) -> Result<std::string> { return ""; },
      .Slash = tooling::SlashView<std::string>{.Name = "/end", .Format = [](const std::string& s) { return s; }},
  }));
  Result<tooling::Commands> refused = CheckEntries(clash);
  ASSERT_FALSE(refused.ok());
  EXPECT_THAT(refused.error().message(), StartsWith("catalog: "));
  EXPECT_THAT(refused.error().message(), HasSubstr("/end"));
  // The untouched list passes, so both refusals above come from the one entry added.
  EXPECT_TRUE(CheckEntries(catalog->All()).ok());
}

}  // namespace
}  // namespace ot::toolcatalog
