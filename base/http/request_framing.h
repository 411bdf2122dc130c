// Where a request read from a client ends: its header, then the body its framing declares.
//
//   HeaderScan h = ScanHeader(bytes, limit);          // More, Refused (status, message) or Whole
//   if (h.state == ScanState::Whole && h.framing == Framing::Chunked) {
//     ChunkScan c;
//     ScanState s = ScanChunks(bytes, h.header_end, c, limit);   // Whole: c.end is the request's end
//   }
//
// The reading side of the listener calls these on the bytes received so far, again as more
// arrive, and hands a request over only once it is whole. Plain functions over the bytes: no
// state but what the caller keeps.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ot::http {

enum class ScanState { More, Whole, Refused };

enum class Framing {
  None,     // neither Content-Length nor Transfer-Encoding: the body is empty
  Length,   // Content-Length bytes
  Chunked,  // Transfer-Encoding: chunked
};

struct HeaderScan {
  ScanState state = ScanState::More;
  // Refused: the status and the error text to answer with.
  int status = 0;
  std::string message;
  // Whole: the offset just past the header's blank line, and how the body is framed.
  size_t header_end = 0;
  Framing framing = Framing::None;
  size_t length = 0;
  // The `Expect: 100-continue` field's line, [begin, end) with its CRLF, when there is one.
  size_t expect_begin = 0;
  size_t expect_end = 0;
};

// Scans the start of `bytes` for a request header. Refuses a request line longer than
// `max_line` (as soon as the bytes pass it, ended or not), a header longer than `max_header`,
// a repeated Host field, a Content-Length that is not a decimal count of bytes (or two that
// differ), a transfer coding other than chunked, and a declared length over `max_body`.
HeaderScan ScanHeader(std::string_view bytes, size_t max_line, size_t max_header, size_t max_body);

// How far a chunked body has been read. `at` starts at the body's offset.
struct ChunkScan {
  size_t at = 0;
  size_t data = 0;
  bool trailers = false;
  bool started = false;
  // Refused: the status and text.
  int status = 0;
  std::string message;
};

// The error text of a request refused for a body over `limit` bytes.
std::string BodyTooLargeText(size_t limit);

// Scans a chunked body from `scan.at` (or `body_begin` on the first call): Whole with `scan.at`
// just past its last trailer line, More, or Refused (a malformed chunk, or data over `max_body`).
ScanState ScanChunks(std::string_view bytes, size_t body_begin, ChunkScan& scan, size_t max_body);

}  // namespace ot::http
