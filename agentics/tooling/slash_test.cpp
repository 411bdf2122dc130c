// Slash commands over the test tools: parsing words into arguments, the replies, and the
// construction of a command set.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <clocale>

#include "agentics/tooling/test_tools_test.h"
#include "base/testing/status_matchers.h"

namespace ot::tooling {
namespace {

using namespace testtools;
using ::ot::testing::StatusIs;

// The helper returns a value, so it can't use ASSERT. When construction fails it records the error
// and hands back an empty set, and the tests then fail on their own expectations.
Commands Built() {
  Result<Commands> commands = NewCommands(CommandTools());
  EXPECT_TRUE(commands.ok()) << commands.error().message();
  return commands.value_or(Commands{});
}

// Runs each message through the command set of CommandTools. A row with an entry expects a call
// and an empty reply; a row without one expects only the reply.
TEST(Parse, MessagesToCallsOrReplies) {
  const Commands commands = Built();
  struct Case {
    std::string name;
    std::string text;
    std::string entry;  // empty: no call
    std::string want;   // the arguments, or the reply
  };
  // Expected arguments are compared as exact text, with the keys in alphabetical order whatever
  // the order of the words: "/read d 3 40" fills start_line first, yet max_lines is written first.
  // Blanks inside a rest argument stay as typed, while those around the message go. Numbers must
  // use up their whole word, so "12abc" and "1.5" are no integers, and values that do not fit the
  // type get the usage reply as well.
  const std::vector<Case> cases = {
      {"no_slash", "search thermostat", "", "not a command: a command starts with /"},
      {"blanks_only", " \t\u00a0 ", "", "not a command: a command starts with /"},
      {"empty", "", "", "not a command: a command starts with /"},
      {"search_trimmed", " /search thermostat ", "find_lines",
       R"({"max_matches":10,"query":"thermostat","source":"all"})"},
      {"search_rest_keeps_blanks", "/search config  yaml", "find_lines",
       R"({"max_matches":10,"query":"config  yaml","source":"all"})"},
      {"search_unicode_blanks", "\u00a0/search\u0085config yaml\u2028", "find_lines",
       R"({"max_matches":10,"query":"config yaml","source":"all"})"},
      {"search_without_words", "/search", "", "usage: /search <words>"},
      {"read_alone", "/read", "", "usage: /read <document-id> [start-line] [max-lines]"},
      {"read_id", "/read web/docs/a.md", "read_lines", R"({"document_id":"web/docs/a.md"})"},
      {"read_all", "/read d 3 40", "read_lines", R"({"document_id":"d","max_lines":40,"start_line":3})"},
      {"read_not_integer", "/read d x", "", "usage: /read <document-id> [start-line] [max-lines]"},
      {"read_fraction", "/read d 1.5", "", "usage: /read <document-id> [start-line] [max-lines]"},
      {"read_partial_number", "/read d 12abc", "", "usage: /read <document-id> [start-line] [max-lines]"},
      {"read_overflow", "/read d 99999999999999999999", "", "usage: /read <document-id> [start-line] [max-lines]"},
      {"read_four_words", "/read d 1 2 3", "", "usage: /read <document-id> [start-line] [max-lines]"},
      {"page", "/page", "read_page", "{}"},
      {"page_with_word", "/page x", "", "usage: /page"},
      {"unknown", "/nope now", "", "unknown command: /nope"},
      {"prefix_is_not_a_command", "/pages", "", "unknown command: /pages"},
      {"switch_words", "/switch T 1.5 x", "switch", R"({"label":"x","on":true,"ratio":1.5})"},
      {"switch_True", "/switch True", "switch", R"({"on":true})"},
      {"switch_zero", "/switch 0", "switch", R"({"on":false})"},
      {"switch_yes_is_no_boolean", "/switch yes", "", "usage: /switch <on> [ratio] [label]"},
      {"switch_nan", "/switch t NaN", "", "usage: /switch <on> [ratio] [label]"},
      {"switch_inf", "/switch t inf", "", "usage: /switch <on> [ratio] [label]"},
      {"switch_out_of_range", "/switch t 1e400", "", "usage: /switch <on> [ratio] [label]"},
  };
  // The trace names the failing row, since all rows share the same expectations.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Parsed parsed = commands.Parse(c.text);
    if (c.entry.empty()) {
      EXPECT_FALSE(parsed.Call.has_value());
      EXPECT_EQ(parsed.Reply, c.want);
    } else {
      // ASSERT ends the whole test here, because the lines below dereference Call; the reply is
      // printed to show why there was none.
      ASSERT_TRUE(parsed.Call.has_value()) << parsed.Reply;
      EXPECT_EQ(parsed.Call->Entry, c.entry);
      EXPECT_EQ(parsed.Call->Arguments, c.want);
      EXPECT_EQ(parsed.Reply, "");
    }
  }
}

// Numbers are read the same whatever the locale says about decimal separators.
TEST(Parse, NumbersIgnoreTheLocale) {
  // A null locale only queries the current setting. The returned text may be overwritten by a
  // later setlocale, so it is copied before the switch.
  const char* previous = std::setlocale(LC_NUMERIC, nullptr);
  const std::string kept = previous ? previous : "C";
  // The German locale writes 1.5 as "1,5", so a parser that follows the locale would stop at the
  // point. Where that locale is not installed the test goes on under "C" and then checks only the
  // plain case.
  if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr) std::setlocale(LC_NUMERIC, "C");
  Parsed parsed = Built().Parse("/switch 1 1.5");
  // Restored before the ASSERT, which would return from the test and leave the changed locale to
  // the tests that run after it in this process.
  std::setlocale(LC_NUMERIC, kept.c_str());
  ASSERT_TRUE(parsed.Call.has_value()) << parsed.Reply;
  EXPECT_EQ(parsed.Call->Arguments, R"({"on":true,"ratio":1.5})");
}

