// The navigation tools on the arguments models send, from each kind of caller.
#include "agentics/tooling/interaction/interaction.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/testing/status_matchers.h"

namespace ot::interaction {
namespace {

using ::ot::testing::StatusIs;

// Background carries no deadline and no cancellation, so a call below can fail only on its caller
// or its arguments.
const Context ctx = Context::Background();

// Folds success and failure into one string, so a table row needs a single expected value. The
// "error: " prefix keeps the two apart, since the tools here answer with JSON that begins with a
// brace or a quote.
std::string Invoked(const tooling::Entry& tool, const tooling::Caller& caller, std::string_view arguments) {
  Result<std::string> out = tool.Invoke(ctx, caller, arguments);
  return out.ok() ? *out : "error: " + out.error().message();
}

// The answer is the page's label alone: neither the surface nor the URL reaches the output. A page
// without a label, a run without a page, a step and a request all give "unknown" instead of an
// error.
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
  // One tool object serves all rows, which works because the tools keep no state between calls.
  auto navigate = Navigate();
  struct Case {
    std::string arguments;
    std::string want;
  };
  // The path is appended in quoted form, so a control character shows as its escape. A tab sent as
  // \t in the JSON is decoded to one byte, refused, and printed as \t again.
  const std::string refused = "error: navigate: invalid arguments: path ";
  // The arguments are raw strings holding JSON, so "/\\evil.example" reaches the tool with one
  // backslash. An omitted path comes back as "/". The unknown surface is stopped by the schema's
  // enum, which is why its message says "validating /surface" and never mentions the path.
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
  // Comparing messages does not show what kind of error it is. This checks that a refused path
  // unwraps to ErrInvalidArguments.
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
  // Puts a comma before each item but the first, so links({}) gives {"links":[]} and two items
  // give one comma.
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
  // The count is taken after decoding, so a null list and an empty one both read as 0. Repeats are
  // allowed: "three" is the same link three times. One bad link refuses the whole offer, even
  // behind a good one. A missing title fails in the schema, while a title of spaces, a no-break
  // space and a tab passes the schema and is refused by the tool itself.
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

// Appends the piece whole each time, so Repeat("%C3%A9", 2000) is 2,000 encoded characters and
// 12,000 bytes. Zero times gives an empty string.
std::string Repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// Briefs as models and visitors write them: trimmed, cut at 2,000 characters (never inside one),
// and form-encoded so that nothing in them leaves the brief parameter.
TEST(Try, OpensTheQuickstartOnTheBrief) {
  auto open = Try();
  struct Case {
    std::string name;
    std::string arguments;
    std::string want_path;
  };
  // Two bytes for one character tell a limit on characters from a limit on bytes: of 2,500 such
  // characters 2,000 must stay, where a byte limit would keep 1,000.
  const std::string e_acute = "\u00e9";  // two bytes in UTF-8
  // A blank brief gives the same path as no brief, with no empty parameter. A space is written as
  // "+", so a real plus must become %2B. In the last row the cut at 2,000 keeps 1,999 letters and
  // the space after them; trimming once more drops that space and leaves 1,999.
  const Case cases[] = {
      {"no_brief", "{}", "/quickstart"},
      {"blank", R"({"brief":" \u00a0\n\t"})", "/quickstart"},
      {"words", R"({"brief":"  orders per day & stock  "})", "/quickstart?brief=orders+per+day+%26+stock"},
      {"reserved", R"({"brief":"a=b?c#d/e%f+g"})", "/quickstart?brief=a%3Db%3Fc%23d%2Fe%25f%2Bg"},
      {"controls", R"({"brief":"x\r\ny\u0000z"})", "/quickstart?brief=x%0D%0Ay%00z"},
      {"multi_byte", R"({"brief":"caf\u00e9 \ud83d\ude00"})", "/quickstart?brief=caf%C3%A9+%F0%9F%98%80"},
      {"cut_at_characters", R"({"brief":")" + Repeat(e_acute, 2500) + R"("})",
       "/quickstart?brief=" + Repeat("%C3%A9", 2000)},
      {"exactly_the_limit", R"({"brief":")" + Repeat("a", 2000) + R"("})", "/quickstart?brief=" + Repeat("a", 2000)},
      {"trimmed_after_the_cut", R"({"brief":")" + Repeat("a", 1999) + " " + Repeat("b", 500) + R"("})",
       "/quickstart?brief=" + Repeat("a", 1999)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The wanted path goes into the JSON unescaped, which holds because an encoded brief has no
    // quote or backslash.
    EXPECT_EQ(Invoked(*open, tooling::Run{}, c.arguments), R"({"surface":"site","path":")" + c.want_path + R"("})");
  }
  EXPECT_FALSE(open->ModelTool());
}

// Follows a typed line the whole way: Parse turns it into JSON arguments, Invoke runs the tool on
// them, and Reply turns the output into the sentence shown to the visitor.
TEST(Try, AnswersItsCommand) {
  auto open = Try();
  Result<tooling::Commands> commands = tooling::NewCommands({open});
  ASSERT_TRUE(commands.ok());
  struct Case {
    std::string line;
    std::string want_reply;
  };
  // Reply is handed the tool's output and not the typed line, so the output must differ between
  // the two rows for the replies to differ.
  const Case cases[] = {
      {"/try", "Opening the quickstart."},
      {"/try a shop with two tills", "Opening the quickstart with your description."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    tooling::Parsed parsed = commands->Parse(c.line);
    // This must stop the test, as Call is dereferenced next. Reply is printed because it holds the
    // usage text when a line does not parse.
    ASSERT_TRUE(parsed.Call.has_value()) << parsed.Reply;
    Result<std::string> out = open->Invoke(ctx, tooling::Run{}, parsed.Call->Arguments);
    ASSERT_TRUE(out.ok()) << out.error().message();
    EXPECT_EQ(commands->Reply("try", *out, ""), c.want_reply);
  }
}

// The tool's output is a JSON string, so the quotes are part of what Invoked returns, while the
// command's reply is the bare text.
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
  // The command takes no arguments: text after it gives the usage line instead of being dropped
  // while the conversation ends.
  EXPECT_EQ(commands->Parse("/end now").Reply, "usage: /end");
  EXPECT_FALSE(end->ModelTool());
  // Sets end apart from the tools that the model may call; try is checked in its own test above.
  EXPECT_TRUE(Where()->ModelTool() && Navigate()->ModelTool() && OfferLinks()->ModelTool());
}

}  // namespace
}  // namespace ot::interaction
