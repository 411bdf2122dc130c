// The failures a dataset writer stores for later: appends return at once, so their failures
// wait here until the next drain or close reports them.
//
//   state.Record(err1); state.Record(err2); state.Record(err3);
//   state.TakeError();   // err1 wrapped: "<err1> (and 2 later append failures)"
//   state.TakeError();   // success
//
// Only the writer's worker task touches a WriteState: it has no lock of its own.
#pragma once


#include "base/errors/error.h"

namespace ot::dataset {

class WriteState {
 public:
  // Stores a failure: the first in full, each later one only as a count. An ok status is
  // ignored.
  void Record(const Status& failure);

  // The stored failure, then clears the store. With later failures counted, the first is
  // wrapped as "%w (and %d later append failures)". Ok when nothing was stored.
  Status TakeError();

 private:
  Status err_;  // the first failure, or ok
  long long err_more_ = 0;
};

}  // namespace ot::dataset
