/*
 * Runs the prompt Resolver against an HTTP server on loopback, with a clock that the tests set and
 * a logger that collects lines. A test sets the server's answer, resolves through a Resolver built
 * from the fixture's Config, then compares the returned value, the request count and the warnings.
 * Time moves for the cache only when a test advances the clock, while pauses in the server are
 * real and hold a request open for overlapping callers. Server threads, background refreshes and
 * the test body share this state, so the counters and the clock are atomic and the rest is behind
 * mutexes.
 */
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agentics/prompts/prompts.h"
#include "base/text/base64.h"

namespace ot::prompts {
namespace {

using std::chrono::seconds;

// One constant feeds the config, the expected Authorization header and the leak check, so the leak
// check searches for exactly what the resolver was given.
constexpr char kSecret[] = "sk-lf-very-secret-0123";

// A prompt service of ours on loopback: it counts requests and answers each with the body set
// for the prompt's name, optionally after a pause.
class FakePromptService {
 public:
  FakePromptService() {
    server_.Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
      int status;
      std::string body;
      std::chrono::milliseconds pause;
      {
        // The answer is copied out under the lock and the pause is slept after releasing it;
        // otherwise Answer() and Targets() would block for as long as a slow answer takes.
        std::lock_guard lock(mu_);
        targets_.push_back(req.target);
        authorizations_.push_back(req.get_header_value("Authorization"));
        status = status_;
        body = body_;
        pause = pause_;
      }
      // Counted before the pause and after the target is recorded, so a test that sees the count
      // rise knows the request has been noted and, with a pause set, is still open.
      requests++;
      if (pause.count() > 0) std::this_thread::sleep_for(pause);
      res.status = status;
      res.set_content(body, "application/json");
    });
    // The port is bound before the thread starts, so port_ is final before anything calls Base().
    // The constructor then waits for the server to run, which keeps a first request, or an
    // immediate stop(), from coming too early.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ~FakePromptService() {
    // stop() makes listen_after_bind return, which lets the join finish. A std::thread destroyed
    // while still joinable would end the process.
    server_.stop();
    thread_.join();
  }

  std::string Base() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
  // Applies to requests handled from now on; one that has already copied its answer keeps the old
  // one. Leaving out the pause also clears a pause set earlier.
  void Answer(int status, std::string body, std::chrono::milliseconds pause = {}) {
    std::lock_guard lock(mu_);
    status_ = status;
    body_ = std::move(body);
    pause_ = pause;
  }
  void Text(const std::string& name, const std::string& text, int version = 3) {
    Answer(200, nlohmann::json{{"name", name}, {"type", "text"}, {"version", version}, {"prompt", text}}.dump());
  }
  std::vector<std::string> Targets() {
    std::lock_guard lock(mu_);
    return targets_;
  }
  std::vector<std::string> Authorizations() {
    std::lock_guard lock(mu_);
    return authorizations_;
  }
  std::atomic<int> requests{0};

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  // Until a test sets an answer, the service replies 404, which the resolver treats as a failed
  // fetch.
  int status_ = 404;
  std::string body_ = "{}";
  std::chrono::milliseconds pause_{0};
  std::vector<std::string> targets_, authorizations_;
};

