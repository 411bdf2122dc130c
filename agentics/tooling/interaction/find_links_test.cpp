// find_links over the real registry, with scenarios deployed into the test labs, and the fixture
// documentation library.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "agentics/tooling/interaction/interaction.h"
#include "manage/laboratory/registry/live_world_fixture_test.h"

namespace ot::interaction {
namespace {

using ::ot::testing::IsOk;
using registry::HerdText;

// Adds the fixture library to a world with a live registry, whose `reg`, `ada`, `ada_home` and
// `acme` the tests use.
class FindLinksTest : public registry::LiveWorldTest {
 protected:
  void SetUp() override {
    // The override replaces the base version, so the registry and its labs exist only if this call
    // is made.
    registry::LiveWorldTest::SetUp();
    Result<chat::Library> loaded = chat::Load(OT_LIBRARY_FIXTURE);
    ASSERT_THAT(loaded, IsOk());
    lib = std::move(*loaded);
  }
  // The links found, or the error's text.
  std::vector<Link> Found(const tooling::Caller& caller, std::string_view arguments, const chat::Library* library) {
    // Builds a new tool for each call, so that each case can choose whether there is a library.
    Result<std::string> out = FindLinks(labaccess::Over(reg), library, std::nullopt)->Invoke(ctx, caller, arguments);
    // An error becomes one link with only a title, so callers can read `links[0]` for success and
    // failure alike.
    if (!out.ok()) return {Link{.Title = "error: " + out.error().message()}};
    FoundLinks found;
    EXPECT_THAT(jsonrecord::Unmarshal(*out, found), IsOk());
    return found.Links;
  }
  // A caller acting as ada, by default with no page open and therefore with no scenario tabs among
  // the results.
  tooling::Caller Visitor(std::optional<tooling::Page> page = std::nullopt) {
    return tooling::Run{.Actor = Build(ada, access::CallerOnly{}), .Page = std::move(page)};
  }

  chat::Library lib;
};

TEST_F(FindLinksTest, EachSurfaceFromItsOwnSource) {
  Deploy(ada, ada_home, HerdText("mine"));
  struct Case {
    std::string name;
    std::string arguments;
    bool with_library;
    std::string want_first;  // surface path title
  };
  // Leaving the surface out asks for all three, so a missing library fails the whole call even
  // though the site alone has a match. The query "·" is not empty but holds no word, and is
  // refused like an empty one.
  const Case cases[] = {
      {"site_needs_no_library", R"({"query":"quickstart","surface":"site"})", false, "site /quickstart Quickstart"},
      {"docs_without_library", R"({"query":"rest api","surface":"docs"})", false,
       "  error: chatdocs unavailable: no library configured"},
      {"all_without_library", R"({"query":"quickstart"})", false,
       "  error: chatdocs unavailable: no library configured"},
      {"studio", R"({"query":"mine","surface":"app"})", false, "app /acme/ada/mine/ mine scenario"},
      {"no_words", R"({"query":" · "})", true, "  error: find_links: invalid arguments: query is required"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Link> links = Found(Visitor(), c.arguments, c.with_library ? &lib : nullptr);
    ASSERT_FALSE(links.empty());
    // An error link has an empty surface and path, which is why the expected error texts start
    // with two spaces.
    EXPECT_EQ(links[0].Surface + " " + links[0].Path + " " + links[0].Title, c.want_first);
    EXPECT_LE(links.size(), static_cast<size_t>(kLinkHits));
  }
  std::vector<Link> docs = Found(Visitor(), R"({"query":"rest api","surface":"docs"})", &lib);
  ASSERT_FALSE(docs.empty());
  EXPECT_EQ(docs[0].Surface, "docs");
  EXPECT_THAT(docs[0].Title, ::testing::HasSubstr("REST API"));
}

TEST_F(FindLinksTest, ALabIsListedOnceHoweverManyOfItsScenarios) {
  Deploy(ada, ada_home, HerdText("mine"));
  Deploy(ada, ada_home, HerdText("other"));
  std::vector<Link> links = Found(Visitor(), R"({"query":"acme","surface":"app"})", nullptr);
  int labs = 0;
  // Only lab links lead to "/gallery/", so the prefix counts the labs among the mixed results.
  for (const Link& link : links) labs += link.Path.starts_with("/gallery/") ? 1 : 0;
  EXPECT_EQ(labs, 1);
  ASSERT_FALSE(links.empty());
  // The scenarios' paths contain "acme" too, yet the lab, which has the word in its title, comes
  // first.
  EXPECT_EQ(links[0].Title, "acme lab");
  EXPECT_EQ(links[0].Path, "/gallery/" + acme.ID.String());
}

TEST_F(FindLinksTest, TheOpenScenariosTabsComeBeforeEqualMatches) {
  labscenario::Scenario mine = Deploy(ada, ada_home, HerdText("mine"));
  const tooling::Page on_mine{.Surface = "app", .URL = "/acme/ada/mine/", .ScenarioID = mine.Row.ID.String()};
  std::vector<Link> on_page = Found(Visitor(on_mine), R"({"query":"mine","surface":"app"})", nullptr);
  ASSERT_FALSE(on_page.empty());
  // The path check below would also hold for the scenario's own studio link, so the title is
  // needed to show that a tab came first.
  EXPECT_NE(on_page[0].Title, "mine scenario");
  EXPECT_THAT(on_page[0].Path, ::testing::StartsWith("/acme/ada/mine/"));

  // A scenario that is gone (or hidden) gives no tabs and no error; a page id that is no id
  // is not looked up.
  for (std::string id : {"00000000-0000-4000-8000-000000000001", "../x", ""}) {
    SCOPED_TRACE(id);
    const tooling::Page gone{.Surface = "app", .URL = "/x", .ScenarioID = id};
    std::vector<Link> links = Found(Visitor(gone), R"({"query":"mine","surface":"app"})", nullptr);
    ASSERT_FALSE(links.empty());
    EXPECT_EQ(links[0].Title, "mine scenario");
  }
}

// Calls at once share one tool and one registry; each builds its own actor.
TEST_F(FindLinksTest, CallsAtOnceAgree) {
  Deploy(ada, ada_home, HerdText("mine"));
  auto tool = FindLinks(labaccess::Over(reg), &lib, std::nullopt);
  const tooling::Caller visitor = Visitor();
  // A call made alone gives the answer that the calls at once must match exactly, order included.
  Result<std::string> alone = tool->Invoke(ctx, visitor, R"({"query":"mine seed"})");
  ASSERT_THAT(alone, IsOk());
  // Sized before the threads start and not resized after: each thread writes only its own element,
  // so no lock is needed.
  std::vector<std::string> outs(8);
  std::vector<std::thread> callers;
  for (std::string& out : outs) {
    callers.emplace_back([&] {
      Result<std::string> got = tool->Invoke(ctx, visitor, R"({"query":"mine seed"})");
      out = got.ok() ? *got : "error: " + got.error().message();
    });
  }
  // Joining comes before the outputs are read, and before the tool and caller that the threads use
  // by reference go away.
  for (std::thread& caller : callers) caller.join();
  for (const std::string& out : outs) EXPECT_EQ(out, *alone);
}

}  // namespace
}  // namespace ot::interaction
