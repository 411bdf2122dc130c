// Small tools shaped like the catalog's, for the tests of the tool core: a search with a rest
// argument and presets, a read with integers, a page without words, an end without a failure
// prefix, a switch with a boolean and a number, and tools over the scenario slugs.
#pragma once
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "agentics/tooling/tooling.h"

namespace ot::tooling::testtools {

// Arguments of the search tool. Its command fills only the query from the typed words; the other
// two come from presets.
struct SearchArgs {
  std::string Query;
  std::string Source;
  int MaxMatches = 0;
};
struct Lines {
  std::vector<std::string> Matches;
};
// The two integers are 64 bits wide; a word such as "99999999999999999999" does not fit and makes
// the command answer with its usage.
struct ReadArgs {
  std::string DocumentID;
  int64_t StartLine = 0;
  int64_t MaxLines = 0;
};
// For tools without arguments; their commands produce the JSON object "{}".
struct NoArgs {};
struct Message {
  std::string Text;
};
// One boolean, one floating-point number and one text, so that a single command exercises three
// conversions of words.
struct SwitchArgs {
  bool On = false;
  double Ratio = 0;
  std::string Label;
};
// Tools over one scenario: the slugs embedded, required or each optional.
struct StatusArgs {
  // All three slugs are plain members here, in contrast to FindArgs, where each may be left out.
  ScenarioSlugs Slugs;
};
// Its slug type brings Named, which tells no slugs from all three and refuses anything between.
struct FindArgs {
  OptionalScenarioSlugs Slugs;
  std::string Note;
};
// Shaped like the instance listing's arguments.
struct ListArgs {
  // Mixes the embedded slugs with a list and a map, shapes that the other argument types here do
  // not have.
  ScenarioSlugs Slugs;
  std::string MachineType;
  int64_t From = 0;
  int64_t Limit = 0;
  std::vector<std::string> State;
  std::map<std::string, std::string> Filters;
};
// The result of the slug tools: it shows a test which slugs the tool really ran with, whether they
// were sent or bound from the run.
struct Echo {
  std::string Lab;
  std::string Workbench;
  std::string Scenario;
  std::string Note;
};

}  // namespace ot::tooling::testtools

