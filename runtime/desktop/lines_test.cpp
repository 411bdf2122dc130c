/*
 * Checks the line writer against real pipes: the exact text of its lines, long writes through a
 * small pipe, several threads at once, and failing descriptors. Where the output can outgrow the
 * pipe, a reader thread drains it while the test writes. The write end is closed before the reader
 * is joined, since the reader finishes only at end of input.
 */
#include "runtime/desktop/lines.h"

#include <fcntl.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "base/testing/status_matchers.h"
#include "runtime/desktop/signals.h"
#include "runtime/desktop/test_pipes.h"

namespace ot::desktop {
namespace {

using ::ot::testing::IsOk;
using ::ot::testing::StatusIs;
using testing::Drain;
using ::testing::ElementsAre;
using testing::LinesOf;
using testing::Pipe;

TEST(Lines, ProgressReadyAndEventLines) {
  Pipe out;
  Lines lines(out.write);
  lines.Event(application::Event{.Kind = "change", .Result = canonjson::Value::Object{{"type", "lab"}}});
  lines.Progress("Opening records");
  lines.Event(application::Event{.Kind = "change", .Result = std::numeric_limits<double>::quiet_NaN()});  // dropped
  lines.Ready();
  // These few lines fit in the pipe, so they can be read on this same thread after the writing is
  // done.
  out.CloseWrite();
  EXPECT_THAT(LinesOf(Drain(out.read)), ElementsAre(R"({"event":{"kind":"change","result":{"type":"lab"}}})",
                                                    R"({"progress":"Opening records"})", R"({"ready":true})"));
  EXPECT_FALSE(lines.WriteError().has_value());
}

TEST(Lines, AShortWriteIsContinuedUntilTheLineIsOut) {
  Pipe out;
  ASSERT_GE(::fcntl(out.write, F_SETPIPE_SZ, 4096), 0);
  // With the pipe full, write fails with EAGAIN and WriteAll has to poll, so this covers both
  // short writes and waiting.
  ASSERT_EQ(::fcntl(out.write, F_SETFL, O_NONBLOCK), 0);  // every write takes at most one pipe's worth
  const std::string big(1 << 20, 'x');
  std::string got;
  std::thread reader([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // let the pipe fill first
    got = Drain(out.read);
  });
  Lines lines(out.write);
  lines.WriteLine(big);
  lines.WriteLine("second");
  out.CloseWrite();
  reader.join();
  EXPECT_EQ(got, big + "\nsecond\n");
  EXPECT_FALSE(lines.WriteError().has_value());
}

// Long lines (downloads) and short ones written from several threads at once never interleave,
// and each keeps its line feed.
TEST(Lines, LongAndShortLinesFromManyThreadsStayWhole) {
  Pipe out;
  std::string got;
  std::thread reader([&] { got = Drain(out.read); });
  Lines lines(out.write);
  std::vector<std::thread> writers;
  for (char c : {'a', 'b', 'c'}) {
    writers.emplace_back([&lines, c] {
      // The a and b lines have 131075 bytes, above the 65536 at which WriteLine sends the line
      // feed in a second write; the c lines have 10 and go out in one. Three threads with 40 lines
      // each give the 120 expected below.
      const std::string line(c == 'c' ? 10 : (size_t{1} << 17) + 3, c);
      for (int i = 0; i < 40; ++i) lines.WriteLine(line);
    });
  }
  for (std::thread& w : writers) w.join();
  out.CloseWrite();
  reader.join();
  const std::vector<std::string> all = LinesOf(got);
  ASSERT_EQ(all.size(), 120u);
  for (const std::string& line : all) {
    ASSERT_FALSE(line.empty());
    // The first letter tells which length to expect, and the rest must repeat it, so a piece of
    // another thread's line shows up either way.
    EXPECT_EQ(line.size(), line[0] == 'c' ? 10u : (size_t{1} << 17) + 3);
    EXPECT_EQ(line.find_first_not_of(line[0]), std::string::npos);
  }
  EXPECT_FALSE(lines.WriteError().has_value());
}

TEST(Lines, OnlyTheFirstWriteErrorIsKept) {
  // Without this, writing to the pipe with no reader would end the process by SIGPIPE instead of
  // returning an error.
  ASSERT_THAT(SurviveClosedPipes(), IsOk());
  Pipe out;
  out.CloseRead();
  Lines lines(out.write);
  lines.Progress("Opening records");  // the reader is gone: broken pipe
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  // Lines keeps only the descriptor's number, so replacing what lies behind it changes the next
  // error without a new writer.
  ASSERT_GE(::dup2(full, out.write), 0);  // the same descriptor now fails with "no space left on device"
  ::close(full);
  lines.Ready();
  ASSERT_TRUE(lines.WriteError().has_value());
  EXPECT_EQ(lines.WriteError()->message(), "write /dev/stdout: broken pipe");
  EXPECT_THAT(WriteAll(out.write, "x", "/dev/stdout"), StatusIs("write /dev/stdout: no space left on device"));
}

}  // namespace
}  // namespace ot::desktop
