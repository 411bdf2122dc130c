// A fresh application database, a fresh data folder and examples over the repository's
// examples folder, with the vendor key variables cleared, for booting the local lab.
#pragma once
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "base/testing/scratch_dir.h"
#include "base/testing/status_matchers.h"
#include "core/filesystem/fsutil/fsutil.h"
#include "data/pg/stores/store_fixture_test.h"
#include "manage/laboratory/lab/lab_fixture_test.h"
#include "platform/auth/resolver.h"
#include "runtime/local/store/store.h"

namespace ot::localstore {

using ::ot::testing::IsOk;
using ::testing::HasSubstr;

// The repository's shipped examples.
inline const std::string kExamplesDir = OT_EXAMPLES_DIR;

class LocalLabTest : public stores::StoreTest {
 protected:
  void SetUp() override {
    // Before the database opens any thread: nothing reads the environment while it changes.
    for (const char* name : {"ANTHROPIC_API_KEY", "OPENAI_API_KEY", "GEMINI_API_KEY", "OT_ADMIN_TOKEN"}) {
      ::unsetenv(name);
    }
    stores::StoreTest::SetUp();
    root = (scratch.path() / "data").string();
  }
  void TearDown() override {
    Close();
    auth::ResetDefaultResolver();
    auth::SetTokenStore(nullptr);
    auth::SetSessionRevocations(nullptr);
    stores::StoreTest::TearDown();
  }

  // The shipped examples under a fingerprint of the test's own.
  Examples Shipped(const std::string& fingerprint = "examples-1", const std::string& folder = kExamplesDir) const {
    return Examples{.Fingerprint = fingerprint, .Install = [folder](const std::string& destination) {
                      return fsutil::CopyTree(folder, destination);
                    }};
  }

  Result<Opened> Open(const Examples& examples) {
    Close();
    Result<Opened> opened =
        OpenLab(ctx, set, root, examples, ostrel::NativeDataset(), secrets::LoadOnNeed{secret_backend});
    if (opened.ok()) reg = opened->Registry;
    return opened;
  }
  Opened MustOpen(const Examples& examples) {
    Result<Opened> opened = Open(examples);
    EXPECT_TRUE(opened.ok()) << opened.error().message();
    return opened.value_or(Opened{});
  }
  void Close() {
    if (reg) reg->Close();
    reg.reset();
  }

  std::string Path(std::string_view name) const { return root + "/" + std::string(name); }

  ot::testing::ScratchDir scratch;
  std::string root;
  std::shared_ptr<lab::SecretsBackend> secret_backend = std::make_shared<lab::SecretsBackend>();
  std::shared_ptr<registry::Registry> reg;
};

}  // namespace ot::localstore
