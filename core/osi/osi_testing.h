// Compiling scenario texts for the semantic-model tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/engine/compile/compile.h"
#include "core/engine/compile/compile_testing.h"
#include "core/engine/model/config.h"

namespace ot::osi::testing {

// The config of a scenario text that compiles without errors (a failure is recorded otherwise).
inline std::shared_ptr<const model::Config> CompileText(const std::string& text) {
  compile::CompileResult r = compile::Compile(compile::BytesSource{.Buf = load::NewSourceBuffer(text, "/nonexistent")});
  EXPECT_FALSE(r.HasError) << compile::testing::Listing(r.Issues);
  return r.Config;
}

// The value of a result that must succeed; records the failure and gives a default otherwise.
template <class T>
T Must(Result<T> result) {
  EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error().message());
  return result.ok() ? std::move(*result) : T{};
}

}  // namespace ot::osi::testing
