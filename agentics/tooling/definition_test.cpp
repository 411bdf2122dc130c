// Faults of a tool's definition stop the program while the catalog is built.
#include <gtest/gtest.h>

#include "agentics/tooling/test_tools_test.h"

namespace ot::tooling::deathtools {

// Each record in this group carries one fault in its field annotations and is otherwise well
// formed, so the message it provokes has a single cause.
struct EnumOnNumber {
  int64_t N = 0;
};
struct BindOnNumber {
  int64_t Lab = 0;
};
struct BindOtherWord {
  std::string Lab;
};
struct BindInPart {
  std::string Lab;
  std::string Scenario;
};
// Three tags, as many as a scenario has slugs, but lab comes twice and workbench is absent:
// counting the tags would not catch it.
struct BindTwice {
  std::string A;
  std::string B;
  std::string C;
};

}  // namespace ot::tooling::deathtools

namespace ot::jsonrecord {
using namespace ::ot::tooling::deathtools;
// A specialization has to stand in the namespace of its template, hence the using directive above.
// kName is the name the messages print, as in "deathtools.BindInPart's tooling tags".
template <>
struct Record<EnumOnNumber> {
  static constexpr std::string_view kName = "deathtools.EnumOnNumber";
  static constexpr auto kFields = std::tuple{Field("n", &EnumOnNumber::N).Enum("1,2")};
};
template <>
struct Record<BindOnNumber> {
  static constexpr std::string_view kName = "deathtools.BindOnNumber";
  // The word "lab" is a valid tag; the number type of the member is what must be refused.
  // BindOtherWord below is the reverse, a string with a word that is not a slug.
  static constexpr auto kFields = std::tuple{Field("lab", &BindOnNumber::Lab).Tooling("lab")};
};
template <>
struct Record<BindOtherWord> {
  static constexpr std::string_view kName = "deathtools.BindOtherWord";
  static constexpr auto kFields = std::tuple{Field("lab", &BindOtherWord::Lab).Tooling("domain")};
};
template <>
struct Record<BindInPart> {
  static constexpr std::string_view kName = "deathtools.BindInPart";
  static constexpr auto kFields = std::tuple{Field("lab", &BindInPart::Lab).Tooling("lab"),
                                             Field("scenario", &BindInPart::Scenario).Tooling("scenario")};
};
template <>
struct Record<BindTwice> {
  static constexpr std::string_view kName = "deathtools.BindTwice";
  static constexpr auto kFields =
      std::tuple{Field("a", &BindTwice::A).Tooling("lab"), Field("b", &BindTwice::B).Tooling("lab"),
                 Field("c", &BindTwice::C).Tooling("scenario")};
};
}  // namespace ot::jsonrecord

namespace ot::tooling {
namespace {

using namespace testtools;
using namespace deathtools;

// The name, the run function and the result type are all sound, so only the record A can stop the
// program.
template <class A>
void Build(std::string name) {
  New(Spec<A, Message>{.Name = std::move(name),
                       .Run = [](const Context&, const Caller&, A) -> Result<Message> { return Message{}; }});
}

TEST(NewDeathTest, DefinitionFaultsStopTheProgram) {
  // In this style gtest runs the test binary again for each death check instead of continuing in a
  // plain fork, which matters when other threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto run = [](const Context&, const Caller&, NoArgs) -> Result<Message> { return Message{}; };
  // The expected text is a regular expression searched for in the child's error output.
  EXPECT_DEATH(New(Spec<NoArgs, Message>{.Name = "", .Run = run}),
               "tooling: entry \"\" has no name or no run function");
  EXPECT_DEATH(New(Spec<NoArgs, Message>{.Name = "idle"}), "tooling: entry \"idle\" has no name or no run function");
  // The command has a name but Format is left empty, and a result could not be turned into a reply
  // without it.
  EXPECT_DEATH(New(Spec<NoArgs, Message>{.Name = "mute", .Run = run, .Slash = SlashView<Message>{.Name = "/mute"}}),
               "tooling: entry \"mute\" has a slash command with no formatter");
  EXPECT_DEATH(New(Spec<SearchArgs, Lines>{
                   .Name = "preset",
                   .Run = [](const Context&, const Caller&, SearchArgs) -> Result<Lines> { return Lines{}; },
                   .Slash = SlashView<Lines>{.Name = "/p",
                                             .Preset = {{"limit", canonjson::Value{3}}},
                                             .Format = [](const Lines&) { return std::string(); }}}),
               "tooling: entry \"preset\" slash command presets \"limit\", which is not an argument");
  EXPECT_DEATH(Build<EnumOnNumber>("enums"),
               "tooling: entry \"enums\" arguments: field n has enum tag \"1,2\"; want values on a string");
  EXPECT_DEATH(Build<BindOnNumber>("number"),
               "tooling: field lab has tooling tag \"lab\"; want lab, workbench or scenario on a string");
  EXPECT_DEATH(Build<BindOtherWord>("word"),
               "tooling: field lab has tooling tag \"domain\"; want lab, workbench or scenario on a string");
  // The brackets are escaped because an unescaped "[lab scenario]" would match a single character
  // from that set.
  EXPECT_DEATH(Build<BindInPart>("part"),
               "tooling: deathtools.BindInPart's tooling tags \\[lab scenario\\] name a scenario's slugs partly; "
               "want one each of lab, workbench and scenario");
  // A match on part of the output is enough, so the ending already covered by the case above is
  // left out.
  EXPECT_DEATH(Build<BindTwice>("twice"),
               "tooling: deathtools.BindTwice's tooling tags \\[lab lab scenario\\] name a scenario's slugs partly");
}

}  // namespace
}  // namespace ot::tooling
