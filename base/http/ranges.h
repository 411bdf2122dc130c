// Serving a file or other sized content with range and conditional requests, the way HTTP/1.1
// asks of a server that knows its content's length and modification time.
//
//   w.Headers().Set("Content-Type", "application/octet-stream");
//   OT_RETURN_IF_ERROR(http::ServeFile(w, r, fd, modified));
//
// What the request gets:
//   - `Last-Modified` (when the time is set), `Accept-Ranges: bytes` and `Content-Length`;
//   - If-Match (only "*" matches: there are no entity tags) and If-Unmodified-Since that fail
//     answer 412; If-None-Match "*" answers a GET 304, and without If-None-Match an
//     If-Modified-Since at or after the time answers a GET or HEAD 304. Times compare in whole
//     seconds, as HTTP dates carry them;
//   - one byte range of a GET or HEAD ("bytes=0-99", "bytes=100-", "bytes=-100") answers 206
//     with `Content-Range`, clamped to the content; a range that starts past the end (or a
//     suffix of 0 bytes) answers 416 with "Content-Range: bytes */<size>". A Range header that
//     does not parse, names a reversed range, uses another unit or asks for several ranges is
//     ignored and the whole content answers 200: HTTP lets a server ignore Range, and one answer
//     per request keeps clients simple. If-Range with the time (in whole seconds) keeps the
//     range; an entity tag or another time sends the whole content.
//
// The body is written in pieces through the writer, so a large file streams; a write that fails
// (the client left) ends the call with that error and nothing more is read. A `Content-Type`
// the caller did not set becomes "application/octet-stream". Works on any writer, the listener's
// and an in-process Recorder alike. Thread-compatible: one request's task calls it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/errors/status.h"
#include "base/http/writer.h"

namespace ot::http {

// Sized content read by offset. ReadAt fills up to `out.size()` bytes from `offset` and returns
// how many it read; 0 before `Size` means the content ended early, which fails the answer.
struct Content {
  int64_t Size = 0;
  std::function<Result<size_t>(int64_t offset, std::span<char> out)> ReadAt;
};

// A time that is the clock's epoch counts as unknown: no Last-Modified, no date conditions.
Status ServeContent(ResponseWriter& w, const Request& r, std::chrono::system_clock::time_point modified,
                    const Content& content);

// ServeContent over an open regular file: its size from fstat, its bytes by pread. The
// descriptor stays the caller's.
Status ServeFile(ResponseWriter& w, const Request& r, int fd, std::chrono::system_clock::time_point modified);

// An HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT"), whole seconds, in UTC.
std::string FormatHTTPDate(std::chrono::system_clock::time_point t);
// Reads the preferred form and the two obsolete forms (RFC 850, asctime); nullopt otherwise.
std::optional<std::chrono::system_clock::time_point> ParseHTTPDate(std::string_view text);

}  // namespace ot::http
