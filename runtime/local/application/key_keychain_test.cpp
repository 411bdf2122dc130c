// The provider key operations against a real Secret Service: the keys the operations keep are
// the keychain items "lab/<id>/<kind>" that secret-tool reads, they outlive the facade, and
// without a Secret Service a change fails with the keychain's own error.
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/printfmt/printfmt.h"
#include "base/canonjson/json.h"
#include "runtime/desktop/keychain/keychain.h"
#include "runtime/desktop/keychain/secret_service_fixture_test.h"
#include "runtime/local/application/fault.h"
#include "runtime/local/application/operations_fixture_test.h"

extern char** environ;

namespace ot::application {
namespace {

using ::testing::HasSubstr;

constexpr const char* kService = "org.ostrel.studio.keys-test";

std::string Text(const Result<canonjson::Value>& v) {
  if (!v.ok()) return "error: " + v.error().message();
  Result<std::string> text = canonjson::Encode(*v, canonjson::HTML::kKeep);
  return text.ok() ? *text : "unencodable: " + text.error().message();
}

// The local lab booted as the sidecar boots it, with the keychain as the secret store's backend.
class KeychainBoot final : public LabBoot {
 public:
  Result<OpenedLab> OpenLab(const Context& ctx, const Records& records) override {
    OT_ASSIGN_OR_RETURN(std::shared_ptr<keychain::Keychain> chain, keychain::New(kService));
    const stores::Set& set = records.Database->Stores();
    OT_ASSIGN_OR_RETURN(localstore::Opened opened,
                        localstore::OpenLab(ctx, set, records.Root, localstore::Examples{}, ostrel::NativeDataset(),
                                            secrets::LoadOnNeed{std::move(chain)}));
    return OpenedLab{.Lab = std::make_unique<RegistryLab>(opened.Registry, set)};
  }
  Result<auth::Principal> Operator(const Context& ctx, Lab& lab) override {
    return localstore::Operator(ctx, *lab.Laboratory());
  }
};

class KeychainKeys : public OperationsTest {
 protected:
  void OpenWithKeychain() {
    app = std::make_unique<Application>(&host, keychain_boot);
    database = std::make_unique<pg::Database>(db_);
    Result<std::string> owner = app->Open(ctx, Records{.Database = database.get(), .Root = root, .Version = "desktop"});
    ASSERT_TRUE(owner.ok()) << owner.error().message();
    opened = true;
  }
  std::string LabID() {
    Result<models::Lab> lab = set.Labs->GetBySlug(ctx, stores::S("local"));
    EXPECT_TRUE(lab.ok()) << lab.error().message();
    return lab.ok() ? lab->ID.String() : "";
  }

  KeychainBoot keychain_boot;
};

class KeychainKeysWithService : public KeychainKeys {
 protected:
  static void SetUpTestSuite() { keychain::TestSecretService::Start(); }
  static void TearDownTestSuite() { keychain::TestSecretService::Stop(); }
  static int Items(const std::string& account) { return keychain::TestSecretService::CountItems(kService, account); }
};

TEST_F(KeychainKeysWithService, KeysAreTheLabsKeychainItems) {
  OpenWithKeychain();
  EXPECT_EQ(Text(Run("key.state")), R"({"keys":{"anthropic":{"environment":false},"gemini":{"environment":false},)"
                                    R"("openai":{"environment":false}}})");
  const std::string lab = "lab/" + LabID();
  ASSERT_TRUE(Run("key.set", R"({"vendor":"openai","key":" sk-openai-0123456789\n"})").ok());
  ASSERT_TRUE(Run("key.prefer", R"({"vendor":"openai"})").ok());
  EXPECT_EQ(Items(lab + "/openai"), 1);
  EXPECT_EQ(Items(lab + "/preferred-provider"), 1);
  EXPECT_EQ(Items(lab + "/anthropic"), 0);

  // A new facade reads them back from the keychain.
  ASSERT_TRUE(app->Close(ctx).ok());
  app.reset();
  OpenWithKeychain();
  EXPECT_EQ(Text(Run("key.state")), R"({"keys":{"anthropic":{"environment":false},"gemini":{"environment":false},)"
                                    R"("openai":{"environment":false,"hint":"…6789"}},"preferred":"openai"})");

  // Removing the preferred vendor's only key removes both items.
  ASSERT_TRUE(Run("key.set", R"({"vendor":"openai","key":""})").ok());
  EXPECT_EQ(Items(lab + "/openai"), 0);
  EXPECT_EQ(Items(lab + "/preferred-provider"), 0);
}

// Runs in a child of the test below, with no session bus and an empty home.
TEST_F(KeychainKeys, Alone) {
  if (std::getenv("OT_KEYCHAIN_ALONE") == nullptr) GTEST_SKIP() << "run by NoSecretServiceFailsAChange";
  OpenWithKeychain();
  Result<canonjson::Value> refused = Run("key.set", R"({"vendor":"openai","key":"sk-nowhere-to-go"})");
  ASSERT_FALSE(refused.ok());
  EXPECT_THAT(refused.error().message(), HasSubstr("no Secret Service is reachable on the session bus"));
  EXPECT_EQ(refused.error().message().find("sk-nowhere-to-go"), std::string::npos);
  EXPECT_EQ(Classify(refused.error()).Code, kInternal);
}

TEST(KeychainKeysWithoutService, NoSecretServiceFailsAChange) {
  ot::testing::ScratchDir home("ot-keys-alone");
  std::vector<std::string> env = {"HOME=" + home.path().string(), "OT_KEYCHAIN_ALONE=1"};
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    if (entry.starts_with("DBUS_SESSION_BUS_ADDRESS=") || entry.starts_with("DISPLAY=") || entry.starts_with("HOME=") ||
        entry.starts_with("XDG_RUNTIME_DIR=")) {
      continue;
    }
    env.emplace_back(entry);
  }
  keychain::Child child =
      keychain::Spawn({"/proc/self/exe", "--gtest_filter=KeychainKeys.Alone", "--gtest_color=no"}, env);
  ASSERT_GT(child.pid, 0);
  close(child.in);
  const std::string output = keychain::ReadAll(child.out);
  close(child.out);
  int status = 0;
  waitpid(child.pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
  EXPECT_THAT(output, HasSubstr("[  PASSED  ] 1 test"));
}

}  // namespace
}  // namespace ot::application
