/*
 * Cuts bytes that arrive in arbitrary pieces into lines in Feed, and gathers their fields in Line
 * until a blank line completes an event. The state between calls sits in the members, so one
 * parser serves one stream.
 */
#include "agentics/workflows/provider/sse_client.h"

namespace ot::provider {

ot::Result<bool> SSEParser::Feed(std::string_view bytes, const std::function<bool(SSEEvent)>& dispatch) {
  for (char c : bytes) {
    if (after_cr_) {
      after_cr_ = false;
      if (c == '\n') continue;  // the LF of a CRLF
    }
    if (c == '\r' || c == '\n') {
      // A CR ends the line at once, without waiting to see whether an LF follows.
      after_cr_ = c == '\r';
      std::string line = std::move(line_);
      line_.clear();
      if (!Line(line, dispatch)) {
        // Line answers false for a consumer's stop and for oversized data alike; the flag tells
        // them apart.
        if (too_large_) return Fail(Error::From(ErrEventTooLarge));
        return false;
      }
      continue;
    }
    if (line_.size() >= kMaxEventBytes) return Fail(Error::From(ErrEventTooLarge));
    line_ += c;
  }
  return true;
}

bool SSEParser::Line(std::string_view line, const std::function<bool(SSEEvent)>& dispatch) {
  if (line.empty()) {
    SSEEvent event{.Event = event_.empty() ? std::string("message") : std::move(event_), .Data = std::move(data_)};
    // Tested instead of the text, so an empty "data:" line still yields an event.
    const bool had_data = has_data_;
    event_.clear();
    data_.clear();
    has_data_ = false;
    return had_data ? dispatch(std::move(event)) : true;
  }
  if (line.front() == ':') return true;  // a comment, often a keep-alive
  const size_t colon = line.find(':');
  std::string_view field = line.substr(0, colon);
  std::string_view value = colon == std::string_view::npos ? std::string_view() : line.substr(colon + 1);
  if (value.starts_with(' ')) value.remove_prefix(1);
  if (field == "event") {
    event_ = std::string(value);
  } else if (field == "data") {
    // Stopping one byte short leaves room for the joining line feed.
    if (data_.size() + value.size() >= kMaxEventBytes) {
      too_large_ = true;
      return false;
    }
    if (has_data_) data_ += '\n';
    data_ += value;
    has_data_ = true;
  }
  return true;  // "id", "retry" and unknown fields carry nothing the adapters use
}

}  // namespace ot::provider
