// Node functions are workflow code run on the engine's task: an exception one throws becomes
// that step's error, so neither a live step nor the replay of a stored log ends the process.
#pragma once

#include <exception>
#include <string>
#include <type_traits>
#include <utility>

#include "base/errors/error.h"

namespace ot::workflows {

inline Error ThrownError() {
  try {
    throw;
  } catch (const std::exception& e) {
    return Error::New(std::string(e.what()));
  } catch (...) {
    return Error::New("a node function threw an unknown exception");
  }
}

// The function's result as a Result, or the error of what it threw. A function returning a
// Result passes it through.
template <class F>
auto Guarded(F&& f) {
  using R = std::invoke_result_t<F>;
  if constexpr (requires(R r) { r.error(); r.ok(); }) {
    try {
      return R(std::forward<F>(f)());
    } catch (...) {
      return R(Fail(ThrownError()));
    }
  } else {
    using Out = Result<R>;
    try {
      return Out(std::forward<F>(f)());
    } catch (...) {
      return Out(Fail(ThrownError()));
    }
  }
}

}  // namespace ot::workflows
