// An in-process response writer: records the status, headers and body of an answer so that a
// handler can be called without a listener (the desktop's in-process requests, and tests).
//
//   http::Recorder rec;
//   handler(rec, http::NewRequest("GET", "/health"));
//   rec.Code();     // 200
//   rec.Body();     // {"status":"ok"}\n
//
// Flushing only counts the calls; a recorder made with Flushing::kNo cannot flush at all. Not
// synchronised: one request's task uses it.
#pragma once

#include <string>

#include "base/http/writer.h"

namespace ot::http {

class Recorder : public ResponseWriter {
 public:
  enum class Flushing { kYes, kNo };
  explicit Recorder(Flushing flushing = Flushing::kYes) : flushing_(flushing) {}

  Header& Headers() override { return headers_; }
  void WriteHeader(int status) override;
  Status Write(std::string_view bytes) override;
  bool CanFlush() override { return flushing_ == Flushing::kYes; }
  Status Flush() override;
  Status SetWriteDeadline(std::optional<std::chrono::steady_clock::time_point> deadline) override;

  // The status written, 200 once a body was written without one, 0 before either.
  int Code() const { return status_; }
  // The headers as they stood when the status was written (the live map before that).
  const Header& SentHeaders() const { return wrote_ ? sent_ : headers_; }
  const std::string& Body() const { return body_; }
  int Flushes() const { return flushes_; }
  bool DeadlineLifted() const { return deadline_lifted_; }

 private:
  Flushing flushing_;
  Header headers_;
  Header sent_;
  bool wrote_ = false;
  int status_ = 0;
  std::string body_;
  int flushes_ = 0;
  bool deadline_lifted_ = false;
};

}  // namespace ot::http