// Waits (bounded) until the condition holds; for work that background refreshes finish.
template <class F>
bool Eventually(F condition) {
  // 500 rounds of 10 ms give the condition about 5 seconds, and the check after the loop covers
  // the last sleep.
  for (int i = 0; i < 500; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

// The Config made here points at the fixture's clock and logger, so a Resolver must not outlive
// the fixture. The tests keep theirs as locals, which are destroyed before these members.
class ResolverTest : public ::testing::Test {
 protected:
  Config MakeConfig() {
    return Config{.BaseURL = service.Base(),
                  .ProjectID = "proj",
                  .PublicKey = "pk-lf-public",
                  .SecretKey = kSecret,
                  .Clock = [this] { return std::chrono::system_clock::time_point(seconds(now.load())); },
                  .Log = &logger};
  }
  std::vector<std::string> Lines() {
    std::lock_guard lock(lines_mu);
    return lines;
  }
  int Warnings() {
    int n = 0;
    // Each comparison adds 1 or 0. The spaces around the level keep a message that merely contains
    // the letters from counting.
    for (const std::string& line : Lines()) n += line.find(" WARN ") != std::string::npos;
    return n;
  }

  FakePromptService service;
  // Whole seconds since the clock's epoch. Atomic, because a background refresh may read the clock
  // while the test advances it.
  std::atomic<int64_t> now{1'000'000};
  std::mutex lines_mu;
  std::vector<std::string> lines;
  log::Logger logger{[this](std::string_view line) {
                       std::lock_guard lock(lines_mu);
                       lines.emplace_back(line);
                     },
                     log::Level::kDebug};
  const Asset asset{.Name = "ot-x", .Fallback = "embedded text", .ContractVersion = 1};
  const Selector label{.Label = "development"};
};

TEST(ValueTest, EmbeddedValueAndItsJSONForm) {
  const Value value = Embedded({.Name = "ot-chat-concierge", .Fallback = "", .ContractVersion = 2});
  EXPECT_EQ(value.Source, "embedded");
  EXPECT_EQ(value.Hash, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // nlohmann::json keeps object keys sorted, so the dump can be compared as one string. An
  // embedded value has no version, hence no langfuse_version key until one is set below.
  EXPECT_EQ(ToJSON(value).dump(),
            R"({"contract_version":2,"hash":"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855","name":"ot-chat-concierge","source":"embedded","text":""})");
  Value fetched = value;
  fetched.Version = 7;
  EXPECT_EQ(ToJSON(fetched)["langfuse_version"], 7);
  EXPECT_EQ(Text({{"a", fetched}}, "a"), "");
  EXPECT_EQ(Text({}, "missing"), "");
}

TEST_F(ResolverTest, SelectorsOutsideOneLabelOrOnePositiveVersionAreRefused) {
  struct Case {
    Selector selector;
    bool valid;
  } cases[] = {
      {{.Label = "production"}, true}, {{.Version = 4}, true},
      {{.Label = "production", .Version = 4}, false}, {{}, false},
      {{.Version = -1}, false}, {{.Label = "x", .Version = -1}, false},
  };
  Resolver resolver(MakeConfig());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.selector.Label + "/" + std::to_string(c.selector.Version));
    Result<Set> set = resolver.ResolveSet(Context::Background(), {asset}, c.selector);
    if (c.valid) {
      // The service still answers 404 here, so a valid label succeeds with the fallback while a
      // valid version fails with the "resolving ot-x:" prefix. Either outcome shows that the
      // selector itself was accepted.
      EXPECT_TRUE(set.ok() || set.error().message().starts_with("resolving ot-x:"));
    } else {
      ASSERT_FALSE(set.ok());
      EXPECT_EQ(set.error().message(), "prompt selector requires one nonempty label or positive version");
    }
  }
}

TEST_F(ResolverTest, RequestCarriesEscapedNameSelectorAndBasicAuthentication) {
  service.Text("ot x/y", "fetched");
  Resolver resolver(MakeConfig());
  Result<Value> value = resolver.Resolve(Context::Background(), {.Name = "ot x/y", .Fallback = "f"},
                                         {.Label = "dev&prod"});
  ASSERT_TRUE(value.ok()) << value.error().message();
  EXPECT_EQ(value->Source, "langfuse");
  EXPECT_EQ(value->Version, 3);
  // The answer has to carry version 9 as well, because an answer whose version differs from the
  // requested one is an error.
  service.Text("ot x/y", "fetched", 9);
  ASSERT_TRUE(resolver.Resolve(Context::Background(), {.Name = "ot x/y", .Fallback = "f"}, {.Version = 9}).ok());
  // The targets are compared as sent, before decoding. An unescaped slash would add a path
  // segment, and an unescaped & in "dev&prod" would cut the label at "dev" and start a second
  // parameter.
  EXPECT_THAT(service.Targets(), ::testing::ElementsAre("/api/public/v2/prompts/ot%20x%2Fy?label=dev%26prod",
                                                        "/api/public/v2/prompts/ot%20x%2Fy?version=9"));
  EXPECT_EQ(service.Authorizations().at(0), "Basic " + text::Base64Encode(std::string("pk-lf-public:") + kSecret));
}

TEST_F(ResolverTest, NameListedTwiceIsResolvedOnce) {
  service.Text("ot-x", "fetched");
  Resolver resolver(MakeConfig());
  Result<Set> set = resolver.ResolveSet(Context::Background(), {asset, asset}, label);
  ASSERT_TRUE(set.ok());
  EXPECT_EQ(set->size(), 1u);
  EXPECT_EQ(Text(*set, "ot-x"), "fetched");
  EXPECT_EQ(service.requests, 1);
}

TEST_F(ResolverTest, ConcurrentRunsNeedingOneUncachedPromptShareOneRequest) {
  service.Text("ot-x", "fetched");
  // Same text as the line above, now with a 300 ms pause, so the first request is still open when
  // the second caller arrives.
  service.Answer(200, nlohmann::json{{"name", "ot-x"}, {"type", "text"}, {"version", 3}, {"prompt", "fetched"}}.dump(),
                 std::chrono::milliseconds(300));
  Resolver resolver(MakeConfig());
  auto first = std::async(std::launch::async, [&] { return resolver.Resolve(Context::Background(), asset, label); });
  // Without this wait the second call could run first or start alongside, and the test would not
  // show a caller joining a request already under way.
  ASSERT_TRUE(Eventually([&] { return service.requests == 1; }));
  auto second = std::async(std::launch::async, [&] { return resolver.Resolve(Context::Background(), asset, label); });
  Result<Value> a = first.get(), b = second.get();
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(a->Text, "fetched");
  EXPECT_EQ(service.requests, 1);
}

TEST_F(ResolverTest, OldTextIsServedWhileOneRefreshReplacesIt) {
  service.Text("ot-x", "first");
  Resolver resolver(MakeConfig());
  ASSERT_EQ(resolver.Resolve(Context::Background(), asset, label)->Text, "first");

  // The text was fetched at 1,000,000. At 1,000,059 it is 59 seconds old and still fresh, so the
  // changed answer goes unseen and no request is made.
  now += 59;
  service.Text("ot-x", "second", 4);
  EXPECT_EQ(resolver.Resolve(Context::Background(), asset, label)->Text, "first");
  EXPECT_EQ(service.requests, 1);

  // At 60 seconds the entry is due. The caller still gets "first" at once, and the request runs
  // behind it; the pause keeps that refresh open for the next check.
  now += 1;
  service.Answer(200, nlohmann::json{{"name", "ot-x"}, {"type", "text"}, {"version", 4}, {"prompt", "second"}}.dump(),
                 std::chrono::milliseconds(300));
  EXPECT_EQ(resolver.Resolve(Context::Background(), asset, label)->Text, "first");
  ASSERT_TRUE(Eventually([&] { return service.requests == 2; }));
  // During the refresh another caller gets the old text and starts nothing.
  EXPECT_EQ(resolver.Resolve(Context::Background(), asset, label)->Text, "first");
  // Every poll is itself a Resolve. The count staying at 2 shows that polls during the refresh
  // start nothing, and that the new text counts as fresh from then on.
  ASSERT_TRUE(Eventually([&] { return resolver.Resolve(Context::Background(), asset, label)->Text == "second"; }));
  EXPECT_EQ(service.requests, 2);
}

TEST_F(ResolverTest, FailedRefreshKeepsTheOldTextAnotherMinute) {
  service.Text("ot-x", "first");
  Resolver resolver(MakeConfig());
  ASSERT_TRUE(resolver.Resolve(Context::Background(), asset, label).ok());
  now += 60;
  service.Answer(500, "{}");
  EXPECT_EQ(resolver.Resolve(Context::Background(), asset, label)->Text, "first");
  // The refresh fails in the background after Resolve has returned, so the warning must be awaited
  // before the log is read.
  ASSERT_TRUE(Eventually([&] { return Warnings() == 1; }));
  EXPECT_THAT(Lines().at(0), ::testing::HasSubstr("Langfuse prompt refresh failed"));
  EXPECT_THAT(Lines().at(0), ::testing::HasSubstr("selector=development"));
  // The clock now stands 119 seconds after the first fetch but only 59 after the failed refresh.
  // No third request is made, so the failure has restarted the minute.
  now += 59;
  EXPECT_EQ(resolver.Resolve(Context::Background(), asset, label)->Text, "first");
  EXPECT_EQ(service.requests, 2);
}

TEST_F(ResolverTest, FailedFetchGivesEmbeddedTextWithLabelAndErrorWithVersion) {
  // The text alone is 1,048,576 bytes, so the JSON around it takes the whole body past 1 MiB.
  const std::string big = std::string(size_t{1} << 20, 'a');
  // Each row is an answer the resolver must refuse, through its status, its JSON or one field. The
  // other fields of the JSON rows are kept valid, so a row fails for the reason it names.
  struct Case {
    const char* what;
    int status;
    std::string body;
  } cases[] = {
      {"not found", 404, "{}"},
      {"chat prompt", 200, R"({"name":"ot-x","type":"chat","version":3,"prompt":[{"role":"system","content":"hi"}]})"},
      {"chat type with text", 200, R"({"name":"ot-x","type":"chat","version":3,"prompt":"hi"})"},
      {"name mismatch", 200, R"({"name":"ot-y","type":"text","version":3,"prompt":"hi"})"},
      {"blank text", 200, R"({"name":"ot-x","type":"text","version":3,"prompt":" \n\t\u00a0"})"},
      {"version 0", 200, R"({"name":"ot-x","type":"text","version":0,"prompt":"hi"})"},
      {"NUL in text", 200, R"({"name":"ot-x","type":"text","version":3,"prompt":"a\u0000b"})"},
      {"lone surrogate", 200, R"({"name":"ot-x","type":"text","version":3,"prompt":"a\ud800b"})"},
      {"not JSON", 200, "<html>"},
      {"answer past 1 MiB", 200, R"({"name":"ot-x","type":"text","version":3,"prompt":")" + big + R"("})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    service.Answer(c.status, c.body);
    {
      // A new Resolver per half of each case starts with an empty cache. The service and the log
      // carry on across cases, so the counts are compared with those taken just before.
      Resolver resolver(MakeConfig());
      const int before = service.requests, warned = Warnings();
      Result<Set> set = resolver.ResolveSet(Context::Background(), {asset}, label);
      ASSERT_TRUE(set.ok());
      const Value& value = set->at("ot-x");
      EXPECT_EQ(value, Embedded(asset));
      EXPECT_FALSE(ToJSON(value).contains("langfuse_version"));
      EXPECT_EQ(Warnings(), warned + 1);
      EXPECT_THAT(Lines().back(), ::testing::HasSubstr("Langfuse prompt fetch failed; using embedded instruction"));
      // The fallback is cached like a fetched text.
      now += 59;
      EXPECT_EQ(resolver.Resolve(Context::Background(), asset, label)->Source, "embedded");
      EXPECT_EQ(service.requests, before + 1);
    }
    {
      Resolver resolver(MakeConfig());
      // A pinned version is not replaced by the embedded text: the same bad answer now comes back
      // as an error, with the asset's name put in front by ResolveSet.
      Result<Set> set = resolver.ResolveSet(Context::Background(), {asset}, {.Version = 3});
      ASSERT_FALSE(set.ok());
      EXPECT_THAT(set.error().message(), ::testing::StartsWith("resolving ot-x: "));
    }
  }
}

TEST_F(ResolverTest, VersionMismatchAndMissingConnectionFail) {
  service.Text("ot-x", "fetched", 5);
  Resolver resolver(MakeConfig());
  // The answer says version 5 while 4 was asked for. Resolve gives the bare message, without the
  // prefix that ResolveSet adds.
  Result<Value> value = resolver.Resolve(Context::Background(), asset, {.Version = 4});
  ASSERT_FALSE(value.ok());
  EXPECT_EQ(value.error().message(), "langfuse prompt ot-x has invalid name, type, version, or content");

  Config unconfigured = MakeConfig();
  // Clearing the secret alone is enough to count as unconfigured. A version then fails, while a
  // label still gets the embedded text.
  unconfigured.SecretKey.clear();
  Resolver bare(unconfigured);
  value = bare.Resolve(Context::Background(), asset, {.Version = 4});
  ASSERT_FALSE(value.ok());
  EXPECT_EQ(value.error().message(), "langfuse prompt connection is not configured");
  EXPECT_EQ(bare.Resolve(Context::Background(), asset, label)->Source, "embedded");

  // Even a label does not bring in the fallback here: an invalid asset is an error whichever
  // selector is used.
  for (const Asset& bad : {Asset{.Name = ""}, Asset{.Name = "ot-x", .ContractVersion = 0}}) {
    value = resolver.Resolve(Context::Background(), bad, label);
    ASSERT_FALSE(value.ok());
    EXPECT_EQ(value.error().message(), "invalid prompt asset \"" + bad.Name + "\"");
  }
}

TEST_F(ResolverTest, SlowServiceGivesTheFallbackWithinTheSetDeadline) {
  // This answer would be accepted if it arrived, so "embedded" can only mean that the resolver
  // gave up before the 3 seconds were over.
  service.Answer(200, R"({"name":"ot-x","type":"text","version":3,"prompt":"late"})", std::chrono::milliseconds(3000));
  Resolver resolver(MakeConfig());
  Result<Set> set = resolver.ResolveSet(Context::Background(), {asset}, label);
  ASSERT_TRUE(set.ok());
  EXPECT_EQ(set->at("ot-x").Source, "embedded");
}

TEST_F(ResolverTest, WaiterWhoseContextEndsGetsFallbackWithLabelAndItsErrorWithVersion) {
  for (const Selector& selector : {label, Selector{.Version = 3}}) {
    SCOPED_TRACE(selector.Label);
    // Version 3 suits both rounds: the label accepts it and the pinned selector asks for it.
    service.Answer(200, R"({"name":"ot-x","type":"text","version":3,"prompt":"fetched"})", std::chrono::milliseconds(500));
    Resolver resolver(MakeConfig());
    const int before = service.requests;
    auto first = std::async(std::launch::async, [&] { return resolver.Resolve(Context::Background(), asset, selector); });
    ASSERT_TRUE(Eventually([&] { return service.requests == before + 1; }));
    auto waiter = Context::WithCancel(Context::Background());
    // Cancelled before it calls Resolve, so the waiter joins the open request with a context that
    // has already ended.
    waiter.cancel(std::nullopt);
    const int warned = Warnings();
    Result<Value> waited = resolver.Resolve(waiter.ctx, asset, selector);
    if (selector.Label.empty()) {
      ASSERT_FALSE(waited.ok());
      EXPECT_EQ(waited.error().message(), "context canceled");
    } else {
      ASSERT_TRUE(waited.ok());
      EXPECT_EQ(waited->Source, "embedded");
    }
    // A waiter that gives up is not a failed fetch, so it logs no warning. The shared request goes
    // on as well, and the first caller still gets its text.
    EXPECT_EQ(Warnings(), warned);
    ASSERT_EQ(first.get()->Text, "fetched");
    // The waiter cached nothing: the first caller's text is what later callers see.
    EXPECT_EQ(resolver.Resolve(Context::Background(), asset, selector)->Text, "fetched");
  }
}

TEST_F(ResolverTest, ThrowingClientCompletesTheFlight) {
  Config config = MakeConfig();
  config.Client = [](const Context&, const httpclient::Request&) -> Result<httpclient::Response> {
    // The 200 ms sleep keeps the flight open while the second caller joins it after 50 ms. If the
    // exception skipped the flight's completion, that caller would wait on it without end.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    throw std::runtime_error("client broke");
  };
  Resolver resolver(config);
  auto first = std::async(std::launch::async, [&] { return resolver.Resolve(Context::Background(), asset, label); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  Result<Value> second = resolver.Resolve(Context::Background(), asset, label);
  EXPECT_EQ(first.get()->Source, "embedded");
  EXPECT_EQ(second->Source, "embedded");
}

TEST_F(ResolverTest, DestroyingTheResolverWaitsOutItsRefresh) {
  service.Text("ot-x", "first");
  {
    Resolver resolver(MakeConfig());
    ASSERT_TRUE(resolver.Resolve(Context::Background(), asset, label).ok());
    now += 60;
    // The 200 ms pause means the block ends while the refresh is still running. The count is then
    // read without polling, so the destructor must have waited for the request to get through.
    service.Answer(200, R"({"name":"ot-x","type":"text","version":4,"prompt":"second"})", std::chrono::milliseconds(200));
    EXPECT_EQ(resolver.Resolve(Context::Background(), asset, label)->Text, "first");
  }
  EXPECT_EQ(service.requests, 2);
}

TEST_F(ResolverTest, SecretKeyAppearsInNoLogLineOrError) {
  std::vector<std::string> errors;
  // Each config gives a label failure, a version failure and, once 60 seconds make the cached
  // fallback due again, another label failure. The two label failures each warn, so three configs
  // give the 6 warnings awaited below.
  const auto failures = [&](Config config) {
    Resolver resolver(config);
    for (const Selector& selector : {label, Selector{.Version = 3}}) {
      Result<Value> value = resolver.Resolve(Context::Background(), asset, selector);
      if (!value.ok()) errors.push_back(value.error().message());
    }
    now += 60;
    (void)resolver.Resolve(Context::Background(), asset, label);
  };
  // The service echoes the key in its body, so an error that quoted the answer would expose it.
  service.Answer(401, R"({"error":"bad key )" + std::string(kSecret) + R"("})");
  failures(MakeConfig());
  Config unreachable = MakeConfig();
  unreachable.BaseURL = "http://127.0.0.1:1/";
  failures(unreachable);
  Config embedded_in_url = MakeConfig();
  // Here the key is part of the URL, so an error that quoted the address it failed to reach would
  // expose it.
  embedded_in_url.BaseURL = "http://127.0.0.1:1/?" + std::string(kSecret);
  failures(embedded_in_url);
  ASSERT_TRUE(Eventually([&] { return Warnings() >= 6; }));
  // Guards the loops below, which would pass without checking anything if no error had been
  // collected.
  ASSERT_FALSE(errors.empty());
  for (const std::string& text : errors) EXPECT_THAT(text, ::testing::Not(::testing::HasSubstr(kSecret)));
  for (const std::string& line : Lines()) EXPECT_THAT(line, ::testing::Not(::testing::HasSubstr(kSecret)));
}

}  // namespace
}  // namespace ot::prompts
