/*
 * Keeps a handler's answer in memory: the first status, given or implied as 200 by a write or
 * flush, fixes the headers, and later statuses are ignored.
 */
#include "base/http/recorder.h"

namespace ot::http {

void Recorder::WriteHeader(int status) {
  if (wrote_) return;
  wrote_ = true;
  status_ = status;
  sent_ = headers_;
}

Status Recorder::Write(std::string_view bytes) {
  if (!wrote_) WriteHeader(200);
  body_.append(bytes);
  return {};
}

Status Recorder::Flush() {
  if (flushing_ == Flushing::kNo) return Error::From(ErrNotSupported);
  if (!wrote_) WriteHeader(200);
  ++flushes_;
  return {};
}

Status Recorder::SetWriteDeadline(std::optional<std::chrono::steady_clock::time_point> deadline) {
  if (flushing_ == Flushing::kNo) return Error::From(ErrNotSupported);
  // A later call with a time point clears the flag again.
  deadline_lifted_ = !deadline.has_value();
  return {};
}

}  // namespace ot::http
