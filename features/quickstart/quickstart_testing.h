// Helpers of the quickstart tests: a plan from JSON text, the assembled document read back as
// the authored configuration, compiled, and run.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "base/context/context.h"
#include "base/jsonrecord/record.h"
#include "base/yaml/node.h"
#include "core/engine/compile/compile.h"
#include "core/engine/model/authoring/decode_config.h"
#include "core/experiment/experiment_testing.h"
#include "core/ostrel/ostrel.h"
#include "data/models/quickstart.h"
#include "features/quickstart/quickstart.h"

namespace ot::quickstart::testing {

inline models::QuickstartPlan PlanFromJSON(std::string_view json) {
  models::QuickstartPlan plan;
  const Status decoded = jsonrecord::Unmarshal(json, plan);
  EXPECT_TRUE(decoded.ok()) << decoded.error().message() << "\n" << json;
  return plan;
}

// The package's scenario document decoded strictly as the authored configuration.
struct Decoded {
  yaml::Document doc;
  authoring::RawConfig raw;
};
inline std::unique_ptr<Decoded> Decode(const models::QuickstartPackage& package) {
  auto out = std::make_unique<Decoded>();
  const Status decoded = authoring::DecodeConfig(package.ConfigYAML, out->doc, out->raw);
  EXPECT_TRUE(decoded.ok()) << decoded.error().message() << "\n" << package.ConfigYAML;
  return out;
}

// "!!int 12": a kept value's tag and text, "absent" when there is none.
inline std::string Shown(const authoring::RawValue& value) {
  if (value.node == nullptr) return "absent";
  return std::string(value.node->tag.view()) + " " + std::string(value.node->value);
}

// Compiles the document; a failed test names every error.
inline std::shared_ptr<const model::Config> MustCompile(const models::QuickstartPackage& package) {
  compile::CompileResult r = ostrel::CompileBytes(package.ConfigYAML, "");
  EXPECT_FALSE(r.HasError) << compile::Join(compile::ErrorIssues(r.Issues)) << "\n" << package.ConfigYAML;
  return r.HasError ? nullptr : r.Config;
}

// Seeds the compiled scenario and runs it for `turns` turns; a failed test when anything faults.
inline void MustRun(const std::shared_ptr<const model::Config>& config, int turns) {
  ASSERT_NE(config, nullptr);
  experiment::testing::Workbench wb;
  experiment::Options options = wb.Of(config);
  options.Seed = runtime::SeedSource{};
  auto e = experiment::testing::MustNew(options);
  ASSERT_NE(e, nullptr);
  const Context ctx = Context::Background();
  const Status ran = e->Run(ctx, turns, std::nullopt, 0);
  ASSERT_TRUE(ran.ok()) << ran.error().message();
  const Status waited = e->Wait(ctx);
  ASSERT_TRUE(waited.ok()) << waited.error().message();
  ASSERT_EQ(e->Err(), std::nullopt) << e->Err()->message();
  ASSERT_TRUE(e->Close().ok());
}

}  // namespace ot::quickstart::testing
