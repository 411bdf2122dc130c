// Tool entries: the derived argument schemas, the model schemas of each scope, and the call
// paths' argument checks, on small tools shaped like the catalog's.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "agentics/tooling/test_tools_test.h"
#include "base/testing/golden.h"
#include "base/testing/scratch_dir.h"
#include "base/testing/status_matchers.h"

namespace ot::tooling {
namespace {

using namespace testtools;
using ::ot::testing::IsOk;
using ::ot::testing::StatusIs;
namespace fs = std::filesystem;

// All four valid scopes; a scope added to the enum has to be added here to be covered.
constexpr Scope kScopes[] = {Unscoped, ScenarioScope, ExperimentScope, ScenarioIfAnyScope};

TEST(Schema, GoldenArgumentAndModelSchemas) {
  std::string got;
  // The tests pick command tools by position: 0 is find_lines, 1 is read_lines, and 2 is a tool
  // that runs without arguments. Reordering CommandTools breaks them.
  const std::vector<std::shared_ptr<const Entry>> tools = {StatusTool(), FindTool(), ListTool(), CommandTools()[0]};
  for (const auto& tool : tools) {
    got += tool->Name() + "\n" + tool->Schema() + "\n";
    got += "model " + tool->ModelSchema(ScenarioScope) + "\n\n";
  }
  ot::testing::ExpectGolden(std::string(OT_TESTDATA_DIR) + "/schemas.golden", got);
}

TEST(Schema, BoundSlugsLeaveTheModelSchemaInEveryBindingScope) {
  // The three slugs are this tool's only arguments, so binding them leaves no properties at all,
  // in a schema that still refuses additional ones.
  auto tool = StatusTool();
  EXPECT_EQ(tool->ModelSchema(Unscoped), tool->Schema());
  for (Scope scope : {ScenarioScope, ExperimentScope, ScenarioIfAnyScope}) {
    EXPECT_EQ(tool->ModelSchema(scope), R"({"type":"object","properties":{},"additionalProperties":false})");
  }
  // This tool has arguments beyond the slugs, so the test looks only for the absence of "lab"
  // rather than comparing the whole schema.
  EXPECT_EQ(ListTool()->ModelSchema(ExperimentScope).find("\"lab\""), std::string::npos);
  // A record without binding annotations shows the same schema in every scope.
  auto search = CommandTools()[0];
  for (Scope scope : kScopes) EXPECT_EQ(search->ModelSchema(scope), search->Schema());
  // 7 and -1 lie on either side of the valid values, so both ends of the range check are covered.
  EXPECT_EQ(search->ModelSchema(static_cast<Scope>(7)), "");
  EXPECT_EQ(search->ModelSchema(static_cast<Scope>(-1)), "");
  std::string first = search->Schema();
  // Changes the returned text and asks again. "changed" has 7 letters, so cutting 7 from the end
  // gives back the original, which the second call must equal.
  first += "changed";
  EXPECT_EQ(search->Schema(), first.substr(0, first.size() - 7));
}

TEST(Entry, EffectsViewsAndModelFlags) {
  EXPECT_EQ(EffectText(ReadOnly), "read-only");
  EXPECT_EQ(EffectText(Mutating), "mutating");
  EXPECT_EQ(EffectText(Destructive), "destructive");
  // 3 is the first value after Destructive, which is 2.
  EXPECT_EQ(EffectText(static_cast<Effect>(3)), "unknown");
  const auto run = [](const Context&, const Caller&, NoArgs) -> Result<Message> { return Message{}; };
  // The three tools separate the two ways to a model: shown has a view but no flag, flagged has
  // the flag but no view, and hidden has neither and must stay closed.
  auto shown = New(Spec<NoArgs, Message>{.Name = "shown", .Effect = Mutating, .Run = run, .MCP = MCPView{"Shown"}});
  auto flagged = New(Spec<NoArgs, Message>{.Name = "flagged", .Run = run, .ModelTool = true});
  auto hidden = New(Spec<NoArgs, Message>{.Name = "hidden", .Run = run});
  EXPECT_TRUE(shown->ModelTool());
  EXPECT_EQ(shown->Effect(), Mutating);
  // The defaulted comparison covers the widget too, so this also checks that it stayed NoWidget.
  EXPECT_EQ(shown->MCP(), MCPView{"Shown"});
  EXPECT_TRUE(flagged->ModelTool());
  EXPECT_FALSE(flagged->MCP().has_value());
  EXPECT_FALSE(hidden->ModelTool());
  EXPECT_FALSE(hidden->Slash().has_value());
}

const Context ctx = Context::Background();
// A request from outside, with no scope of its own: nothing is bound, so the tools see exactly the
// arguments written in the tests.
const Caller kOutside = Request{.Caller = models::ByToken{auth::AnonymousPrincipal()}};

TEST(Invoke, ArgumentsAreCheckedBeforeTheToolRuns) {
  // read_lines requires document_id, while start_line and max_lines may be left out and arrive as
  // 0. It echoes the three, which shows what the decode produced.
  auto read = CommandTools()[1];
  struct Case {
    std::string name;
    std::string arguments;
    std::string want;  // the error, or the result
  };
  // The cases follow the stages of a call. Blank text becomes {} and fails only on the missing
  // member; "{" fails in the parser; an array or a number is refused as not an object; then come
  // the schema and the strict decode. In "ok" the result ends in "0" because max_lines was
  // omitted.
  const std::vector<Case> cases = {
      {"blank_is_empty_object_then_required", " \n\t",
       "read_lines: invalid arguments: validating root: required: "
       "missing properties: [\"document_id\"]"},
      {"ok", R"({"document_id":"d","start_line":3})", R"({"matches":["d","3","0"]})"},
      {"undeclared", R"({"document_id":"d","colour":1})",
       "read_lines: invalid arguments: validating root: additionalProperties: unexpected property \"colour\""},
      {"array", "[]", "read_lines: invalid arguments: the arguments are a JSON array, want an object"},
      {"number", "12", "read_lines: invalid arguments: the arguments are a JSON number, want an object"},
      {"not_json", "{",
       "read_lines: invalid arguments: json: parse error at line 1, column 2: syntax error while parsing object key - "
       "unexpected end of input; expected string literal"},
      {"wrong_kind", R"({"document_id":4})",
       "read_lines: invalid arguments: validating /document_id: type: 4 has type \"integer\", want string"},
      // The schema admits 1.0 as an integer; the decode does not.
      {"integral_float", R"({"document_id":"d","start_line":1.0})",
       "read_lines: invalid arguments: start_line: want an integer, got the number 1"},
      {"exponent", R"({"document_id":"d","start_line":1e2})",
       "read_lines: invalid arguments: start_line: want an integer, got the number 100"},
      // A member given twice keeps its last value for the verdict and the record alike.
      {"duplicate_member", R"({"document_id":5,"document_id":"last"})", R"({"matches":["last","0","0"]})"},
      {"duplicate_member_bad_last", R"({"document_id":"first","document_id":5})",
       "read_lines: invalid arguments: validating /document_id: type: 5 has type \"integer\", want string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<std::string> got = read->Invoke(ctx, kOutside, c.arguments);
    // A wanted text that starts with a brace is a result. Errors start with the tool's name, so
    // the two cannot be mixed up.
    if (c.want.starts_with("{")) {
      ASSERT_TRUE(got.ok()) << got.error().message();
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().message(), c.want);
      // Whatever the stage that refused, the error wraps the same sentinel, so a caller can tell
      // bad arguments from a failure of the tool.
      EXPECT_TRUE(Is(got.error(), ErrInvalidArguments));
    }
  }
  // "web" is the beginning of the allowed "web/docs" and is still refused: enum values match
  // whole.
  EXPECT_THAT(CommandTools()[0]->Invoke(ctx, kOutside, R"({"query":"q","source":"web"})"),
              StatusIs("find_lines: invalid arguments: validating /source: enum: \"web\" is not one of "
                       "[\"web/docs\" \"all\"]"));
  // A record with no required member runs with its zero value on blank arguments.
  EXPECT_EQ(*CommandTools()[2]->Invoke(ctx, kOutside, ""), R"({"text":"the page"})");
}

inline constexpr Sentinel kToolFailed{"the tool's own failure"};

TEST(Invoke, TheToolsOwnErrorsPassUnchangedAndThrowsBecomeErrors) {
  auto failing = New(Spec<NoArgs, Message>{
      .Name = "failing",
      .Run = [](const Context&, const Caller&, NoArgs) -> Result<Message> {
        // The %w keeps the inner error reachable, so Is still finds kToolFailed behind the "deep:
        // " prefix.
        return Fail(printfmt::Errorf("deep: %w", Error::From(kToolFailed)));
      },
  });
  Result<std::string> out = failing->Invoke(ctx, kOutside, "{}");
  ASSERT_FALSE(out.ok());
  // The tool's name is not put in front here, unlike argument errors and exceptions, whose
  // messages begin with it.
  EXPECT_EQ(out.error().message(), "deep: the tool's own failure");
  EXPECT_TRUE(Is(out.error(), kToolFailed));
  EXPECT_FALSE(Is(out.error(), ErrInvalidArguments));
  EXPECT_THAT(failing->Call(ctx, kOutside, NoArgs{}), StatusIs("deep: the tool's own failure"));

  // An exception must not leave either call path: Invoke and Call both turn it into an error that
  // names the tool and carries the what() text.
  auto throwing = New(Spec<NoArgs, Message>{
      .Name = "throwing",
      .Run = [](const Context&, const Caller&, NoArgs) -> Result<Message> { throw std::runtime_error("boom"); },
  });
  EXPECT_THAT(throwing->Invoke(ctx, kOutside, ""), StatusIs("throwing: the tool failed unexpectedly: boom"));
  EXPECT_THAT(throwing->Call(ctx, kOutside, NoArgs{}), StatusIs("throwing: the tool failed unexpectedly: boom"));

  // The run itself succeeds, but NaN has no JSON form, so the failure comes while the result is
  // encoded. Only Invoke is checked, since Call hands back the typed value. SwitchArgs serves as
  // the result because it has a floating-point member.
  auto unwritable = New(Spec<NoArgs, SwitchArgs>{
      .Name = "unwritable",
      .Run = [](const Context&, const Caller&, NoArgs) -> Result<SwitchArgs> {
        return SwitchArgs{.Ratio = std::numeric_limits<double>::quiet_NaN()};
      },
  });
  EXPECT_THAT(unwritable->Invoke(ctx, kOutside, ""),
              StatusIs("unwritable: encoding the result: json: unsupported value: NaN"));
}

TEST(Call, TypedArgumentsAreValidatedLikeAnyCall) {
  auto read = CommandTools()[1];
  // Entry hides the argument and result types, and the cast brings them back. It gives null unless
  // both match exactly, which the assertion checks before the pointer is used.
  auto typed = std::dynamic_pointer_cast<const Op<ReadArgs, Lines>>(read);
  ASSERT_TRUE(typed);
  Result<Lines> ok = typed->Call(ctx, kOutside, ReadArgs{.DocumentID = "d", .MaxLines = 4});
  ASSERT_THAT(ok, IsOk());
  EXPECT_EQ(ok->Matches, (std::vector<std::string>{"d", "0", "4"}));
  auto search = std::dynamic_pointer_cast<const Op<SearchArgs, Lines>>(CommandTools()[0]);
  // A typed value skips the JSON text but not the schema: the message is the one Invoke gives for
  // a source outside the list.
  EXPECT_THAT(search->Call(ctx, kOutside, SearchArgs{.Query = "q", .Source = "nowhere"}),
              StatusIs("find_lines: invalid arguments: validating /source: enum: \"nowhere\" is not one of "
                       "[\"web/docs\" \"all\"]"));
  // An outside caller never binds: the slugs it gives are the slugs the tool sees.
  auto status = StatusTool();
  EXPECT_EQ(*status->Invoke(ctx, kOutside, R"({"lab":"a","workbench":"b","scenario":"c"})"),
            R"({"lab":"a","workbench":"b","scenario":"c"})");
  // The outer braces build the arguments and the inner ones their slugs. Bind is asked directly
  // here, and for an outside caller it returns the slugs as given.
  Result<StatusArgs> bound = status->Bind(kOutside, StatusArgs{{"x", "y", "z"}});
  ASSERT_THAT(bound, IsOk());
  EXPECT_EQ(bound->Slugs, (ScenarioSlugs{"x", "y", "z"}));
}

TEST(Caller, ScopeAndPageOfEachCaller) {
  const Page page{.Surface = "docs", .URL = "https://example.test/docs/run"};
  // A Run has both a scope and a page, a GraphStep a scope but no page, and an outside request
  // neither. The scope is read from the second half of the pair; the first half is filled only for
  // the two callers that have an actor.
  const Caller run = tooling::Run{.Actor = models::Actor{}, .Page = page, .Scope = ExperimentScope};
  const Caller step = GraphStep{.Actor = models::Actor{}, .Scope = ScenarioScope};
  EXPECT_EQ(ScopeOf(run).second, ExperimentScope);
  EXPECT_TRUE(ScopeOf(run).first.has_value());
  EXPECT_EQ(PageOf(run), page);
  EXPECT_EQ(ScopeOf(step).second, ScenarioScope);
  EXPECT_FALSE(PageOf(step).has_value());
  EXPECT_EQ(ScopeOf(kOutside).second, Unscoped);
  EXPECT_FALSE(ScopeOf(kOutside).first.has_value());
  EXPECT_FALSE(PageOf(kOutside).has_value());
  // A default Caller holds none of the known callers, and the message shows it as <nil>.
  EXPECT_EQ(UnknownCallerError(Caller{}).message(), "tooling: nil or unknown caller <nil>");
}

TEST(Named, NoneOrAllThree) {
  struct Case {
    OptionalScenarioSlugs in;
    std::string want;
  };
  // Three empty slugs are valid and mean that no scenario was named. One missing and one alone are
  // both partial and get the same error.
  const Case cases[] = {
      {{"", "", ""}, "not given"},
      {{"l", "w", "s"}, "given"},
      {{"l", "", "s"}, "invalid arguments: give lab, workbench and scenario together, or none of them"},
      {{"", "w", ""}, "invalid arguments: give lab, workbench and scenario together, or none of them"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    auto named = c.in.Named();
    if (!named.ok()) {
      EXPECT_EQ(named.error().message(), c.want);
      EXPECT_TRUE(Is(named.error(), ErrInvalidArguments));
    } else {
      // Success alone does not say that slugs were given; the second half of the pair does.
      EXPECT_EQ(named->second ? "given" : "not given", c.want);
    }
  }
}

// Every derived schema, full and as models see it, passes ajv's 2020-12 meta-schema and strict
// compile; and a table of calls gets the same verdict from ajv as from our validator.
TEST(Schema, DerivedSchemasPassAnIndependentValidator) {
  ASSERT_TRUE(fs::exists(OT_NODE)) << "node is not installed (" << OT_NODE << "); run scripts/setup";
  std::vector<std::shared_ptr<const Entry>> tools = CommandTools();
  for (auto tool : std::vector<std::shared_ptr<const Entry>>{StatusTool(), FindTool(), ListTool()}) {
    tools.push_back(tool);
  }
  std::string cases = "[";
  // With an empty instance only the schema is checked and the valid flag is not written, so the
  // false passed for plain schemas has no meaning.
  const auto add = [&](const std::string& name, const std::string& schema, const std::string& instance, bool valid) {
    cases += std::string(cases.size() > 1 ? "," : "") + R"({"name":")" + name + R"(","schema":)" + schema;
    if (!instance.empty())
      cases += std::string(R"(,"instance":)") + instance + R"(,"valid":)" + (valid ? "true" : "false");
    cases += "}";
  };
  for (const auto& tool : tools) {
    add(tool->Name(), tool->Schema(), "", false);
    add(tool->Name() + "/model", tool->ModelSchema(ScenarioScope), "", false);
  }
  auto list = ListTool();
  // No verdict is written down here: each call is run, and our own answer goes into the case for
  // ajv to confirm. An integer written as 1.0 does not belong in this list, because the schema
  // admits it and our decode refuses it, so the two would disagree.
  for (const std::string& call : {
           std::string(R"({"lab":"a","workbench":"b","scenario":"c"})"),
           std::string(R"({"lab":"a","workbench":"b","scenario":"c","state":null,"filters":{"tier":"gold"}})"),
           std::string(R"({"lab":"a","workbench":"b","scenario":"c","filters":{"tier":1}})"),
           std::string(R"({"lab":"a","workbench":"b","scenario":"c","from":1.5})"),
           std::string(R"({"lab":"a","workbench":"b"})"),
           std::string(R"({"lab":"a","workbench":"b","scenario":"c","extra":true})"),
       }) {
    Result<std::string> out = list->Invoke(ctx, kOutside, call);
    // Only ErrInvalidArguments counts as a refusal. If the tool itself fails, its arguments had
    // already passed the check, so the call is still valid.
    const bool valid = out.ok() || !Is(out.error(), ErrInvalidArguments);
    // The full schema is the right one to compare with, because an outside caller has no scope and
    // must give the slugs itself.
    add("list_things_call", list->Schema(), call, valid);
  }
  cases += "]";
  ot::testing::ScratchDir dir{"ot-tooling-ajv"};
  const fs::path file = dir.Write("cases.json", cases);
  const std::string command =
      std::string(OT_NODE) + " '" + OT_SCHEMA_CHECKER + "' '" + OT_DEPS_DIR + "' '" + file.string() + "'";
  // Both a bad schema and a differing verdict have to reach this test as a nonzero exit status;
  // the command is printed so that it can be repeated by hand.
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

}  // namespace
}  // namespace ot::tooling
