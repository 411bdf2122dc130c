/*
 * Checks over a real connection that a client can tell a broken export from a complete one. Each
 * case serves one answer through ExportAnswer, fetches it with curl and compares the declared
 * length, the bytes received and curl's exit code. The sizes cover small answers as well as ones
 * of several MiB.
 */
#include "endpoints/api/scenario/export_answer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/http/listener.h"
#include "base/http/testcurl.h"

namespace ot::scenario {
namespace {

// An export that announces `declared` bytes, hands over `written` of them and then stops, as
// one whose staging file fails to read part way does.
struct Case {
  std::string name;
  // A case with written below declared plays the failed export; equal values play a whole one.
  uint64_t declared;
  size_t written;
};

TEST(ExportAnswer, AnExportCutShortNeverPassesForAWholeDownload) {
  const std::vector<Case> cases = {
      {"whole small bundle", 4096, 4096},
      {"whole bundle over the stream backlog", 3u << 20, 3u << 20},
      {"small bundle cut after its first bytes", 4096, 100},
      {"failure right after the header", 4096, 0},
      {"large bundle cut after two chunks", 3u << 20, 2u << 20},
  };
  for (const Case& c : cases) {
    http::Listener listener;
    // Port 0 lets the system choose a free port, which Bind returns for the URL below.
    Result<int> port = listener.Bind("127.0.0.1", 0);
    ASSERT_TRUE(port.ok()) << port.error().message();
    ASSERT_TRUE(listener
                    .Serve([&c](http::ResponseWriter& w, const http::Request&) {
                      ExportAnswer answer(w, "herd \"one\".ostrel");
                      ASSERT_TRUE(answer.Begin(c.declared).ok());
                      EXPECT_TRUE(answer.begun());
                      const std::string chunk(1u << 20, 'z');
                      // Chunks are at most 1 MiB, so 2 MiB goes out in two writes, 100 bytes in
                      // one, and zero skips the loop right after Begin.
                      for (size_t sent = 0; sent < c.written;) {
                        const size_t n = std::min(chunk.size(), c.written - sent);
                        if (!answer.Write(std::string_view(chunk).substr(0, n)).ok()) return;
                        sent += n;
                      }
                    })
                    .ok());
    // The -i option puts the headers into the output, so head and body are split at the first
    // blank line.
    http::testcurl::Result got =
        http::testcurl::Run({"-s", "-i", "http://127.0.0.1:" + std::to_string(*port) + "/export"});
    const size_t split = got.out.find("\r\n\r\n");
    ASSERT_NE(split, std::string::npos) << c.name << ": " << got.out.substr(0, 200);
    const std::string head = got.out.substr(0, split);
    const std::string body = got.out.substr(split + 4);
    EXPECT_THAT(head, ::testing::StartsWith("HTTP/1.1 200")) << c.name;
    // The header must keep the declared size even when fewer bytes follow, since that gap is what
    // lets curl notice the cut.
    EXPECT_THAT(head, ::testing::HasSubstr("Content-Length: " + std::to_string(c.declared))) << c.name;
    EXPECT_THAT(head, ::testing::HasSubstr("Content-Type: application/zip")) << c.name;
    EXPECT_EQ(body.size(), c.written) << c.name;
    if (c.written == c.declared) {
      EXPECT_EQ(got.exit, 0) << c.name;
    } else {
      // curl's "transfer closed with outstanding read data remaining".
      EXPECT_EQ(got.exit, 18) << c.name;
    }
    listener.Stop();
  }
}

}  // namespace
}  // namespace ot::scenario
