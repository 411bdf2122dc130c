#include "core/dataset/write_state.h"

#include "base/gofmt/gofmt.h"

namespace ot::dataset {

void WriteState::Record(const Status& failure) {
  if (failure.ok()) return;
  if (err_.ok()) {
    err_ = failure;
  } else {
    ++err_more_;
  }
}

Status WriteState::TakeError() {
  Status out = std::move(err_);
  if (!out.ok() && err_more_ > 0) out = gofmt::Errorf("%w (and %d later append failures)", out.error(), err_more_);
  err_ = {};
  err_more_ = 0;
  return out;
}

}  // namespace ot::dataset
