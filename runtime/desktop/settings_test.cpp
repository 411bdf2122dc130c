/*
 * Tests the settings against maps and the environment write against the real process. From makes a
 * lookup out of a map, so the ReadSettings cases do not depend on the variables of the machine
 * they run on. The write test depends on exact thread counts: it waits until it is alone, parks a
 * second thread to see the write refused, then joins that thread and writes again.
 */
#include "runtime/desktop/settings.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "base/testing/status_matchers.h"

namespace ot::desktop {
namespace {

using ::ot::testing::IsOk;
using ::ot::testing::StatusIs;

// The closure owns the map, so callers can pass a temporary. A missing key gives nothing and a key
// with "" gives empty text, which lets a case tell unset from empty.
Lookup From(std::map<std::string, std::string> values) {
  return [values = std::move(values)](std::string_view name) -> std::optional<std::string> {
    auto it = values.find(std::string(name));
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
}

TEST(ReadSettings, RequiredValuesInOrder) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string error;
  };
  // The first case lacks all three values and still reports only the database and folder message,
  // which fixes the order of the checks.
  const Case cases[] = {
      {{}, "OT_DESKTOP_DATABASE_URL and OT_DESKTOP_DATA_DIR must be set"},
      {{{"OT_DESKTOP_DATABASE_URL", "postgres://x"}, {"OT_DESKTOP_KEYCHAIN_SERVICE", "s"}},
       "OT_DESKTOP_DATABASE_URL and OT_DESKTOP_DATA_DIR must be set"},
      {{{"OT_DESKTOP_DATABASE_URL", ""}, {"OT_DESKTOP_DATA_DIR", "/d"}},
       "OT_DESKTOP_DATABASE_URL and OT_DESKTOP_DATA_DIR must be set"},
      {{{"OT_DESKTOP_DATABASE_URL", "postgres://x"}, {"OT_DESKTOP_DATA_DIR", "/d"}}, "keychain: no service"},
      {{{"OT_DESKTOP_DATABASE_URL", "postgres://x"},
        {"OT_DESKTOP_DATA_DIR", "/d"},
        {"OT_DESKTOP_KEYCHAIN_SERVICE", ""}},
       "keychain: no service"},
  };
  for (const Case& c : cases) EXPECT_THAT(ReadSettings(From(c.env)), StatusIs(c.error));

  Result<Settings> settings = ReadSettings(From({{"OT_DESKTOP_DATABASE_URL", "postgres://x"},
                                                 {"OT_DESKTOP_DATA_DIR", "/d"},
                                                 {"OT_DESKTOP_KEYCHAIN_SERVICE", "studio"},
                                                 {"OT_DESKTOP_EXAMPLES", "/e"},
                                                 {"OT_DESKTOP_CHATDOCS", "/c"}}));
  ASSERT_THAT(settings, IsOk());
  EXPECT_EQ(settings->DatabaseURL, "postgres://x");
  EXPECT_EQ(settings->DataDir, "/d");
  EXPECT_EQ(settings->KeychainService, "studio");
  EXPECT_EQ(settings->Examples, "/e");
  EXPECT_EQ(settings->ChatDocs, "/c");
  EXPECT_EQ(PublicURL("127.0.0.1:47615"), "http://127.0.0.1:47615/api");
  // Optional settings that are unset come back empty and do not fail the read.
  EXPECT_EQ(settings->MCPPublicURL, "");
  EXPECT_EQ(settings->ProjectID, "");

  // The MCP endpoint's settings; the project id falls back to the cloud project.
  const std::map<std::string, std::string> required = {
      {"OT_DESKTOP_DATABASE_URL", "postgres://x"}, {"OT_DESKTOP_DATA_DIR", "/d"}, {"OT_DESKTOP_KEYCHAIN_SERVICE", "s"}};
  auto with = [&](std::map<std::string, std::string> more) {
    // insert keeps keys that are already present, so a value in `more` wins over the required one.
    more.insert(required.begin(), required.end());
    return *ReadSettings(From(more));
  };
  Settings mcp = with({{"OT_PUBLIC_URL", "https://mcp.example.org/"}, {"OT_OAUTH_ISSUER", "https://id.example.org"},
                       {"GOOGLE_CLOUD_PROJECT", "cloud-1"}});
  EXPECT_EQ(mcp.MCPPublicURL, "https://mcp.example.org/");
  EXPECT_EQ(mcp.OAuthIssuer, "https://id.example.org");
  EXPECT_EQ(mcp.ProjectID, "cloud-1");
  EXPECT_EQ(with({{"FIREBASE_PROJECT_ID", "id-1"}, {"GOOGLE_CLOUD_PROJECT", "cloud-1"}}).ProjectID, "id-1");
}

// Waits until the threads of earlier tests have left the kernel's task list.
bool AloneSoon() {
  // Up to 2000 tries, each followed by a sleep of at least 1 ms, give about two seconds or more
  // before giving up.
  for (int i = 0; i < 2000; ++i) {
    if (ThreadCount().value() == 1) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

TEST(SetEnvironment, WrittenOnlyWhileOneThreadRuns) {
  ASSERT_TRUE(AloneSoon()) << "the test starts with the process's only thread";
  std::mutex mutex;
  std::condition_variable cv;
  bool release = false;
  // The reader stays parked until `release` is set, so exactly two threads exist during the
  // refused write.
  std::thread reader([&] {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return release; });
  });
  EXPECT_THAT(SetEnvironment("OT_N39_PROBE", "x"),
              StatusIs("setting OT_N39_PROBE: 2 threads are running; the environment is written only while one runs"));
  EXPECT_EQ(std::getenv("OT_N39_PROBE"), nullptr);
  {
    // Changing the flag under the mutex keeps the reader from missing the wake-up between its
    // check and its wait.
    std::lock_guard lock(mutex);
    release = true;
  }
  cv.notify_all();
  reader.join();
  // join can return slightly before the kernel drops the thread from its list, so the count is
  // polled again.
  ASSERT_TRUE(AloneSoon());
  ASSERT_THAT(SetEnvironment("OT_N39_PROBE", "http://127.0.0.1:1/api"), IsOk());
  EXPECT_STREQ(std::getenv("OT_N39_PROBE"), "http://127.0.0.1:1/api");
  ::unsetenv("OT_N39_PROBE");
}

}  // namespace
}  // namespace ot::desktop
