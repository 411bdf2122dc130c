/*
 * Checks what the page would receive from Commands::Invoke, both values and rejection texts,
 * through Text, which flattens either into one string. Dialogs and the file browser are lambdas
 * that script or record answers, and the files live in scratch folders. The last test alone starts
 * a Native, with the program OT_FAKE_SIDECAR as its sidecar, and follows it from start-up to Stop.
 */
#include "shell/commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

#include "base/testing/scratch_dir.h"

namespace ot::shell {
namespace {

namespace fs = std::filesystem;
using canonjson::Value;

// The prefix keeps a rejection apart from a value: a resolved string is encoded as JSON and so
// starts with a quote.
std::string Text(const Result<Value>& outcome) {
  if (!outcome) return "rejected: " + outcome.error().message();
  return *canonjson::Encode(*outcome);
}

TEST(CommandsTest, ArgumentsAreCheckedBeforeTheCommandRuns) {
  // An empty context has no native and no dialogs, so a check made too late would show as "the app
  // is closing" or "no save dialog" instead of the expected text.
  Commands commands({});
  struct Case {
    std::string name;
    Value::Object args;
    std::string outcome;
  };
  // The save_download case gives filename but no data, which shows that both arguments are read
  // before the dialog is needed.
  const Case cases[] = {
      {"native_startup", {}, "rejected: invalid args `after` for command `native_startup`: missing"},
      {"native_startup",
       {{"after", -1}},
       "rejected: invalid args `after` for command `native_startup`: expected an unsigned integer"},
      {"native_startup",
       {{"after", 1.5}},
       "rejected: invalid args `after` for command `native_startup`: expected an unsigned integer"},
      {"sidecar_request",
       {{"request", "x"}},
       "rejected: invalid args `request` for command `sidecar_request`: expected an object"},
      {"reveal_dataset",
       {{"path", 3}},
       "rejected: invalid args `path` for command `reveal_dataset`: expected a string"},
      {"save_download", {{"filename", "a"}}, "rejected: invalid args `data` for command `save_download`: missing"},
      {"set_title", {}, "rejected: command set_title not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Text(commands.Invoke(c.name, c.args)), c.outcome);
  }
  EXPECT_FALSE(Commands::Known("set_title"));
  EXPECT_TRUE(Commands::Known("sidecar_request"));
}

TEST(CommandsTest, RevealDatasetOnlyShowsDatabasesOfTheLab) {
  testing::ScratchDir dir{"ot-shell-reveal"};
  const fs::path lab = dir / "lab";
  const fs::path inside = lab / "s" / "run.duckdb";
  // A folder with the right extension inside the lab: only the regular file test can refuse it.
  fs::create_directories(lab / "folder.duckdb");
  fs::create_directories(lab / "s");
  // A sibling whose path begins with the same characters as the lab's, so comparing plain text
  // would let it in.
  fs::create_directories(lab.string() + "2");
  { std::ofstream(inside) << "x"; }
  { std::ofstream(lab.string() + "2/run.duckdb") << "x"; }
  { std::ofstream(lab / "s" / "x.DUCKDB") << "x"; }
  std::vector<fs::path> shown;
  Commands commands({.data_dir = lab, .reveal = [&](const fs::path& file) -> Status {
                       shown.push_back(file);
                       return {};
                     }});
  struct Case {
    std::string path;
    std::string outcome;
  };
  // capital is a real file within the lab, so nothing but its extension stands against it.
  const std::string capital = (lab / "s" / "x.DUCKDB").string(), outside = lab.string() + "2/run.duckdb",
                    folder = (lab / "folder.duckdb").string(), missing = (lab / "gone.duckdb").string();
  const Case cases[] = {
      {capital, "rejected: " + capital + " is not an experiment database"},
      {outside, "rejected: " + outside + " is not a database in the app's lab"},
      {folder, "rejected: " + folder + " is not a database in the app's lab"},
      {missing, "rejected: " + missing + ": No such file or directory"},
      {inside.string(), "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(Text(commands.Invoke("reveal_dataset", {{"path", c.path}})), c.outcome);
  }
  // The refused paths never reached the browser, and the accepted one arrived in canonical form.
  EXPECT_THAT(shown, ::testing::ElementsAre(fs::canonical(inside)));
}

TEST(CommandsTest, SaveDownloadAsksFirstAndWritesWholeOrNothing) {
  testing::ScratchDir dir{"ot-shell-save"};
  const fs::path target = dir / "out.csv";
  { std::ofstream(target) << "old"; }
  // Both lambdas hold cancel by reference, so setting it later changes how the next call is
  // answered.
  bool cancel = false;
  Commands commands({.dialogs = {.save = [&](const std::string& filename) -> Result<std::optional<fs::path>> {
                                   EXPECT_EQ(filename, "out.csv");
                                   if (cancel) return std::optional<fs::path>();
                                   return std::optional<fs::path>(target);
                                 },
                                 .pick_folder = [&]() -> Result<std::optional<fs::path>> {
                                   if (cancel) return std::optional<fs::path>();
                                   // The literal is split because a \x escape takes in every hex
                                   // digit that follows, and b is one.
                                   return std::optional<fs::path>(
                                       fs::path("/a/\xff"
                                                "b"));
                                 }}});
  auto read = [&] {
    std::ifstream in(target);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  EXPECT_EQ(Text(commands.Invoke("save_download", {{"filename", "out.csv"}, {"data", "YWJj"}})), "true");
  EXPECT_EQ(read(), "abc");
  // YWJj above is base64 for abc. YWJ lacks the fourth character, so decoding fails after the
  // dialog and the file keeps abc from the earlier save.
  EXPECT_EQ(Text(commands.Invoke("save_download", {{"filename", "out.csv"}, {"data", "YWJ"}})),
            "rejected: reading the download: illegal base64 data");
  EXPECT_EQ(read(), "abc");
  // The lone byte 0xff becomes U+FFFD, and the b after it stays.
  EXPECT_EQ(Text(commands.Invoke("pick_scenario_folder", {})),
            "\"/a/\xEF\xBF\xBD"
            "b\"");
  // The data below is valid, so false can only come from the cancelled dialog; the folder command
  // answers null instead.
  cancel = true;
  EXPECT_EQ(Text(commands.Invoke("save_download", {{"filename", "out.csv"}, {"data", "YWJj"}})), "false");
  EXPECT_EQ(Text(commands.Invoke("pick_scenario_folder", {})), "null");
}

TEST(CommandsTest, ThirdPartyNoticesIsTheFileAsText) {
  testing::ScratchDir dir{"ot-shell-notices"};
  fs::create_directories(dir / "notices");
  { std::ofstream(dir / "notices" / "third-party-notices.json") << R"([{"name":"x"}])"; }
  // The page gets a JSON string holding the file's text, not the parsed array, hence the escaped
  // quotes.
  EXPECT_EQ(Text(Commands({.resource_dir = dir.path()}).Invoke("third_party_notices", {})), R"("[{\"name\":\"x\"}]")");
  const std::string missing = (dir / "none" / "notices" / "third-party-notices.json").string();
  EXPECT_EQ(Text(Commands({.resource_dir = dir / "none"}).Invoke("third_party_notices", {})),
            "rejected: reading " + missing + ": No such file or directory");
  EXPECT_EQ(Text(Commands({}).Invoke("third_party_notices", {})),
            "rejected: locating the app's resources: no resource folder");
}

TEST(CommandsTest, SidecarRequestWaitsForStartUpAndRelaysEvents) {
  testing::ScratchDir dir{"ot-shell-cmd"};
  ::setenv("FAKE_MODE", "serve", 1);
  struct Events {
    std::mutex mutex;
    std::vector<std::string> lines;
  };
  // The callback holds events by value, so the struct lives at least as long as the callback does.
  auto events = std::make_shared<Events>();
  auto native = Native::Start({.data_dir = dir / "data",
                               .resources = {.postgresql = fs::path("/usr/lib/postgresql/15")},
                               .on_event =
                                   [events](const Value& line) {
                                     std::lock_guard lock(events->mutex);
                                     events->lines.push_back(*canonjson::Encode(line));
                                   },
                               .sidecar_program = OT_FAKE_SIDECAR});
  Commands commands({.native = native});
  // Called while starting: waits for the sidecar, then relays.
  EXPECT_EQ(Text(commands.Invoke("sidecar_request", {{"request", Value::Object{{"operation", "event"}}}})),
            R"({"id":"1","result":{"id":"1","operation":"event"}})");
  // An error sent back by the sidecar still resolves the call, so there is no rejected prefix. The
  // ids 1 and 2 appear although the requests carry none.
  EXPECT_EQ(Text(commands.Invoke("sidecar_request", {{"request", Value::Object{{"operation", "fail"}}}})),
            R"({"error":{"code":"internal","message":"boom"},"id":"2"})");
  // 99 lies beyond the five steps, so none are left to report.
  EXPECT_EQ(Text(commands.Invoke("native_startup", {{"after", 99}})), R"({"error":null,"phase":"ready","steps":[]})");
  {
    std::lock_guard lock(events->mutex);
    EXPECT_THAT(events->lines, ::testing::ElementsAre(R"({"event":"change","id":"1"})"));
  }
  native->Stop();
  // Progress still answers after Stop: the phase turns to failed, and counting from 0 lists the
  // steps already made.
  EXPECT_EQ(
      Text(commands.Invoke("native_startup", {{"after", 0}})),
      R"x({"error":"the app is closing","phase":"failed","steps":["Setting up PostgreSQL (first launch)","Starting PostgreSQL","Starting the sidecar","Opening records","Opening the lab"]})x");
  // native is still set, so this rejection does not come from the null test in Invoke.
  EXPECT_EQ(Text(commands.Invoke("sidecar_request", {{"request", Value::Object{}}})), "rejected: the app is closing");
}

}  // namespace
}  // namespace ot::shell
