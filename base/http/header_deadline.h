// A cpp-httplib server that limits the time to a request's header and nothing else.
//
// The library limits every single read, so a header sent a byte at a time is never cut off,
// while a body that pauses longer than one read's limit is. Here each connection is read by a
// stream of our own: the request line and header fields must be whole by a deadline measured
// from the connection's accept, or from the end of the previous request on a kept-alive
// connection (the idle wait between requests counts against it); a connection whose header is
// late is closed without an answer. Once the header is in, reads wait as long as the client
// takes (a body may pause), and writes keep the server's write timeout (a stream or a download
// runs as long as the client reads it). After the server stops, a read waits at most
// `read_after_stop` for its next bytes, so a stop is never held by a stalled client, and an idle
// connection ends at once.
#pragma once

#include <httplib.h>

#include <chrono>
#include <cstddef>

namespace ot::http {

class HeaderDeadlineServer final : public httplib::Server {
 public:
  // `threads` sizes the connection pool, as `httplib::ThreadPool` would.
  HeaderDeadlineServer(std::chrono::milliseconds header_timeout, std::chrono::milliseconds read_after_stop,
                       size_t threads);

 private:
  // Overrides the library's keep-alive loop over one accepted connection.
  bool process_and_close_socket(socket_t sock) override;

  std::chrono::milliseconds header_timeout_;
  std::chrono::milliseconds read_after_stop_;
};

}  // namespace ot::http
