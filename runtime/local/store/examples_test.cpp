#include <filesystem>

#include "core/engine/compile/compile.h"
#include "core/scenariofile/scenariofile.h"
#include "runtime/local/store/local_lab_fixture_test.h"

namespace ot::localstore {
namespace {

namespace fs = std::filesystem;

// Every shipped example is a scenario of its own folder that compiles without an error.
TEST(ShippedExamples, CompileWithoutErrors) {
  int seen = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(kExamplesDir)) {
    ASSERT_TRUE(entry.is_directory()) << entry.path() << ": the examples folder holds one folder per scenario";
    SCOPED_TRACE(entry.path().string());
    ++seen;
    Result<std::string> config = scenariofile::FindConfig(entry.path().string());
    ASSERT_TRUE(config.ok()) << config.error().message();
    EXPECT_TRUE(models::ParseSlug(entry.path().filename().string()).ok()) << "the folder is named by its slug";
    compile::CompileResult compiled = compile::Compile(compile::FileSource{.Path = *config});
    for (const auto& issue : compile::ErrorIssues(compiled.Issues)) ADD_FAILURE() << issue.String();
    EXPECT_FALSE(compiled.HasError);
    EXPECT_TRUE(compiled.Config);
  }
  EXPECT_GE(seen, 2);
}

}  // namespace
}  // namespace ot::localstore