namespace ot::jsonrecord {
using namespace ::ot::tooling::testtools;
template <>
struct Record<SearchArgs> {
  static constexpr std::string_view kName = "testtools.SearchArgs";
  // The field names are the JSON keys. The command of this tool refers to them by these strings in
  // its Args and Preset, so a renamed key must be changed there too.
  static constexpr auto kFields = std::tuple{
      Field("query", &SearchArgs::Query).Describe("words to look for"),
      Field("source", &SearchArgs::Source, kOmitEmpty).Describe("where to look").Enum("web/docs,all"),
      Field("max_matches", &SearchArgs::MaxMatches, kOmitEmpty).Describe("at most this many lines"),
  };
};
template <>
struct Record<Lines> {
  static constexpr std::string_view kName = "testtools.Lines";
  static constexpr auto kFields = std::tuple{Field("matches", &Lines::Matches)};
};
template <>
struct Record<ReadArgs> {
  static constexpr std::string_view kName = "testtools.ReadArgs";
  // The keys with kOmitEmpty are the ones the usage text of "/read" puts in brackets.
  static constexpr auto kFields = std::tuple{
      Field("document_id", &ReadArgs::DocumentID),
      Field("start_line", &ReadArgs::StartLine, kOmitEmpty),
      Field("max_lines", &ReadArgs::MaxLines, kOmitEmpty),
  };
};
template <>
struct Record<NoArgs> {
  static constexpr std::string_view kName = "testtools.NoArgs";
  // No fields, yet the record must exist for NoArgs to serve as an argument type.
  static constexpr auto kFields = std::tuple{};
};
template <>
struct Record<Message> {
  static constexpr std::string_view kName = "testtools.Message";
  static constexpr auto kFields = std::tuple{Field("text", &Message::Text)};
};
template <>
struct Record<SwitchArgs> {
  static constexpr std::string_view kName = "testtools.SwitchArgs";
  // "on" carries no kOmitEmpty: false is a real value here, and "/switch 0" must still yield
  // {"on":false}.
  static constexpr auto kFields =
      std::tuple{Field("on", &SwitchArgs::On), Field("ratio", &SwitchArgs::Ratio, kOmitEmpty),
                 Field("label", &SwitchArgs::Label, kOmitEmpty)};
};
template <>
struct Record<StatusArgs> {
  static constexpr std::string_view kName = "testtools.StatusArgs";
  // An embedded field has no key of its own: lab, workbench and scenario stand at the top level of
  // the arguments, beside any other fields.
  static constexpr auto kFields = std::tuple{Field("", &StatusArgs::Slugs, kEmbedded)};
};
template <>
struct Record<FindArgs> {
  static constexpr std::string_view kName = "testtools.FindArgs";
  static constexpr auto kFields =
      std::tuple{Field("", &FindArgs::Slugs, kEmbedded), Field("note", &FindArgs::Note, kOmitEmpty)};
};
template <>
struct Record<ListArgs> {
  static constexpr std::string_view kName = "testtools.ListArgs";
  // The slugs are embedded as in StatusArgs; all the other fields may be absent.
  static constexpr auto kFields = std::tuple{
      Field("", &ListArgs::Slugs, kEmbedded),
      Field("machine_type", &ListArgs::MachineType, kOmitEmpty).Describe("optional machine type"),
      Field("from", &ListArgs::From, kOmitEmpty),
      Field("limit", &ListArgs::Limit, kOmitEmpty),
      Field("state", &ListArgs::State, kOmitEmpty),
      Field("filters", &ListArgs::Filters, kOmitEmpty),
  };
};
template <>
struct Record<Echo> {
  static constexpr std::string_view kName = "testtools.Echo";
  // The slugs are written even when empty, so a test can see that none were bound; only an empty
  // note is left out.
  static constexpr auto kFields =
      std::tuple{Field("lab", &Echo::Lab), Field("workbench", &Echo::Workbench), Field("scenario", &Echo::Scenario),
                 Field("note", &Echo::Note, kOmitEmpty)};
};
}  // namespace ot::jsonrecord

namespace ot::tooling::testtools {

// Puts a newline between lines and none at the end: "a:1 x" and "b:2 y" become "a:1 x\nb:2 y". The
// separator depends on the text so far, so empty lines at the front add nothing, and an empty list
// gives empty text.
inline std::string Joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += (out.empty() ? "" : "\n") + line;
  return out;
}

