// The documentation tools over the fixture library, from each kind of caller, and their commands.
#include "agentics/tooling/inquiry/inquiry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/testing/status_matchers.h"

namespace ot::inquiry {
namespace {

using ::ot::testing::IsOk;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// One background context serves every call in these tests, so no call here is ended by a deadline
// or a cancellation of its own.
const Context ctx = Context::Background();

// Folds a result or a failure into one string, so that a test can compare either with a single
// expectation. The "error: " prefix keeps the two apart, since the tools' results are JSON.
std::string Invoked(const tooling::Entry& tool, const tooling::Caller& caller, std::string_view arguments) {
  Result<std::string> out = tool.Invoke(ctx, caller, arguments);
  return out.ok() ? *out : "error: " + out.error().message();
}

// Holds one loaded library, the three tools over it and the command table made from them. The
// tools get the address of `lib` when the fixture is constructed, before `SetUp` has loaded
// anything, so no tool may be called until `SetUp` has run.
class LibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Result<chat::Library> loaded = chat::Load(OT_LIBRARY_FIXTURE);
    ASSERT_THAT(loaded, IsOk());
    // Moves into the existing object and so keeps its address, which the tools already hold.
    lib = std::move(*loaded);
    // The table is built from the same three tools that `Command` later picks from by name.
    Result<tooling::Commands> made = tooling::NewCommands({search, read, page});
    ASSERT_TRUE(made.ok()) << made.error().message();
    commands.emplace(std::move(*made));
  }
  // The reply to a chat command line, as the chat workflow makes it.
  std::string Command(std::string_view line, const tooling::Caller& caller = tooling::Run{}) {
    // `Parse` gives either a call to make or a finished reply; a line that yields no call is
    // answered at once and no tool runs.
    tooling::Parsed parsed = commands->Parse(line);
    if (!parsed.Call) return parsed.Reply;
    // The last branch takes whatever is neither search nor read, so a fourth command in the table
    // would need a branch of its own here.
    const tooling::Entry& tool = parsed.Call->Entry == search->Name() ? *search
                                 : parsed.Call->Entry == read->Name() ? *read
                                                                      : *page;
    Result<std::string> out = tool.Invoke(ctx, caller, parsed.Call->Arguments);
    // `Reply` takes the output and the error text side by side, and one of them is left empty. The
    // tool's name, not the slash name, selects the formatting.
    return commands->Reply(tool.Name(), out.ok() ? *out : "", out.ok() ? "" : out.error().message());
  }

  // Declared before the tools so that it is destroyed after them: they hold a plain pointer to it.
  chat::Library lib;
  std::shared_ptr<const tooling::Entry> search = FindDocLines(&lib, std::nullopt);
  std::shared_ptr<const tooling::Entry> read = ReadDoc(&lib, std::nullopt);
  std::shared_ptr<const tooling::Entry> page = ReadCurrentDocsPage(&lib, std::nullopt);
  std::optional<tooling::Commands> commands;
};

// The ids and lines of a find_doc_lines result.
std::vector<std::string> Hits(std::string_view json) {
  std::vector<std::string> out;
  std::vector<chat::Match> matches;
  // Text that is not JSON, such as an "error: ..." from `Invoked`, becomes a single odd element,
  // so the failed comparison prints what came back.
  if (!jsonrecord::Unmarshal(json, matches).ok()) return {"undecodable: " + std::string(json)};
  for (const chat::Match& m : matches) out.push_back(m.ID + ":" + std::to_string(m.Line));
  return out;
}

