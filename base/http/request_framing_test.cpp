/*
 * Checks that the header and chunk scanners find a request's exact end, however few of its bytes
 * have arrived. RequestEnd joins the two scans into one answer, the offset just past the request
 * or 0, and the first test feeds it growing prefixes of sample requests. The other tests call a
 * scanner directly, one for the position of the Expect line and one for the status that a refused
 * chunked body gets.
 */
#include "base/http/request_framing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ot::http {
namespace {

constexpr size_t kLine = 8192;
constexpr size_t kHeader = 64 * 1024;
// 1024 is 400 in hexadecimal, so a chunk size line of 401 is the first size past the limit.
constexpr size_t kBody = 1024;

// Where the request at the start of `bytes` ends, or 0 while it is not whole.
size_t RequestEnd(std::string_view bytes) {
  HeaderScan header = ScanHeader(bytes, kLine, kHeader, kBody);
  EXPECT_NE(header.state, ScanState::Refused) << header.message;
  if (header.state != ScanState::Whole) return 0;
  switch (header.framing) {
    case Framing::None: return header.header_end;
    case Framing::Length:
      // A body still short of its length gives 0: with 4 of the 5 bytes of "hello" present, 4 >= 5
      // fails.
      return bytes.size() - header.header_end >= header.length ? header.header_end + header.length : 0;
    case Framing::Chunked: {
      ChunkScan chunks;
      ScanState state = ScanChunks(bytes, header.header_end, chunks, kBody);
      EXPECT_NE(state, ScanState::Refused) << chunks.message;
      return state == ScanState::Whole ? chunks.at : 0;
    }
  }
  return 0;
}

TEST(RequestFraming, ARequestIsWholeAtItsLastByteAndNotBefore) {
  struct Case {
    std::string name;
    std::string request;
  };
  const std::vector<Case> cases = {
      {"no fields", "GET / HTTP/1.1\r\n\r\n"},
      {"no framing: an empty body", "POST /validate HTTP/1.1\r\nHost: h\r\n\r\n"},
      {"a length", "POST / HTTP/1.1\r\ncontent-length:  5 \r\n\r\nhello"},
      {"the same length twice", "POST / HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: 2\r\n\r\nhi"},
      {"chunks with an extension and a trailer",
       "POST / HTTP/1.1\r\nTransfer-Encoding: Chunked\r\n\r\n5;a=b\r\nhello\r\nA\r\n0123456789\r\n0\r\nT: v\r\n\r\n"},
      {"chunking over a length", "POST / HTTP/1.1\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // n stops before the full size, so only proper prefixes run here, the empty one included. A
    // failed ASSERT ends the whole test, not just this case.
    for (size_t n = 0; n < c.request.size(); ++n) {
      ASSERT_EQ(RequestEnd(c.request.substr(0, n)), 0u) << "whole after " << n << " bytes";
    }
    EXPECT_EQ(RequestEnd(c.request), c.request.size());
    // The next request's bytes are not this one's.
    EXPECT_EQ(RequestEnd(c.request + "GET /next HTTP/1.1\r\n"), c.request.size());
  }
}

TEST(RequestFraming, TheExpectFieldIsFoundWithItsLine) {
  const std::string request = "POST / HTTP/1.1\r\nExpect: 100-Continue\r\nContent-Length: 1\r\n\r\n";
  HeaderScan scan = ScanHeader(request, kLine, kHeader, kBody);
  ASSERT_EQ(scan.state, ScanState::Whole);
  // The range takes in the line's own CRLF, so cutting it out leaves no blank line that would end
  // the header early.
  EXPECT_EQ(request.substr(scan.expect_begin, scan.expect_end - scan.expect_begin), "Expect: 100-Continue\r\n");
}

TEST(RequestFraming, ChunksOverTheLimitOrMalformedAreRefused) {
  struct Case {
    std::string name;
    std::string body;
    int status;
  };
  // Sizes are hexadecimal: 401 is 1025, and 200 plus 201 is 512 + 513 = 1025, each one byte past
  // the limit. The chunk that goes over has no data here, so its size line alone must cause the
  // refusal.
  const std::vector<Case> cases = {
      {"one chunk over the limit, before its data", "401\r\n", 413},
      {"chunks that add up past the limit", "200\r\n" + std::string(512, 'a') + "\r\n201\r\n", 413},
      {"a size with no digits", ";ext\r\n", 400},
      {"a size that is not hexadecimal", "5g\r\n", 400},
      {"a chunk longer than its size", "1\r\nab\r\n", 400},
      {"a size line that never ends", std::string(2000, '1'), 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChunkScan scan;
    EXPECT_EQ(ScanChunks(c.body, 0, scan, kBody), ScanState::Refused);
    EXPECT_EQ(scan.status, c.status);
  }
}

}  // namespace
}  // namespace ot::http