// The tools with slash commands, in catalog-like order.
inline std::vector<std::shared_ptr<const Entry>> CommandTools() {
  // With Rest the last argument takes the remaining text whole: "/search config  yaml" puts
  // "config  yaml", both blanks included, into query. The presets add source "all" and max_matches
  // 10, which the user can't set from the command.
  auto search = New(Spec<SearchArgs, Lines>{
      .Name = "find_lines",
      .Description = "Find lines.",
      .Run = [](const Context&, const Caller&, SearchArgs a) -> Result<Lines> {
        // Returns the arguments as lines instead of searching, so a test can read off what
        // arrived.
        return Lines{{a.Query, a.Source, std::to_string(a.MaxMatches)}};
      },
      .Slash = SlashView<Lines>{.Name = "/search",
                                .Usage = "/search <words>",
                                .Description = "search the documentation",
                                .Args = {"query"},
                                .Rest = true,
                                .Preset = {{"source", canonjson::Value{"all"}}, {"max_matches", canonjson::Value{10}}},
                                .Format = [](const Lines& l) { return Joined(l.Matches); },
                                .Failed = "search failed"},
  });
  // Words fill Args by position: "/read d 3 40" sets document_id, start_line and max_lines. The
  // first is required, and a fourth word has no place, so both "/read" and "/read d 1 2 3" get the
  // usage reply.
  auto read = New(Spec<ReadArgs, Lines>{
      .Name = "read_lines",
      .Run = [](const Context&, const Caller&, ReadArgs a) -> Result<Lines> {
        // A number that was not given shows up as "0", the default of its member.
        return Lines{{a.DocumentID, std::to_string(a.StartLine), std::to_string(a.MaxLines)}};
      },
      .Slash = SlashView<Lines>{.Name = "/read",
                                .Usage = "/read <document-id> [start-line] [max-lines]",
                                .Args = {"document_id", "start_line", "max_lines"},
                                .Format = [](const Lines& l) { return Joined(l.Matches); },
                                .Failed = "read failed"},
  });
  // Without Args the command takes no words: "/page x" is answered with the usage.
  auto page = New(Spec<NoArgs, Message>{
      .Name = "read_page",
      .Run = [](const Context&, const Caller&, NoArgs) -> Result<Message> { return Message{"the page"}; },
      .Slash = SlashView<Message>{.Name = "/page", .Usage = "/page", .Format = [](const Message& m) { return m.Text; }},
  });
  // Has no Slash, so NewCommands skips it. Standing between the others, it makes positions among
  // tools and commands differ: "end" is the fifth tool but the fourth command.
  auto plain = New(Spec<NoArgs, Message>{
      .Name = "no_command",
      .Run = [](const Context&, const Caller&, NoArgs) -> Result<Message> { return Message{}; },
  });
  // Leaves out Failed on purpose of the reply tests, which expect "end failed" as the prefix in
  // that case.
  auto end = New(Spec<NoArgs, Message>{
      .Name = "end",
      .Run = [](const Context&, const Caller&, NoArgs) -> Result<Message> { return Message{"Conversation ended."}; },
      .Slash = SlashView<Message>{.Name = "/end", .Usage = "/end", .Format = [](const Message& m) { return m.Text; }},
  });
  // The words are converted by the type of the field they fill: "T", "True" and "0" are booleans
  // while "yes" is not, and NaN, inf and 1e400 are refused as ratio.
  auto flip = New(Spec<SwitchArgs, Message>{
      .Name = "switch",
      .Run = [](const Context&, const Caller&, SwitchArgs a) -> Result<Message> {
        // std::to_string prints six decimals, so on, 1.5 and "x" give "on 1.500000 x".
        return Message{std::string(a.On ? "on" : "off") + " " + std::to_string(a.Ratio) + " " + a.Label};
      },
      .Slash = SlashView<Message>{.Name = "/switch",
                                  .Usage = "/switch <on> [ratio] [label]",
                                  .Args = {"on", "ratio", "label"},
                                  .Format = [](const Message& m) { return m.Text; }},
  });
  // The tests of List compare against this order, so a new tool with a command changes their
  // expected names and count.
  return {search, read, page, plain, end, flip};
}

// Tools over the slugs, whose result echoes the arguments they ran with.
inline auto StatusTool() {
  // The one tool here that declares its effect, as ReadOnly.
  return New(Spec<StatusArgs, Echo>{
      .Name = "get_status",
      .Effect = ReadOnly,
      .Run = [](const Context&, const Caller&, StatusArgs a) -> Result<Echo> {
        // The empty note drops out of the JSON, leaving just the three slugs.
        return Echo{a.Slugs.Lab, a.Slugs.Workbench, a.Slugs.Scenario, ""};
      },
  });
}
inline auto FindTool() {
  return New(Spec<FindArgs, Echo>{
      .Name = "find_own",
      .Run = [](const Context&, const Caller&, FindArgs a) -> Result<Echo> {
        // Slugs given only in part fail the call with the invalid-arguments error from Named,
        // passed on unchanged.
        auto named = a.Slugs.Named();
        if (!named.ok()) return Fail(named.error());
        // The note records whether slugs came in, which empty strings alone would leave to the
        // reader. Reading them from the arguments is the same as from the result of Named: it
        // succeeds only with all three or with none.
        return Echo{a.Slugs.Lab, a.Slugs.Workbench, a.Slugs.Scenario, named->second ? "given" : "not given"};
      },
  });
}
inline auto ListTool() {
  // Echoes the machine type as the note; the range, states and filters are accepted but do not
  // show in the result.
  return New(Spec<ListArgs, Echo>{
      .Name = "list_things",
      .Run = [](const Context&, const Caller&, ListArgs a) -> Result<Echo> {
        return Echo{a.Slugs.Lab, a.Slugs.Workbench, a.Slugs.Scenario, a.MachineType};
      },
  });
}

}  // namespace ot::tooling::testtools