TEST_F(LibraryTest, FindDocLinesDefaultsToPublicDocsAndEight) {
  // Every line of the three public pages holds an "e": nine lines, at most three a page.
  std::vector<std::string> model = Hits(Invoked(*search, tooling::Run{}, R"({"query":"e"})"));
  // Eight of the nine candidates: the default limit cuts the list, not a lack of matches.
  EXPECT_EQ(model.size(), 8u);
  // The ops document also has lines with an "e", so the prefix shows that the default source
  // leaves it out.
  for (const std::string& hit : model) EXPECT_THAT(hit, StartsWith("docs-"));
  std::vector<std::string> all = Hits(Invoked(*search, tooling::Run{}, R"({"query":"seed","source":"all"})"));
  EXPECT_THAT(all, ::testing::ElementsAre("ops:2", "docs-home:4", "docs-rest:10", "docs-seeding:3", "docs-seeding:5",
                                          "docs-seeding:6"));
  // Both optional arguments together: the source narrows the search to ops and the limit of one is
  // accepted as the lowest value.
  EXPECT_THAT(Hits(Invoked(*search, tooling::Run{}, R"({"query":"seed","source":"admindocs","max_matches":1})")),
              ::testing::ElementsAre("ops:2"));

  struct Case {
    std::string arguments;
    std::string want;
  };
  // The unknown source is refused while the arguments are validated, hence the tool's name and the
  // field in the message. The limits -1 and 101 lie on either side of the range 1 to 100, and a
  // query of only a space counts as missing.
  const Case refused[] = {
      {R"({"query":"seed","source":"web"})",
       "error: find_doc_lines: invalid arguments: validating /source: enum: \"web\" is not one of [\"web/docs\" "
       "\"admindocs\" \"chatdocs/authored\" \"all\"]"},
      {R"({"query":"seed","max_matches":-1})",
       "error: invalid documentation range: max_matches must be between 1 and 100"},
      {R"({"query":"seed","max_matches":101})",
       "error: invalid documentation range: max_matches must be between 1 and 100"},
      {R"({"query":" "})", "error: query is required"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.arguments);
    EXPECT_EQ(Invoked(*search, tooling::Run{}, c.arguments), c.want);
  }
}

TEST_F(LibraryTest, SearchCommandLooksEverywhereForTen) {
  const std::string reply = Command("/search e");
  // Ten matches are joined by nine newlines, with none at the end. At least eleven lines qualify,
  // nine public ones and both lines of ops, so ten is the command's limit at work.
  EXPECT_EQ(std::count(reply.begin(), reply.end(), '\n'), 9) << reply;
  EXPECT_THAT(reply, HasSubstr("ops:1 Operations — Operations guide."));
  // A page without a citation ends at its text; the welcome page below has one and gets it in
  // parentheses.
  EXPECT_EQ(Command("/search upgrade"), "ops:2 Operations — Back up the seed folder before an upgrade.");
  EXPECT_EQ(Command("/search welcome"), "docs-home:1 Welcome — # Welcome (https://ostrel.example/)");
  // Finding nothing is an ordinary reply, without the "search failed: " prefix.
  EXPECT_EQ(Command("/search zebra"), "No matching chatdocs lines.");
}

TEST_F(LibraryTest, ReadDocReadsFortyLinesFromTheFirstByDefault) {
  // The ops document has two lines, so the default of forty stops at its end and `end_line` is 2.
  // The version is read from the loaded library, so the expectation follows the fixture.
  EXPECT_EQ(Invoked(*read, tooling::GraphStep{}, R"({"id":"ops"})"),
            R"({"version":")" + lib.Version() +
                R"(","id":"ops","title":"Operations","start_line":1,"end_line":2,"text":"Operations guide.\nBack up the seed folder before an upgrade."})");
  EXPECT_EQ(Command("/read ops 2"), "Operations (ops:2-2)\nBack up the seed folder before an upgrade.");
  EXPECT_EQ(Command("/read docs-home 3 1"),
            "Welcome (docs-home:3-3) (https://ostrel.example/)\nOstrel runs population simulations from scenario "
            "files.");
  EXPECT_EQ(Command("/read nope"), "read failed: document not found");
  EXPECT_EQ(Command("/read ops 3"), "read failed: start_line exceeds document length");
  EXPECT_THAT(Command("/read ops 1 201"), HasSubstr("max_lines between 1 and 200"));
}

