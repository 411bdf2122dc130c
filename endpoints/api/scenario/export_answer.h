// The answer of a bundle export: the archive written into the response as it is read from its
// staging file, so the bundle is never held in memory whole.
//
//   scenario::ExportAnswer answer(w, "herd.ostrel");
//   Status exported = scenario.Export(ctx, content, answer);
//   if (!exported.ok() && !answer.begun()) WriteTheError(w, exported);
//
// Begin declares the archive's length and starts the stream, so an export that fails after
// that ends the connection short of the declared length: the client sees a failed download,
// never a shorter body that passes for a whole bundle. Used from the request's task only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/errors/status.h"
#include "base/http/writer.h"
#include "manage/laboratory/scenario/scenario.h"

namespace ot::scenario {

class ExportAnswer : public labscenario::ExportDestination {
 public:
  // `file_name` is the download's name, written through the one disposition writer.
  ExportAnswer(http::ResponseWriter& w, std::string file_name) : w_(w), file_name_(std::move(file_name)) {}

  Status Begin(uint64_t size) override;
  Status Write(std::string_view chunk) override { return w_.Write(chunk); }
  // Whether the status and headers went out: an error can no longer be answered.
  bool begun() const { return begun_; }

 private:
  http::ResponseWriter& w_;
  std::string file_name_;
  bool begun_ = false;
};

}  // namespace ot::scenario
