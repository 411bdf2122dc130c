// The writer the REST server wraps around each answer: it records the status and keeps the
// first bytes of the body of a failed answer (500 and above) for the log line.
//
// One request owns it; not synchronised.
#pragma once

#include <string>

#include "base/http/writer.h"

namespace ot::api {

class LoggingResponseWriter : public http::ResponseWriter {
 public:
  // Bytes of a failed answer kept; a chunk that crosses the mark is kept whole.
  static constexpr size_t kCaptured = 1024;

  explicit LoggingResponseWriter(http::ResponseWriter& inner) : inner_(inner) {}

  http::Header& Headers() override { return inner_.Headers(); }
  void WriteHeader(int status) override;
  Status Write(std::string_view bytes) override;
  http::ResponseWriter* Unwrap() override { return &inner_; }

  // The status written through this writer; 0 when none was (an implicit 200).
  int status() const { return status_; }
  const std::string& body() const { return body_; }

 private:
  http::ResponseWriter& inner_;
  int status_ = 0;
  std::string body_;
};

}  // namespace ot::api
