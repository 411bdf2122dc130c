#include "core/dataset/write_state.h"

#include "base/gofmt/gofmt.h"

namespace ot::dataset {

void WriteState::Record(std::optional<Error> failure) {
  if (!failure) return;
  if (!err_) {
    err_ = std::move(failure);
  } else {
    ++err_more_;
  }
}

std::optional<Error> WriteState::TakeError() {
  std::optional<Error> out = std::move(err_);
  if (out && err_more_ > 0) out = gofmt::Errorf("%w (and %d later append failures)", *out, err_more_);
  err_.reset();
  err_more_ = 0;
  return out;
}

}  // namespace ot::dataset
