/*
 * Drives the logger through a fixture whose sink collects lines in a vector and whose clock stands
 * still, so that expected lines can be compared as whole strings. Those tests check layout,
 * quoting, level filtering and delivery from several threads. The last test goes through the
 * process-wide logger instead and captures standard error; its clock is the real one, so only the
 * shape of the time is matched.
 */
#include "base/log/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace ot::log {
namespace {

using namespace std::chrono_literals;

// 2026/12/17 18:27:47 UTC, plus a fraction that must not show.
std::chrono::system_clock::time_point FixedTime() {
  // With 999ms, rounding to the nearest second would show 48, so the expected 47 also checks that
  // the fraction is cut off.
  return std::chrono::sys_days{std::chrono::year{2026} / 12 / 17} + 18h + 27min + 47s + 999ms;
}

// A logger writing into `lines` at a fixed time.
class LoggerTest : public ::testing::Test {
 protected:
  // Logger holds a mutex and an atomic and can be neither copied nor moved; returning it by value
  // works because the object is built directly in the caller's variable.
  Logger MakeLogger(Level min = Level::kInfo) {
    // The view points into a string local to Logger::Log, so the line is copied here. The lambda
    // holds `this`: the fixture must outlive the logger.
    return Logger([this](std::string_view line) { lines.emplace_back(line); }, min, FixedTime);
  }
  std::vector<std::string> lines;
};

TEST_F(LoggerTest, WritesTimeLevelMessageAndFieldsInOrder) {
  Logger logger = MakeLogger();
  logger.Info("catalog loaded", {{"path", "/srv/menu.yaml"}, {"entries", 42}, {"ratio", 0.5}, {"ok", true}});
  // The message keeps its capitals and its blank unquoted, and an empty field list leaves no
  // trailing blank.
  logger.Warn("Slow Start", {});
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "2026/12/17 18:27:47 INFO catalog loaded path=/srv/menu.yaml entries=42 ratio=0.5 ok=true");
  EXPECT_EQ(lines[1], "2026/12/17 18:27:47 WARN Slow Start");
}

TEST_F(LoggerTest, QuotesValuesThatWouldBeAmbiguous) {
  Logger logger = MakeLogger();
  logger.Error("cannot open", {{"err", ot::Error::New("database is locked")},
                               {"cause", ot::Error::New("eof")},
                               {"name", "two words"},
                               {"empty", ""},
                               {"expr", "a=b"},
                               {"said", "\"hi\""},
                               {"tab", "a\tb"},
                               {"accent", "café"},
                               {"big", 1e21},
                               {"none", nullptr}});
  ASSERT_EQ(lines.size(), 1u);
  // The bytes of "é" lie above 0x7F and stay plain; the tab lies below the blank, so it is quoted
  // and escaped.
  EXPECT_EQ(lines[0],
            "2026/12/17 18:27:47 ERROR cannot open err=\"database is locked\" cause=eof name=\"two words\" "
            "empty=\"\" expr=\"a=b\" said=\"\\\"hi\\\"\" tab=\"a\\tb\" accent=café big=1e+21 none=<nil>");
}

TEST_F(LoggerTest, DropsLinesBelowTheMinimumLevel) {
  Logger logger = MakeLogger();
  logger.Debug("hidden");
  logger.Info("shown");
  // A new level applies from the next call on; the line dropped before it does not come back.
  logger.SetMinLevel(Level::kDebug);
  logger.Debug("now shown");
  logger.SetMinLevel(Level::kError);
  logger.Warn("hidden again");
  logger.Error("failed");
  EXPECT_THAT(lines, ::testing::ElementsAre(::testing::EndsWith(" INFO shown"), ::testing::EndsWith(" DEBUG now shown"),
                                            ::testing::EndsWith(" ERROR failed")));
}

TEST_F(LoggerTest, LinesFromManyThreadsArriveWhole) {
  // The sink itself is not synchronised: the logger must call it one line at a time.
  Logger logger = MakeLogger();
  constexpr int kThreads = 8;
  constexpr int kLinesEach = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // `t` is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([&logger, t] {
      for (int i = 0; i < kLinesEach; ++i) logger.Info("tick", {{"thread", t}, {"i", i}});
    });
  }
  for (std::thread& thread : threads) thread.join();
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLinesEach));
  // next[t] is the number expected next from thread t. Threads may interleave freely, but Log
  // returns only after the sink has run, so the lines of one thread keep their order.
  std::vector<int> next(kThreads, 0);
  for (const std::string& line : lines) {
    int thread = -1, i = -1;
    ASSERT_EQ(std::sscanf(line.c_str(), "2026/12/17 18:27:47 INFO tick thread=%d i=%d", &thread, &i), 2) << line;
    // The range is asserted before `thread` is used as an index into `next`.
    ASSERT_GE(thread, 0);
    ASSERT_LT(thread, kThreads);
    EXPECT_EQ(i, next[thread]++) << "lines of one thread stay in order";
  }
}

TEST(DefaultLogger, WritesWholeLinesToStandardError) {
  ::testing::internal::CaptureStderr();
  Default().Info("started", {{"port", 8080}});
  Default().Debug("not written");
  const std::string written = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(written.empty());
  // The first line feed being the last character proves there is exactly one line, so the debug
  // line was dropped.
  EXPECT_EQ(written.find('\n'), written.size() - 1) << "one line, ended by a line feed";
  EXPECT_THAT(
      written.substr(0, written.size() - 1),
      ::testing::MatchesRegex(R"([0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} INFO started port=8080)"));
}

}  // namespace
}  // namespace ot::log
