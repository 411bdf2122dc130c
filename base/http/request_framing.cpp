/*
 * Decides from the bytes received so far whether a request is whole, needs more or is refused.
 * ScanHeader keeps nothing and starts from the first byte on each call; once it is Whole with
 * chunked framing, its header_end is the body_begin for ScanChunks. ScanChunks resumes from
 * offsets in the caller's ChunkScan, so each call needs the same scan and the same buffer, grown
 * only at its end. A declared size is checked against the limit before its bytes are awaited.
 */
#include "base/http/request_framing.h"

#include <cstdint>

#include "base/http/header.h"
#include "base/printfmt/printfmt.h"

namespace ot::http {
namespace {

// The longest chunk-size line (size, extensions) read.
constexpr size_t kMaxChunkLine = 1024;

constexpr std::string_view kCRLF = "\r\n";

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

HeaderScan Refuse(int status, std::string message) {
  HeaderScan scan;
  scan.state = ScanState::Refused;
  scan.status = status;
  scan.message = std::move(message);
  return scan;
}

// A Content-Length value as a count of bytes; false when it is not plain decimal digits or
// does not fit.
bool ParseLength(std::string_view text, size_t& out) {
  // Eighteen digits stay below 10^18, so n cannot overflow 64 bits. Leading zeros count towards
  // the eighteen.
  if (text.empty() || text.size() > 18) return false;
  uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  out = static_cast<size_t>(n);
  return true;
}

}  // namespace

HeaderScan ScanHeader(std::string_view bytes, size_t max_line, size_t max_header, size_t max_body) {
  const size_t line_end = bytes.find(kCRLF);
  if ((line_end == std::string_view::npos && bytes.size() > max_line) ||
      (line_end != std::string_view::npos && line_end > max_line)) {
    return Refuse(414, printfmt::Sprintf("request line too long: the line exceeds %d bytes", max_line));
  }
  if (line_end == std::string_view::npos) return {};
  // The search starts at the request line's own CRLF, which is the first half of the blank line
  // when there are no fields. "GET / HTTP/1.1\r\n\r\n" has line_end and blank both 14, so
  // header_end is 18 and the field loop does not run.
  const size_t blank = bytes.find("\r\n\r\n", line_end);
  if (blank == std::string_view::npos || blank + 4 > max_header) {
    // A blank line found here lies past the limit. Without one, the header may still end in time
    // until the bytes held exceed max_header.
    if (bytes.size() > max_header || blank != std::string_view::npos) {
      return Refuse(431, printfmt::Sprintf("request header too large: the header exceeds %d bytes", max_header));
    }
    return {};
  }

  HeaderScan scan;
  scan.header_end = blank + 4;
  int hosts = 0;
  bool has_length = false;
  bool has_coding = false;
  // The last field's CRLF begins at blank, so the find below succeeds for each field and the loop
  // stops at blank + 2.
  for (size_t at = line_end + 2; at < blank + 2;) {
    const size_t end = bytes.find(kCRLF, at);
    const std::string_view line = bytes.substr(at, end - at);
    const size_t colon = line.find(':');
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = colon == std::string_view::npos ? std::string_view() : Trim(line.substr(colon + 1));
    if (EqualFold(name, "Host") && ++hosts > 1) return Refuse(400, "more than one Host header");
    if (EqualFold(name, "Content-Length")) {
      size_t length = 0;
      if (!ParseLength(value, length)) {
        return Refuse(400, printfmt::Sprintf("Content-Length: want a count of bytes, got %q", value));
      }
      // A repeated field with the same number is accepted.
      if (has_length && length != scan.length) return Refuse(400, "Content-Length: two different lengths");
      has_length = true;
      scan.length = length;
    }
    if (EqualFold(name, "Transfer-Encoding")) {
      // The whole value is compared, so "gzip, chunked" is refused, as is a second field even if
      // it says chunked.
      if (has_coding || !EqualFold(value, "chunked")) {
        return Refuse(501, printfmt::Sprintf("Transfer-Encoding: only chunked is supported, got %q", value));
      }
      has_coding = true;
    }
    if (EqualFold(name, "Expect") && EqualFold(value, "100-continue")) {
      scan.expect_begin = at;
      scan.expect_end = end + 2;
    }
    at = end + 2;
  }
  // A chunked coding frames the body whatever length is also declared, as the library reads it.
  if (has_coding) {
    // scan.length may still hold a declared length here, so it means something only under
    // Framing::Length. The body limit is left to ScanChunks, as the size is not yet known.
    scan.framing = Framing::Chunked;
  } else if (has_length) {
    scan.framing = Framing::Length;
    if (scan.length > max_body) return Refuse(413, BodyTooLargeText(max_body));
  }
  scan.state = ScanState::Whole;
  return scan;
}

std::string BodyTooLargeText(size_t limit) {
  return printfmt::Sprintf("request body too large: the body exceeds %d bytes", limit);
}

ScanState ScanChunks(std::string_view bytes, size_t body_begin, ChunkScan& scan, size_t max_body) {
  if (!scan.started) {
    scan.at = body_begin;
    scan.started = true;
  }
  auto refuse = [&](int status, std::string message) {
    scan.status = status;
    scan.message = std::move(message);
    return ScanState::Refused;
  };
  while (true) {
    const size_t eol = bytes.find(kCRLF, scan.at);
    if (eol == std::string_view::npos) {
      return bytes.size() - scan.at > kMaxChunkLine ? refuse(400, "malformed chunked body: a chunk line too long")
                                                    : ScanState::More;
    }
    const std::string_view line = bytes.substr(scan.at, eol - scan.at);
    // After the zero-size chunk, lines are skipped unread up to an empty one, so "0\r\n\r\n" ends
    // a body without trailers.
    if (scan.trailers) {
      scan.at = eol + 2;
      if (line.empty()) return ScanState::Whole;
      continue;
    }
    const std::string_view digits = Trim(line.substr(0, line.find(';')));
    // Fifteen hex digits stay below 2^60, which leaves room in a 64-bit size_t for the sums below.
    if (digits.empty() || digits.size() > 15) {
      return refuse(400, printfmt::Sprintf("malformed chunked body: want a chunk size, got %q", line));
    }
    size_t size = 0;
    for (char c : digits) {
      int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (d < 0) return refuse(400, printfmt::Sprintf("malformed chunked body: want a chunk size, got %q", line));
      size = size * 16 + static_cast<size_t>(d);
    }
    if (size == 0) {
      scan.trailers = true;
      scan.at = eol + 2;
      continue;
    }
    if (scan.data + size > max_body) return refuse(413, BodyTooLargeText(max_body));
    // For "5\r\nhello\r\n" at offset 0, eol is 1 and next is 1 + 2 + 5 + 2 = 10, just past the
    // chunk's closing CRLF.
    const size_t next = eol + 2 + size + 2;
    // Neither scan.at nor scan.data has moved, so the next call reads this size line again and
    // counts the chunk once.
    if (bytes.size() < next) return ScanState::More;
    if (bytes.substr(eol + 2 + size, 2) != kCRLF) return refuse(400, "malformed chunked body: a chunk without its end");
    scan.data += size;
    scan.at = next;
  }
}

}  // namespace ot::http
