/*
 * Checks how links are gathered and ranked, using the fixed site table, small hand-made lists and
 * a test library loaded from disk. The cases follow the path of a query: text is split into words,
 * words are matched against candidate links, and mentioned links fill the places left over. Most
 * cases compare surface and path through one helper, while cases about titles compare whole links.
 * The tests share no state, so they can run in any order.
 */
#include "features/chat/links.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/testing/status_matchers.h"

namespace ot::chat {
namespace {

using ::testing::ElementsAre;
using ot::testing::IsOk;
using ot::testing::StatusIs;

// Fills the aggregate by position, so the arguments must keep the order of the fields in Link:
// surface, path, title.
Link L(std::string surface, std::string path, std::string title) { return {std::move(surface), std::move(path), std::move(title)}; }

// Leaves the title out, so two links that differ in title alone give the same string. The
// topping-up test relies on this when it expects "docs:/p1" twice.
std::vector<std::string> Paths(const std::vector<Link>& links) {
  std::vector<std::string> out;
  for (const Link& l : links) out.push_back(l.Surface + ":" + l.Path);
  return out;
}

TEST(Words, SplitAtNonAlphanumericsAndMatchAcrossOneTrailingS) {
  EXPECT_THAT(LinkWords("REST-API, Docs/Queries! café 2"), ElementsAre("rest", "api", "docs", "queries", "café", "2"));
  // The byte 0xff cannot occur in valid UTF-8. It separates words like punctuation does, instead
  // of failing the split or joining its neighbours.
  EXPECT_THAT(LinkWords("a\xffz"), ElementsAre("a", "z"));
  EXPECT_TRUE(HasWord({"docs"}, "doc"));
  EXPECT_TRUE(HasWord({"event"}, "events"));
  // Dropping one "s" turns "queries" into "querie", which still differs from "query". Matching is
  // by equal words after that step, not by grammatical stems.
  EXPECT_FALSE(HasWord({"queries"}, "query"));
}

TEST(FindLinks, RanksByMatchedWordsThenScoreThenCandidateOrder) {
  auto rest = FindLinks("rest api", 5, {}, {SiteLinks()});
  ASSERT_THAT(rest, IsOk());
  ASSERT_FALSE(rest->empty());
  EXPECT_EQ((*rest)[0], L("site", "/rest-api", "REST API"));

  // "Documents" and "Document" match the query equally once the trailing "s" is gone, so their
  // order in this list decides. "Queries" shares no word with the query and must be absent even
  // though the limit of 5 has room.
  const std::vector<Link> docs{L("docs", "/a", "Documents"), L("docs", "/b", "Document"), L("docs", "/c", "Queries")};
  auto documents = FindLinks("documents", 5, {}, {docs});
  ASSERT_THAT(documents, IsOk());
  EXPECT_THAT(Paths(*documents), ElementsAre("docs:/a", "docs:/b"));

  // A query of punctuation and spaces yields no words, which is an error and not an empty success.
  EXPECT_THAT(FindLinks("?!  --", 5, {}, {docs}), StatusIs("query is required"));
  // With a limit of 0 the mentioned link must not slip in either: there is no room to fill, and
  // the call still succeeds.
  auto none = FindLinks("documents", 0, {docs[0]}, {docs});
  ASSERT_THAT(none, IsOk());
  EXPECT_TRUE(none->empty());
}

TEST(FindLinks, AddsMentionedLinksOnlyWhileRoomIsLeft) {
  std::vector<Link> six;
  // The titles share the word "Widget" and differ in a number the query lacks, so the six
  // candidates tie and the first five in list order fill the limit.
  for (int i = 0; i < 6; ++i) six.push_back(L("docs", "/p" + std::to_string(i), "Widget " + std::to_string(i)));
  const std::vector<Link> mentioned{L("docs", "/m1", "M1"), L("docs", "/m2", "M2"), L("docs", "/m3", "M3"),
                                    L("docs", "/m4", "M4")};
  auto full = FindLinks("widget", 5, mentioned, {six});
  ASSERT_THAT(full, IsOk());
  EXPECT_THAT(Paths(*full), ElementsAre("docs:/p0", "docs:/p1", "docs:/p2", "docs:/p3", "docs:/p4"));

  const std::vector<Link> two{six[0], six[1]};
  // Two ranked links leave three places. The exact copy of six[0] is skipped, but the renamed
  // "/p1" counts as a new link because its title differs. It takes one place, M1 and M2 take the
  // others.
  const std::vector<Link> with_repeats{six[0], L("docs", "/p1", "Widget one, renamed"), mentioned[0], mentioned[1]};
  auto topped = FindLinks("widget", 5, with_repeats, {two});
  ASSERT_THAT(topped, IsOk());
  EXPECT_THAT(Paths(*topped), ElementsAre("docs:/p0", "docs:/p1", "docs:/p1", "docs:/m1", "docs:/m2"));
}

TEST(DocsLinks, ListPagesAndRankPagesReachedByMoreWords) {
  Result<Library> lib = Load(std::string(OT_TESTDATA_DIR) + "/library");
  ASSERT_THAT(lib, IsOk());
  EXPECT_THAT(DocsLinks(*lib), ElementsAre(L("docs", "/", "Welcome"), L("docs", "/docs/rest-api", "REST API reference"),
                                           L("docs", "/docs/seeding", "Seeding")));
  // "api" and "how" are too short to search; "seeded" reaches three pages, "experiment" two of them.
  auto mentioned = DocsLinksMentioning(*lib, Context::Background(), "how api seeded experiment", 5);
  ASSERT_THAT(mentioned, IsOk());
  EXPECT_THAT(Paths(*mentioned), ElementsAre("docs:/docs/rest-api", "docs:/docs/seeding", "docs:/"));
  // The context is cancelled before the search starts, so the error must come from the search
  // noticing the context and not from a slow query.
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  cancel(std::nullopt);
  EXPECT_THAT(DocsLinksMentioning(*lib, ctx, "seeded", 5), StatusIs("search documentation: context canceled"));
}

TEST(ScenarioPageLinks, StudioAndLiveTabsWithDocumentEntities) {
  // HasViz keeps its default of false here, so the exact list below also proves that no DataViz
  // tab appears without it.
  const std::vector<Link> links =
      ScenarioPageLinks({.Name = "Shop", .Root = "/studio/acme/dev/shop/", .Documents = {"Order", "Customer"}});
  std::vector<std::string> shown;
  for (const Link& l : links) shown.push_back(l.Path + " = " + l.Title);
  EXPECT_THAT(shown, ElementsAre("/studio/acme/dev/shop/Model = Shop · Model",
                                 "/studio/acme/dev/shop/Experiment = Shop · Experiment",
                                 "/studio/acme/dev/shop/Code = Shop · Code", "/studio/acme/dev/shop/Files = Shop · Files",
                                 "/studio/acme/dev/shop/Entities = Shop · Entities",
                                 "/studio/acme/dev/shop/Events = Shop · Event Log",
                                 "/studio/acme/dev/shop/Analytics = Shop · Analytics",
                                 "/studio/acme/dev/shop/Portfolio = Shop · Portfolio",
                                 "/studio/acme/dev/shop/Documents = Shop · Queries (Documents)",
                                 "/studio/acme/dev/shop/Documents/Order = Shop · Queries (Documents) · Order",
                                 "/studio/acme/dev/shop/Documents/Customer = Shop · Queries (Documents) · Customer",
                                 "/studio/acme/dev/shop/Templates = Shop · Templates",
                                 "/studio/acme/dev/shop/Templates/Order = Shop · Templates · Order",
                                 "/studio/acme/dev/shop/Templates/Customer = Shop · Templates · Customer",
                                 "/studio/acme/dev/shop/OpenAPI = Shop · OpenAPI Docs",
                                 "/studio/acme/dev/shop/Docs = Shop · Scenario Docs",
                                 "/studio/acme/dev/shop/Theme = Shop · Theme",
                                 "/studio/acme/dev/shop/live/Introduction = Shop · Live · Introduction",
                                 "/studio/acme/dev/shop/live/Explore = Shop · Live · Explore",
                                 "/studio/acme/dev/shop/live/Documents = Shop · Live · Documents",
                                 "/studio/acme/dev/shop/live/Documents/Order = Shop · Live · Documents · Order",
                                 "/studio/acme/dev/shop/live/Documents/Customer = Shop · Live · Documents · Customer",
                                 "/studio/acme/dev/shop/live/Insights = Shop · Live · Insights"));
  // This root has no trailing slash, unlike the first one, yet the paths still join with a single
  // slash. The slash inside the kind "a/b" is written as %2F so that it stays one path segment.
  const std::vector<Link> viz = ScenarioPageLinks({.Name = "S", .Root = "/r", .HasViz = true, .Documents = {"a/b"}});
  EXPECT_THAT(Paths(viz), ::testing::Contains("app:/r/DataViz"));
  EXPECT_THAT(Paths(viz), ::testing::Contains("app:/r/Documents/a%2Fb"));
  // The loop would pass silently if no link matched; the Contains check on "app:/r/DataViz" above
  // is what guarantees that the title is really compared.
  for (const Link& l : viz) {
    if (l.Path == "/r/DataViz") {
      EXPECT_EQ(l.Title, "S · Data Viz (DataViz)");
    }
  }
  EXPECT_EQ(SiteLinks().front(), L("site", "/", "Home"));
  EXPECT_EQ(SiteLinks().size(), 16u);
}

}  // namespace
}  // namespace ot::chat