TEST_F(LibraryTest, CurrentPageOnlyForAVisitorOnADocsPage) {
  // A full address with a closing slash; "/docs/seeding" further down is a bare path. Both forms
  // find their page.
  const tooling::Page on_rest{.Surface = "docs", .URL = "https://ostrel.example/docs/rest-api/"};
  const std::string rest = Invoked(*page, tooling::Run{.Page = on_rest}, "");
  EXPECT_THAT(rest, StartsWith(R"({"version":")"));
  EXPECT_THAT(rest, HasSubstr(R"("id":"docs-rest","title":"REST API reference","citation_url":"https://ostrel.example/docs/rest-api/","start_line":7,"end_line":10,"text":"# REST API\n)"));
  EXPECT_THAT(rest, ::testing::Not(HasSubstr("message")));
  // 201 is one above the limit, and unlike a missing page it is an error.
  EXPECT_THAT(Invoked(*page, tooling::Run{.Page = on_rest}, R"({"max_lines":201})"),
              ::testing::AllOf(StartsWith("error: "), HasSubstr("max_lines between 1 and 200")));

  struct Case {
    std::string name;
    tooling::Caller caller;
    std::string want;
  };
  const std::string not_docs = R"({"message":"The visitor is not on a docs page."})";
  // Having no page to read is a normal result with a message, not an error. The studio case has a
  // path that looks like a docs page, which shows that the surface decides. A docs address without
  // a document gets a message of its own.
  const Case cases[] = {
      {"mcp_client", tooling::Request{}, not_docs},
      {"step", tooling::GraphStep{}, not_docs},
      {"run_without_page", tooling::Run{}, not_docs},
      {"studio", tooling::Run{.Page = tooling::Page{.Surface = "app", .URL = "/docs/rest-api"}}, not_docs},
      {"unknown_page", tooling::Run{.Page = tooling::Page{.Surface = "docs", .URL = "/docs/absent"}},
       R"({"message":"No chatdocs document for the current page."})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Invoked(*page, c.caller, ""), c.want);
  }

  // The command gives one reply for both situations that the tool's messages tell apart.
  EXPECT_EQ(Command("/page"), "page: no chatdocs document for this page");
  EXPECT_EQ(Command("/page", tooling::Run{.Page = tooling::Page{.Surface = "docs", .URL = "/docs/absent"}}),
            "page: no chatdocs document for this page");
  EXPECT_EQ(Command("/page", tooling::Run{.Page = on_rest}),
            "REST API reference (docs-rest)\nhttps://ostrel.example/docs/rest-api/\n# REST API\n\nEvery scenario is "
            "reachable over the REST API.\nSeeded experiments answer entity queries.");
  // A page without a citation still has its (empty) citation line.
  EXPECT_THAT(Command("/page", tooling::Run{.Page = tooling::Page{.Surface = "docs", .URL = "/docs/seeding"}}),
              StartsWith("Seeding (docs-seeding)\n"));
}

// Without a library the tools still exist; every call says why there is none.
TEST(NoLibrary, EveryCallFailsWithTheUnavailabilityError) {
  const Error load = Error::New("read library manifest: no such file");
  // Runs everything twice: without a load error the message says that no library is configured,
  // with one it carries the reason for the failed load.
  for (const std::optional<Error>& why : {std::optional<Error>{}, std::optional<Error>{load}}) {
    auto search = FindDocLines(nullptr, why);
    auto read = ReadDoc(nullptr, why);
    auto page = ReadCurrentDocsPage(nullptr, why);
    const std::string want = why ? "chatdocs unavailable: read library manifest: no such file"
                                 : "chatdocs unavailable: no library configured";
    // With a docs page open, the page tool's failure can only come from the absent library.
    const tooling::Page on_docs{.Surface = "docs", .URL = "/docs/rest-api"};
    for (auto [tool, arguments] : std::vector<std::pair<const tooling::Entry*, std::string>>{
             {search.get(), R"({"query":"seed"})"}, {read.get(), R"({"id":"ops"})"}, {page.get(), ""}}) {
      SCOPED_TRACE(tool->Name());
      Result<std::string> out = tool->Invoke(ctx, tooling::Run{.Page = on_docs}, arguments);
      ASSERT_FALSE(out.ok());
      EXPECT_EQ(out.error().message(), want);
      // The cause must survive the added reason, so that callers can test for it without comparing
      // text.
      EXPECT_TRUE(Is(out.error(), chat::ErrUnavailable));
    }
    Result<tooling::Commands> commands = tooling::NewCommands({search, read, page});
    ASSERT_TRUE(commands.ok());
    // Parsing needs no library: each line still becomes a call, and the failure appears only in
    // the reply, behind the command's own prefix.
    for (auto [line, name, prefix] : std::vector<std::tuple<std::string, std::string, std::string>>{
             {"/search seed", "find_doc_lines", "search failed: "},
             {"/read ops", "read_doc", "read failed: "},
             {"/page", "read_current_docs_page", "page read failed: "}}) {
      SCOPED_TRACE(line);
      ASSERT_TRUE(commands->Parse(line).Call.has_value());
      EXPECT_EQ(commands->Reply(name, "", want), prefix + want);
    }
  }
  // The tools stay on offer to a model whether or not there is a library.
  EXPECT_TRUE(FindDocLines(nullptr, std::nullopt)->ModelTool() && ReadDoc(nullptr, std::nullopt)->ModelTool() &&
              ReadCurrentDocsPage(nullptr, std::nullopt)->ModelTool());
}

}  // namespace
}  // namespace ot::inquiry
