// Golden views of three scenarios in both forms, and what the two forms may differ in.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "base/testing/golden.h"
#include "core/engine/compile/compile.h"
#include "core/engine/compile/projection/projection.h"

namespace ot::projection {
namespace {

using nlohmann::json;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Whether a difference between the forms at this JSON pointer is one the form chooses: the
// message groups (synthetic ones and their handlers), probability rows and handler weights
// (authored or compiled), and actions (an update_reference as written or as compiled).
bool FormChooses(const std::string& pointer) {
  for (const char* part : {"/messages_accepted", "/probabilities", "/actions/"}) {
    if (pointer.find(part) != std::string::npos) return true;
  }
  return false;
}

class GoldenView : public ::testing::TestWithParam<const char*> {};

TEST_P(GoldenView, BothFormsMatchTheirFilesAndDifferOnlyWhereTheFormChooses) {
  const std::string dir = OT_TESTDATA_DIR;
  const std::string name = GetParam();
  const std::string text = ReadFile(dir + "/" + name + ".yaml");
  ASSERT_FALSE(text.empty());
  const compile::CompileResult compiled =
      compile::Compile(compile::BytesSource{.Buf = compile::NewSourceBuffer(text, dir)});
  // The exchange is the loader's fixture of every construct, which does not validate: its view
  // shows what a scenario under edit looks like.
  if (name != "exchange") {
    EXPECT_FALSE(compiled.HasError) << compile::Join(compiled.Issues);
  }
  std::string forms[2];
  for (int f = 0; f < 2; ++f) {
    const Result<compile::ModelResult> view = compile::Model(compile::NewSourceBuffer(text, dir), ModelForm{f});
    ASSERT_TRUE(view.has_value()) << view.error().message();
    forms[f] = ToJSON(view->View);
    testing::ExpectGolden(dir + "/" + name + (f == 0 ? ".authored" : ".lowered") + ".golden.json", forms[f] + "\n");
  }
  const json patch = json::diff(json::parse(forms[0]), json::parse(forms[1]));
  for (const json& op : patch) {
    EXPECT_TRUE(FormChooses(op["path"].get<std::string>())) << op.dump();
  }
}

INSTANTIATE_TEST_SUITE_P(Scenarios, GoldenView, ::testing::Values("grid", "topology", "exchange"),
                         [](const ::testing::TestParamInfo<const char*>& p) { return std::string(p.param); });

}  // namespace
}  // namespace ot::projection
