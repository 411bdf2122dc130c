#include "endpoints/api/logging_writer.h"

namespace ot::api {

void LoggingResponseWriter::WriteHeader(int status) {
  // Only the first status reaches the client, so only it is recorded.
  if (status_ == 0) status_ = status;
  inner_.WriteHeader(status);
}

Status LoggingResponseWriter::Write(std::string_view bytes) {
  if (status_ >= 500 && body_.size() < kCaptured) body_.append(bytes);
  return inner_.Write(bytes);
}

}  // namespace ot::api
