// The navigation tools on the arguments models send, from each kind of caller.
#include "agentics/tooling/interaction/interaction.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/testing/status_matchers.h"

namespace ot::interaction {
namespace {

using ::ot::testing::StatusIs;

const Context ctx = Context::Background();

std::string Invoked(const tooling::Entry& tool, const tooling::Caller& caller, std::string_view arguments) {
  Result<std::string> out = tool.Invoke(ctx, caller, arguments);
  return out.ok() ? *out : "error: " + out.error().message();
}

TEST(Where, NamesALabelledPageOnly) {
  auto where = Where();
  const tooling::Page labelled{.Surface = "docs", .URL = "https://docs.example/run", .Label = "Running a scenario"};
  EXPECT_EQ(Invoked(*where, tooling::Run{.Page = labelled}, ""), R"({"page":"Running a scenario"})");
  EXPECT_EQ(Invoked(*where, tooling::Run{.Page = tooling::Page{.Surface = "site"}}, ""), R"({"page":"unknown"})");
  EXPECT_EQ(Invoked(*where, tooling::Run{}, ""), R"({"page":"unknown"})");
  EXPECT_EQ(Invoked(*where, tooling::GraphStep{}, ""), R"({"page":"unknown"})");
  EXPECT_EQ(Invoked(*where, tooling::Request{}, ""), R"({"page":"unknown"})");
}

// Paths a model may send: only a path on the surface is followed, never another site.
TEST(Navigate, OnlyPathsOnTheSurface) {
  auto navigate = Navigate();
  struct Case {
    std::string arguments;
    std::string want;
  };
  const std::string refused = "error: navigate: invalid arguments: path ";
  const Case cases[] = {
      {R"({"surface":"docs"})", R"({"surface":"docs","path":"/"})"},
      {R"({"surface":"app","path":"/gallery/x?tab=a#b"})", R"({"surface":"app","path":"/gallery/x?tab=a#b"})"},
      {R"({"surface":"site","path":"//evil.example"})",
       refused + "\"//evil.example\" must be a path on the surface, starting with a single /"},
      {R"({"surface":"site","path":"/\\evil.example"})",
       refused + "\"/\\\\evil.example\" must be a path on the surface, starting with a single /"},
      {R"({"surface":"site","path":"/\t/evil.example"})",
       refused + "\"/\\t/evil.example\" must be a path on the surface, starting with a single /"},
      {R"({"surface":"site","path":"/\r\n/x"})",
       refused + "\"/\\r\\n/x\" must be a path on the surface, starting with a single /"},
      {R"({"surface":"site","path":"/x\u007f"})",
       refused + "\"/x\\x7f\" must be a path on the surface, starting with a single /"},
      {R"({"surface":"site","path":"https://evil.example"})",
       refused + "\"https://evil.example\" must be a path on the surface, starting with a single /"},
      {R"({"surface":"site","path":"docs/run"})",
       refused + "\"docs/run\" must be a path on the surface, starting with a single /"},
      {R"({"surface":"shop","path":"/"})",
       "error: navigate: invalid arguments: validating /surface: enum: \"shop\" is not one of [\"site\" \"docs\" "
       "\"app\"]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    EXPECT_EQ(Invoked(*navigate, tooling::Run{}, c.arguments), c.want);
  }
  Result<std::string> bad = navigate->Invoke(ctx, tooling::Run{}, R"({"surface":"site","path":"//x"})");
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(Is(bad.error(), tooling::ErrInvalidArguments));
  // "%09" is text in a path, not a tab: it stays a path on the surface.
  EXPECT_EQ(Invoked(*navigate, tooling::Run{}, R"({"surface":"site","path":"/%09/x"})"),
            R"({"surface":"site","path":"/%09/x"})");
}

TEST(OfferLinks, OneToThreeCheckedLinks) {
  auto offer = OfferLinks();
  const std::string one = R"({"surface":"docs","path":"/run","title":"Running"})";
  const auto links = [](std::vector<std::string> items) {
    std::string out = R"({"links":[)";
    for (size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + items[i];
    return out + "]}";
  };
  struct Case {
    std::string name;
    std::string arguments;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"one", links({one}), links({one})},
      {"three", links({one, one, one}), links({one, one, one})},
      {"none", links({}), "error: offer_links: invalid arguments: offer one to 3 links, not 0"},
      {"null", R"({"links":null})", "error: offer_links: invalid arguments: offer one to 3 links, not 0"},
      {"four", links({one, one, one, one}), "error: offer_links: invalid arguments: offer one to 3 links, not 4"},
      {"unknown_surface", links({one, R"({"surface":"shop","path":"/x","title":"X"})"}),
       "error: offer_links: invalid arguments: surface \"shop\" is not one of site, docs, app"},
      {"blank_title", links({R"({"surface":"app","path":"/gallery","title":" \u00a0\t"})"}),
       "error: offer_links: invalid arguments: the link to /gallery has no title"},
      {"redirect", links({R"({"surface":"app","path":"//evil.example","title":"Evil"})"}),
       "error: offer_links: invalid arguments: path \"//evil.example\" must be a path on the surface, starting with a "
       "single /"},
      {"control_in_path", links({R"({"surface":"app","path":"/\n/evil","title":"Evil"})"}),
       "error: offer_links: invalid arguments: path \"/\\n/evil\" must be a path on the surface, starting with a "
       "single /"},
      {"missing_title", R"({"links":[{"surface":"app","path":"/x"}]})",
       "error: offer_links: invalid arguments: validating /links/0: required: missing properties: [\"title\"]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Invoked(*offer, tooling::Run{}, c.arguments), c.want);
  }
}

TEST(End, EndsTheConversationAndAnswersItsCommand) {
  auto end = End();
  EXPECT_EQ(Invoked(*end, tooling::Request{}, ""), R"("Conversation ended.")");
  Result<tooling::Commands> commands = tooling::NewCommands({end});
  ASSERT_TRUE(commands.ok());
  tooling::Parsed parsed = commands->Parse("/end");
  ASSERT_TRUE(parsed.Call.has_value()) << parsed.Reply;
  Result<std::string> out = end->Invoke(ctx, tooling::Run{}, parsed.Call->Arguments);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(commands->Reply("end", *out, ""), "Conversation ended.");
  EXPECT_EQ(commands->Parse("/end now").Reply, "usage: /end");
  EXPECT_FALSE(end->ModelTool());
  EXPECT_TRUE(Where()->ModelTool() && Navigate()->ModelTool() && OfferLinks()->ModelTool());
}

}  // namespace
}  // namespace ot::interaction
