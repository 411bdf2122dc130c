// The keychain against a real Secret Service: gnome-keyring under its own session bus, started
// by the test in a temporary home.
#include "runtime/desktop/keychain/keychain.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/testing/scratch_dir.h"
#include "base/testing/status_matchers.h"
#include "runtime/desktop/keychain/secret_service_fixture_test.h"

namespace ot::keychain {
namespace {

using ::ot::testing::IsOk;
using ::ot::testing::StatusIs;
using ::testing::HasSubstr;

constexpr const char* kService = "org.ostrel.studio.test";

// The Secret Service of the suite, started before any thread runs.
class SecretService : public ::testing::Test {
 protected:
  // Start puts the bus address into this process's environment, where both the keychain calls and
  // the secret-tool runs behind CountItems find it. One keyring serves the whole suite, so items
  // left by one test are still there for the next.
  static void SetUpTestSuite() { TestSecretService::Start(); }
  static void TearDownTestSuite() { TestSecretService::Stop(); }
  static int CountItems(const std::string& account) { return TestSecretService::CountItems(kService, account); }

  const Context ctx_ = Context::Background();
};

// The id is passed on unchecked, so a test can also build an owner the keychain must refuse.
// UserKey("u-1") has the path user/u-1/anthropic, which is the account that CountItems looks for.
secrets::Owner UserKey(std::string id) { return {"user", std::move(id), secrets::CredentialAnthropic}; }

// The steps build on each other: the first read needs a keyring without an item for u-1, and each
// later one depends on the writes before it. The last item written, sk-mine, is not deleted here,
// so another test in this suite that expects u-1 to be empty needs its own id.
TEST_F(SecretService, ItemsPerOwner) {
  auto chain = New(kService);
  ASSERT_THAT(chain, IsOk());
  const secrets::Owner owner = UserKey("u-1");

  // A missing item is a success that carries an empty key, so callers tell it from a failure by
  // Set() and not by the status.
  auto nothing = (*chain)->Get(ctx_, owner);
  ASSERT_THAT(nothing, IsOk());
  EXPECT_FALSE(nothing->Set());
  EXPECT_THAT((*chain)->Delete(ctx_, owner), IsOk());

  ASSERT_THAT((*chain)->Set(ctx_, owner, secrets::APIKey("sk-first")), IsOk());
  ASSERT_THAT((*chain)->Set(ctx_, owner, secrets::APIKey("sk-second")), IsOk());
  // Get returns one key and could not show a duplicate. The count comes from a separate program,
  // so a second Set that added an item instead of replacing it would give 2 here.
  EXPECT_EQ(CountItems("user/u-1/anthropic"), 1);
  EXPECT_EQ((*chain)->Get(ctx_, owner)->Reveal(), "sk-second");

  // Bytes come back as they went in.
  const std::string odd = "  sk line one\nline two\t \n";
  // The text has leading blanks, an inner line feed, a tab and a final line feed, so trimming or
  // reading by line anywhere on the way would change it.
  const secrets::Owner lab = secrets::LabGitHubPAT("6f1c2a3e-0b4d-4e5f-8a9b-0c1d2e3f4a5b");
  ASSERT_THAT((*chain)->Set(ctx_, lab, secrets::APIKey(odd)), IsOk());
  EXPECT_TRUE((*chain)->Get(ctx_, lab)->Reveal() == odd);
  EXPECT_EQ((*chain)->Get(ctx_, owner)->Reveal(), "sk-second") << "owners are apart";

  // An empty key deletes.
  ASSERT_THAT((*chain)->Set(ctx_, owner, secrets::APIKey()), IsOk());
  EXPECT_EQ(CountItems("user/u-1/anthropic"), 0);
  EXPECT_FALSE((*chain)->Get(ctx_, owner)->Set());
  ASSERT_THAT((*chain)->Delete(ctx_, lab), IsOk());
  EXPECT_EQ(CountItems(lab.Path()), 0);

  // Another service's items are another keychain's.
  auto other = New("org.ostrel.studio.other");
  // Both keychains ask for the same owner, so only the service name can keep the item of one from
  // showing up in the other.
  ASSERT_THAT((*chain)->Set(ctx_, owner, secrets::APIKey("sk-mine")), IsOk());
  EXPECT_FALSE((*other)->Get(ctx_, owner)->Set());
}

TEST_F(SecretService, ACallerThatGaveUpStopsTheCall) {
  auto chain = New(kService);
  ASSERT_THAT(chain, IsOk());
  Context::Cancellable gone = Context::WithCancel(ctx_);
  // The context is cancelled before Set begins, so the call must fail without storing anything.
  // The error names the account path, and the count of 0 shows that no late write got through.
  gone.cancel(std::nullopt);
  EXPECT_THAT((*chain)->Set(gone.ctx, UserKey("u-2"), secrets::APIKey("sk-late")),
              StatusIs(HasSubstr("keychain: writing user/u-2/anthropic: stopped before the Secret Service answered")));
  EXPECT_EQ(CountItems("user/u-2/anthropic"), 0);
}

TEST_F(SecretService, OwnersAreCheckedFirstAndServicesNamed) {
  EXPECT_THAT(New(""), StatusIs("keychain: no service"));
  auto chain = New(kService);
  // Each call gets a different fault: a malformed id, a kind that users may not hold, and an
  // unknown owner kind. The messages start with "secret store" and not "keychain", because the
  // owner is refused before the bus is used.
  EXPECT_THAT((*chain)->Get(ctx_, UserKey("../x")), StatusIs("secret store: invalid owner id \"../x\""));
  EXPECT_THAT((*chain)->Set(ctx_, {"user", "u-1", secrets::CredentialGitHubPAT}, secrets::APIKey("ghp")),
              StatusIs("secret store: credential kind \"github-pat\" is lab-only"));
  EXPECT_THAT((*chain)->Delete(ctx_, {"team", "u-1", secrets::CredentialOpenAI}),
              StatusIs("secret store: unknown owner kind \"team\""));
}

// Runs in a child of the test below, with no session bus, no display and an empty home.
TEST(KeychainWithoutService, Alone) {
  // The variable is set only in the environment that the parent test builds. In an ordinary run
  // this test skips, since the process may then hold the bus address of the suite above.
  if (std::getenv("OT_KEYCHAIN_ALONE") == nullptr) GTEST_SKIP() << "run by NoSecretServiceIsAClearError";
  auto chain = New(kService);
  // Creating the keychain succeeds even with no bus; the failure belongs to the calls that need
  // the service.
  ASSERT_THAT(chain, IsOk());
  const Context ctx = Context::Background();
  const secrets::Owner owner = UserKey("u-9");
  // Get returns a Result, so its error is wrapped in a Status to share the loop with the other
  // two. All three calls have run before the first check.
  for (const Status& status :
       {Status((*chain)->Get(ctx, owner).error()), (*chain)->Set(ctx, owner, secrets::APIKey("sk-nowhere-to-go")),
        (*chain)->Delete(ctx, owner)}) {
    ASSERT_FALSE(status.ok());
    EXPECT_THAT(status.error().message(), HasSubstr("no Secret Service is reachable on the session bus"));
    EXPECT_TRUE(Is(status.error(), secrets::ErrStoreUnreachable)) << "callers cannot tell the store is away";
    EXPECT_TRUE(status.error().message().find("sk-nowhere-to-go") == std::string::npos);
  }
}

TEST(KeychainWithoutService, NoSecretServiceIsAClearError) {
  testing::ScratchDir home("ot-keychain-alone");
  // The test binary starts itself again, filtered to one test. Spawn passes exactly this
  // environment, so a bus address set earlier in this process does not reach the child.
  Child child = Spawn({"/proc/self/exe", "--gtest_filter=KeychainWithoutService.Alone", "--gtest_color=no"},
                      {"PATH=/usr/bin:/bin", "HOME=" + home.path().string(), "OT_KEYCHAIN_ALONE=1"});
  ASSERT_GT(child.pid, 0);
  close(child.in);
  // The output is read to its end before waiting, because a child blocked on a full pipe would
  // never exit.
  const std::string output = ReadAll(child.out);
  close(child.out);
  int status = 0;
  waitpid(child.pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
  // A skipped test also exits with 0, so the status alone would not show that the checks ran; the
  // summary must count one passed test.
  EXPECT_THAT(output, HasSubstr("[  PASSED  ] 1 test"));
  // Nothing was written in place of the keychain (GLib may leave an empty cache folder).
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home.path())) {
    EXPECT_FALSE(entry.is_regular_file()) << entry.path();
  }
}

}  // namespace
}  // namespace ot::keychain
