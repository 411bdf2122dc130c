// A cpp-httplib server whose requests are read whole on a thread of its own before a worker
// answers them.
//
// The library reads each connection on a pool thread, so a client that sends half a header or
// pauses in its body holds a thread that complete requests need. Here one reading thread waits
// on every connection at once and keeps what arrives; only a request whose header and body are
// both in (its framing known from `Content-Length` or chunked coding, an empty body when it has
// neither) goes to a worker, which answers it from the bytes read and hands the connection back
// for the next request. So the workers answer complete requests only, however many clients are
// slow.
//
// Limits on what a client sends: the header (line and fields) must be whole by a deadline from
// the connection's accept, or from the end of the previous request on a kept-alive connection
// (the idle wait counts against it); a body may pause at most `body_pause` between bytes; a
// connection past either is closed without an answer. A request line past the library's URI
// limit is answered 414 as soon as it passes it, a header past `kMaxHeaderBytes` 431, a body
// declared or sent past the payload limit 413, a transfer coding other than chunked 501, and a
// malformed `Content-Length`, chunked body or a repeated `Host` field 400, each with the JSON
// error body and the connection closed. After the server stops, a request still arriving has
// `read_after_stop` to come whole and an idle connection ends at once; requests already whole
// are still answered, and the accept loop returns once every worker has.
#pragma once

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

namespace ot::http {

// The largest request header (line and fields) read.
inline constexpr size_t kMaxHeaderBytes = size_t{64} << 10;

struct ReadingLimits {
  std::chrono::milliseconds header_timeout;
  std::chrono::milliseconds body_pause;
  std::chrono::milliseconds read_after_stop;
};

class ReadingServer final : public httplib::Server {
 public:
  // `workers` threads answer complete requests (and carry streams for their life).
  ReadingServer(ReadingLimits limits, size_t workers);
  ~ReadingServer() override;

  // Lets the kernel queue as many connections as it allows; after a bind, before listening.
  void WidenBacklog();

  struct Connection;
  struct Reader;

 private:
  // Takes an accepted connection up on the reading thread; called by the accept loop.
  bool process_and_close_socket(socket_t sock) override;
  // Answers one complete request on a worker, then hands the connection back or closes it.
  void Answer(const std::shared_ptr<Connection>& conn);

  ReadingLimits limits_;
  size_t workers_;
  std::unique_ptr<Reader> reader_;
};

}  // namespace ot::http
