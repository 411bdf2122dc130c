/*
 * Checks what a caller of the compile's front door gets back for a text or a file, down to the
 * order, position and wording of the issues. Most tests pass a text through LoadText, and Summary
 * flattens the issues into tuples so that one comparison covers them all. A load that stops before
 * the build returns issues with a null config and source map, while a build that finds errors
 * still returns a config. The last tests go below LoadConfig, to the index and builder made from a
 * buffer and to the buffer's conversion of cursors to bytes.
 */
#include "core/engine/compile/load/load_config.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/testing/scratch_dir.h"
#include "base/text/utf8.h"
#include "core/engine/compile/load/resolve_source.h"

namespace ot::load {
namespace {

constexpr const char* kMinimal = R"(type: ostrel_scenario
name: Parcels
state_machines:
  Parcel:
    init_state: Waiting
    states:
      Waiting:
        events:
          - name: dispatch
            actions: [{type: transition, state: Done}]
        probabilities: [[0.5, 0.5]]
      Done:
        terminal: true
)";

// The folder is what relative file names resolve against; the texts passed here name no files, so
// it need not exist.
LoadResult LoadText(std::string text) {
  return LoadConfig(BytesSource{.Buf = NewSourceBuffer(std::move(text), "scenarios")});
}

// The issues as comparable tuples: code, stage, line, column, message.
std::vector<std::tuple<std::string, std::string, int, int, std::string>> Summary(const issue::IssueList& issues) {
  std::vector<std::tuple<std::string, std::string, int, int, std::string>> out;
  for (const auto& i : issues) {
    // Only these five parts take part in a comparison; issues that differ in anything else count
    // as equal.
    out.emplace_back(i.Rule->Code, std::string(issue::String(i.Stage)), i.Position.Line, i.Position.Col, i.Message);
  }
  return out;
}

TEST(LoadConfig, AValidDocumentCompilesWithoutIssues) {
  LoadResult r = LoadText(kMinimal);
  EXPECT_TRUE(r.Issues.empty()) << issue::Join(r.Issues);
  ASSERT_NE(r.Config, nullptr);
  ASSERT_NE(r.SourceMap, nullptr);
  EXPECT_FALSE(r.Holes);
  // A buffer has no file name, so the config records an empty one.
  EXPECT_EQ(r.Config->SourceFilename, "");
  // The source map places elements where they were written.
  EXPECT_EQ(r.SourceMap->Lookup(provenance::ConfigPath::Machine("Parcel")).Line, 4);
  EXPECT_EQ(r.SourceMap->Lookup(provenance::ConfigPath::Machine("Parcel").State("Done")).Line, 12);
}

TEST(LoadConfig, FailuresBeforeTheBuildComeBackAsIssuesAlone) {
  struct Case {
    std::string name;
    std::string text;
    std::vector<std::tuple<std::string, std::string, int, int, std::string>> want;
  };
  // The upper bound is 2^64 - 1. The refused value is appended in quotes, so -1 is reported as
  // "-1", and the string "7" is refused although its digits are in range.
  const std::string runseed = "run_seed must be an integer from 0 to 18446744073709551615, got ";
  const Case cases[] = {
      {"empty text", "", {{"A0128", "parse", 0, 0, "EOF"}}},
      {"foreign type",
       "name: x\ntype: theme\n",
       {{"A0120", "parse", 2, 0,
         "config: document declares type \"theme\"; a Ostrel scenario config must declare `type: ostrel_scenario`"}}},
      {"unknown root key",
       "type: ostrel_scenario\nname: x\nbogus: 1\n",
       {{"A0100", "parse", 3, 0, "field bogus not found in type authoring.RawConfig"}}},
      {"mistyped values, all reported",
       "type: ostrel_scenario\ndefault_turns: abc\nmessage_cascade_depth: [1]\n",
       {{"A0101", "parse", 2, 0, "cannot unmarshal !!str `abc` into int"},
        {"A0101", "parse", 3, 0, "cannot unmarshal !!seq into int"}}},
      {"negative run seed", "type: ostrel_scenario\nrun_seed: -1\n", {{"A0128", "parse", 0, 0, runseed + "\"-1\""}}},
      {"quoted run seed", "type: ostrel_scenario\nrun_seed: \"7\"\n", {{"A0128", "parse", 0, 0, runseed + "\"7\""}}},
      {"syntax error",
       "type: ostrel_scenario\nname: [x\n",
       {{"A0128", "parse", 3, 0, "did not find expected ',' or ']'"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoadResult r = LoadText(c.text);
    EXPECT_EQ(Summary(r.Issues), c.want);
    // Both pointers stay null because these loads return before a builder exists.
    EXPECT_EQ(r.Config, nullptr);
    EXPECT_EQ(r.SourceMap, nullptr);
  }
}

TEST(LoadConfig, MissingTypeWarnsFirstAndTheBuildGoesOn) {
  std::string text = kMinimal;
  text.erase(0, text.find('\n') + 1);  // drop the type line
  text += "export:\n  snapshots:\n    environment: true\n    every: -2\n";
  LoadResult r = LoadText(text);
  ASSERT_NE(r.Config, nullptr);
  // An assertion rather than an expectation, since the indexing below needs three issues. The type
  // warning leads because the load puts the type issues first, then the build's warnings, then its
  // errors.
  ASSERT_EQ(r.Issues.size(), 3u) << issue::Join(r.Issues);
  EXPECT_EQ(r.Issues[0].Rule->Code, "A0119");
  EXPECT_EQ(r.Issues[1].Rule->Code, "A0130");
  EXPECT_EQ(r.Issues[1].Message,
            "export.snapshots.every is -2; it must be at least 1 (omit it to snapshot every turn)");
  EXPECT_EQ(r.Issues[1].Stage, issue::Stage::kReference);
  EXPECT_EQ(r.Issues[2].Rule->Code, "A0131");
  // The refused -2 is not kept: the config holds 1, the same interval as when `every` is omitted.
  EXPECT_EQ(r.Config->Export.Snapshots.Every, 1);
  EXPECT_TRUE(r.Config->Export.Snapshots.Environment) << "the setting is recorded even when refused";
}

TEST(LoadConfig, ExportBlockIsCopied) {
  // Each pair is an appended block and the interval it must give: 0 without a `snapshots` block, 1
  // when `every` is omitted or 0, otherwise the number written.
  const std::pair<std::string, int64_t> cases[] = {
      {"export:\n  event_log: false\n", 0},
      {"export:\n  snapshots: {entities: true}\n", 1},
      {"export:\n  snapshots: {entities: true, every: 0}\n", 1},
      {"export:\n  snapshots: {entities: true, every: 5}\n", 5},
  };
  for (const auto& [block, every] : cases) {
    LoadResult r = LoadText(std::string(kMinimal) + block);
    ASSERT_NE(r.Config, nullptr) << issue::Join(r.Issues);
    EXPECT_TRUE(r.Issues.empty()) << issue::Join(r.Issues);
    EXPECT_EQ(r.Config->Export.Snapshots.Every, every) << block;
  }
  LoadResult r = LoadText(std::string(kMinimal) + cases[0].first);
  // The log settings have three states: an authored false must stay distinct from a setting that
  // was never written, which is nullopt.
  EXPECT_EQ(r.Config->Export.EventLog, std::optional<bool>(false));
  EXPECT_EQ(r.Config->Export.DecisionLog, std::nullopt);
}

TEST(LoadConfig, JSONReadsLikeItsYAMLTwin) {
  const std::string yaml = "type: ostrel_scenario\nname: x\nbogus: 1\ndefault_turns: abc\n";
  // The line breaks matter: each key sits on the same line as in the YAML text, and the summaries
  // compare line numbers.
  const std::string json =
      "{\"type\": \"ostrel_scenario\",\n\"name\": \"x\",\n\"bogus\": 1,\n\"default_turns\": \"abc\"}";
  EXPECT_EQ(Summary(LoadText(yaml).Issues), Summary(LoadText(json).Issues));
  const std::string valid_json =
      R"({"type": "ostrel_scenario", "name": "x", "state_machines": {"M": {"init_state": "A"}}, "export": {"decision_log": true}})";
  LoadResult r = LoadText(valid_json);
  ASSERT_NE(r.Config, nullptr) << issue::Join(r.Issues);
  EXPECT_EQ(r.Config->Export.DecisionLog, std::optional<bool>(true));
}

TEST(LoadConfig, OnlyTheFirstDocumentIsRead) {
  // The second document has an unknown key and an unclosed bracket, so reading any of it would
  // produce an issue.
  LoadResult r = LoadText(std::string(kMinimal) + "---\nbogus: [unclosed\n");
  EXPECT_TRUE(r.Issues.empty()) << issue::Join(r.Issues);
  EXPECT_NE(r.Config, nullptr);
}

TEST(LoadConfig, FilesAreReadWithTheirFolderAndName) {
  const ot::testing::ScratchDir scratch("ot-load-test");
  const std::filesystem::path& dir = scratch.path();
  scratch.Write("scenarios/flu.yaml", kMinimal);

  LoadResult r = LoadConfig(FileSource{.Path = (dir / "scenarios" / "flu.yaml").string()});
  ASSERT_NE(r.Config, nullptr) << issue::Join(r.Issues);
  EXPECT_EQ(r.Config->SourceFilename, "flu.yaml");

  const std::string missing = (dir / "scenarios" / "nope.yaml").string();
  LoadResult gone = LoadConfig(FileSource{.Path = missing});
  EXPECT_EQ(Summary(gone.Issues),
            (decltype(Summary(gone.Issues)){
                {"P1600", "reference", 0, 0, "open " + missing + ": no such file or directory"}}));
  EXPECT_EQ(gone.Config, nullptr);

  LoadResult folder = LoadConfig(FileSource{.Path = (dir / "scenarios").string()});
  ASSERT_EQ(folder.Issues.size(), 1u);
  EXPECT_EQ(folder.Issues[0].Message, "open " + (dir / "scenarios").string() + ": not a regular file");

  // A default source holds neither a file nor a buffer, so it falls through to the last failure in
  // ReadSource.
  LoadResult none = LoadConfig(ConfigSource{});
  ASSERT_EQ(none.Issues.size(), 1u);
  EXPECT_EQ(none.Issues[0].Message, "LoadConfig: nil ConfigSource");
}

// A scenario path naming a FIFO or a device is refused without reading (a FIFO with no writer
// would block forever, /dev/zero would never end), and so is a text over the cap.
TEST(LoadConfig, RefusesSpecialFilesAndTextsOverTheCap) {
  const ot::testing::ScratchDir scratch("ot-load-special");
  const std::filesystem::path& dir = scratch.path();
  const std::string fifo = (dir / "pipe.yaml").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string huge = (dir / "huge.yaml").string();
  std::ofstream(huge) << kMinimal;
  // One byte over, 16777217, is the smallest size refused; a text of exactly the cap passes the
  // size check.
  std::filesystem::resize_file(huge, kMaxScenarioBytes + 1);  // sparse: nothing is written
  const std::pair<std::string, std::string> cases[] = {
      {fifo, "open " + fifo + ": not a regular file"},
      {"/dev/zero", "open /dev/zero: not a regular file"},
      {huge, "open " + huge + ": larger than 16 MiB"},
  };
  for (const auto& [path, message] : cases) {
    LoadResult r = LoadConfig(FileSource{.Path = path});
    ASSERT_EQ(r.Issues.size(), 1u) << path;
    EXPECT_EQ(r.Issues[0].Rule->Code, "P1600");
    EXPECT_EQ(r.Issues[0].Message, message);
    EXPECT_EQ(r.Config, nullptr);
  }

  // The in-memory branch has its own size check, and its message has no "open" prefix because
  // there is no path to name. The text is one long YAML comment, so its size is the only thing to
  // refuse.
  LoadResult text = LoadText(std::string(kMaxScenarioBytes + 1, '#'));
  ASSERT_EQ(text.Issues.size(), 1u);
  EXPECT_EQ(text.Issues[0].Message, "the scenario text is larger than 16 MiB");
}

TEST(LoadConfig, IssuesOfHostileTextsStillWriteAsJSON) {
  // A UTF-16 byte order mark followed by bytes that are no UTF-16: the reader's message quotes
  // invalid UTF-8, which the issue's JSON form must still carry.
  LoadResult r = LoadText("\xFE\xFF" + std::string(50, 't'));
  ASSERT_FALSE(r.Issues.empty());
  bool quotesInvalidBytes = false;
  for (const auto& i : r.Issues) {
    SCOPED_TRACE(i.Message);
    std::string dumped;
    // nlohmann's dump throws on invalid UTF-8 by default, so the message must be repaired before
    // it gets there.
    ASSERT_NO_THROW(dumped = issue::ToJSON(i).dump());
    // The message written is the issue's own, each byte that starts no UTF-8 sequence as U+FFFD.
    EXPECT_EQ(nlohmann::json::parse(dumped)["message"], text::ToValidUTF8(i.Message));
    // Repair changes a message only if it held invalid bytes, so a difference proves that the
    // input reached the message.
    quotesInvalidBytes = quotesInvalidBytes || text::ToValidUTF8(i.Message) != i.Message;
  }
  EXPECT_TRUE(quotesInvalidBytes) << "no issue quotes the invalid bytes, so nothing above was hostile";
}

TEST(ResolveSource, IndexesWhatItCanAndBuildsOnlyWhatDecodes) {
  // Decodes: a builder whose Build compiles the scenario, even one that would not validate.
  ResolvedSource ok = ResolveSource(NewSourceBuffer("type: theme\n" + std::string(kMinimal).substr(21), "dir"));
  // Cutting 21 characters leaves the old type line's newline, so the text is a theme declaration,
  // a blank line and the rest of the scenario. LoadConfig would refuse that type; the builder does
  // not check it.
  EXPECT_FALSE(ok.Index.elements().empty());
  ASSERT_TRUE(ok.Builder.has_value());
  EXPECT_EQ(ok.Builder->configDir, "dir");
  // Build consumes the builder, so its folder has to be checked before this call.
  BuildResult built = std::move(*ok.Builder).Build();
  EXPECT_FALSE(built.Holes);
  EXPECT_FALSE(built.Err.has_value());
  EXPECT_NE(built.Config.GetStateMachine("Parcel"), nullptr);

  // YAML that fails the strict decode: the walk's index, no builder.
  ResolvedSource unknown_key = ResolveSource(NewSourceBuffer("state_machines:\n  Parcel:\n    bogus: 1\n", ""));
  EXPECT_FALSE(unknown_key.Index.elements().empty());
  EXPECT_FALSE(unknown_key.Builder.has_value());

  // Not YAML at all: nothing.
  ResolvedSource garbage = ResolveSource(NewSourceBuffer("a: [1, 2\n", ""));
  // The bracket is never closed, so there is no tree to walk and the index stays empty, unlike the
  // unknown key above, which is well-formed YAML.
  EXPECT_TRUE(garbage.Index.elements().empty());
  EXPECT_FALSE(garbage.Builder.has_value());
}

TEST(SourceBuffer, CursorAtConvertsCharactersToBytes) {
  // The literal is split because b and c are hex digits: written in one piece, the escape for the
  // second byte would swallow them.
  SourceBuffer buf = NewSourceBuffer(
      "a: 1\n\xC3\xA9"
      "bc\n",
      "dir");
  EXPECT_EQ(buf.Dir(), "dir");
  EXPECT_EQ(buf.CursorAt({2, 3}).Byte, 8u) << "the line's first byte (5) plus two characters of 2 and 1 bytes";
  EXPECT_EQ(buf.CursorAt({0, 1}).Byte, buf.Bytes().size());
  EXPECT_EQ(buf.CursorAt({9, 1}).Byte, buf.Bytes().size());
}

}  // namespace
}  // namespace ot::load
