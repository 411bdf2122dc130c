#include "endpoints/api/scenario/export_answer.h"

#include "endpoints/api/apicore/disposition.h"

namespace ot::scenario {

Status ExportAnswer::Begin(uint64_t size) {
  w_.Headers().Set("Content-Type", "application/zip");
  w_.Headers().Set("Content-Disposition", apicore::ContentDisposition(file_name_));
  w_.Headers().Set("Content-Length", std::to_string(size));
  w_.WriteHeader(200);
  begun_ = true;
  // A stream keeps the declared length; an answer the listener buffered whole would be sent
  // with the length of what was written instead. A writer that cannot flush (no connection
  // under it) keeps the body it was given.
  Status flushed = w_.Flush();
  if (!flushed.ok() && Is(flushed.error(), http::ErrNotSupported)) return {};
  return flushed;
}

}  // namespace ot::scenario