// Covers both paths of Reply: a failure text gets the command's prefix, and output is decoded and
// then formatted.
TEST(Reply, FormatsResultsAndPrefixesFailures) {
  const Commands commands = Built();
  EXPECT_EQ(commands.Reply("find_lines", R"({"matches":["a:1 x","b:2 y"]})", ""), "a:1 x\nb:2 y");
  EXPECT_EQ(commands.Reply("find_lines", "", "the library is missing"), "search failed: the library is missing");
  // The "end" tool sets no failure prefix, so this one comes from the command itself.
  EXPECT_EQ(commands.Reply("end", "", "no session"), "end failed: no session");
  EXPECT_EQ(commands.Reply("end", R"({"text":"Conversation ended."})", ""), "Conversation ended.");
  // Output that does not decode into the tool's result type is reported like a failed call, with
  // the same prefix, and never reaches the formatter.
  EXPECT_EQ(commands.Reply("end", R"({"text":5})", ""),
            "end failed: decoding the result: text: want a string, got the number 5");
  // A tool that exists without a command and a name that belongs to no tool get the same answer.
  EXPECT_EQ(commands.Reply("no_command", "{}", ""), "unknown command entry: no_command");
  EXPECT_EQ(commands.Reply("x", "{}", ""), "unknown command entry: x");
}

// The slash must open the first word: "read /a" has one later on and yields empty text. A lone "/"
// counts as a word, so Parse would answer it as an unknown command rather than as plain text.
TEST(CommandName, FirstWordOfASlashMessage) {
  EXPECT_EQ(CommandName("  /read a b"), "/read");
  EXPECT_EQ(CommandName("/page"), "/page");
  EXPECT_EQ(CommandName("/"), "/");
  EXPECT_EQ(CommandName("read /a"), "");
  EXPECT_EQ(CommandName("\u00a0\u3000"), "");
}

// CommandTools returns six tools, of which "no_command" has no slash view, so five commands are
// listed.
TEST(Commands, ListIsACopyInToolOrder) {
  const Commands commands = Built();
  std::vector<Command> listed = commands.List();
  std::vector<std::string> names;
  for (const Command& c : listed) names.push_back(c.Name);
  EXPECT_EQ(names, (std::vector<std::string>{"/search", "/read", "/page", "/end", "/switch"}));
  EXPECT_EQ(listed[0], (Command{"/search", "/search <words>", "search the documentation"}));
  // Emptying the returned vector must not reach the set, which still lists five.
  listed.clear();
  EXPECT_EQ(commands.List().size(), 5u);
  EXPECT_TRUE(Commands{}.List().empty());
}

// A minimal tool whose name and command word the caller picks. The word is judged by NewCommands,
// not here, so malformed ones can be passed in.
std::shared_ptr<const Entry> WithWord(std::string name, std::string word) {
  return New(Spec<NoArgs, Message>{
      .Name = std::move(name),
      .Run = [](const Context&, const Caller&, NoArgs) -> Result<Message> { return Message{}; },
      .Slash = SlashView<Message>{.Name = std::move(word), .Format = [](const Message& m) { return m.Text; }},
  });
}

// One bad word fails the whole set; no partial set comes back.
TEST(Commands, MalformedOrRepeatedWordsFailConstruction) {
  struct Case {
    std::string word;
    std::string want;
  };
  // The message quotes the word with %q, so a tab or newline shows up as an escape: the tab in
  // "/tab\there" is printed as a backslash and a t.
  const Case cases[] = {
      {"page", "tooling: bad has slash command \"page\"; want / and one word"},
      {"/two words", "tooling: bad has slash command \"/two words\"; want / and one word"},
      {"/tab\there", "tooling: bad has slash command \"/tab\\there\"; want / and one word"},
      {"/line\n", "tooling: bad has slash command \"/line\\n\"; want / and one word"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    EXPECT_THAT(NewCommands({WithWord("bad", c.word)}), StatusIs(c.want));
  }
  // The tool names differ, so only the shared word can cause the clash.
  EXPECT_THAT(NewCommands({WithWord("one", "/same"), WithWord("two", "/same")}),
              StatusIs("tooling: two slash commands named /same"));
}

}  // namespace
}  // namespace ot::tooling
