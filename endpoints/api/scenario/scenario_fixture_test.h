// The scenario routes on a real loopback listener over the real registry on a fresh
// PostgreSQL database and a scratch labs root, driven by curl with bearer tokens.
#pragma once
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/http/listener.h"
#include "base/http/mux.h"
#include "base/http/testcurl.h"
#include "core/ostrel/ostrel.h"
#include "endpoints/api/apicore/core.h"
#include "endpoints/api/apicore/registry.h"
#include "endpoints/api/scenario/handlers.h"
#include "manage/laboratory/registry/registry_fixture_test.h"
#include "platform/auth/tokens.h"

#include <nlohmann/json.hpp>

namespace ot::scenario::testing {

namespace fs = std::filesystem;

// A herd of `cows` (its spawn seed) that runs `turns` turns by default.
inline std::string Herd(std::string_view name, int cows = 20, int turns = 5) {
  return "type: ostrel_scenario\nname: " + std::string(name) +
         "\nrun_seed: 11\ndefault_turns: " + std::to_string(turns) + R"(
scheduling: {clock: tick, work: frame}
state_machines:
  Cow:
    init_state: idle
    spawn: {seed: )" +
         std::to_string(cows) + R"(}
    states:
      idle:
        events:
          - name: graze
            actions: [{type: transition, state: grazing}]
        probabilities: {0: [0.5, 0.5]}
        dwell: {dist: fixed, value: 1}
      grazing:
        events:
          - name: rest
            actions: [{type: transition, state: idle}]
        probabilities: {0: [0.5, 0.5]}
        dwell: {dist: fixed, value: 1}
)";
}

struct Answer {
  int status = 0;
  std::string headers;  // the header block, lower-cased names as sent
  std::string body;
  nlohmann::json json() const {
    auto j = nlohmann::json::parse(body, nullptr, false);
    return j;
  }
  // How many header lines start with `name:` (case-insensitive).
  int Count(std::string_view name) const {
    int n = 0;
    std::string lower_name(name);
    for (char& c : lower_name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    size_t at = 0;
    while (at < headers.size()) {
      size_t end = headers.find("\r\n", at);
      if (end == std::string::npos) end = headers.size();
      std::string line = headers.substr(at, end - at);
      for (char& c : line) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (line.starts_with(lower_name + ":")) ++n;
      at = end + 2;
    }
    return n;
  }
  std::string Header(std::string_view name) const {
    std::string lower_name(name);
    for (char& c : lower_name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    size_t at = 0;
    while (at < headers.size()) {
      size_t end = headers.find("\r\n", at);
      if (end == std::string::npos) end = headers.size();
      std::string line = headers.substr(at, end - at);
      std::string lower = line;
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (lower.starts_with(lower_name + ":")) {
        std::string value = line.substr(lower_name.size() + 1);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        return value;
      }
      at = end + 2;
    }
    return "";
  }
};

class ScenarioRoutesTest : public registry::RegistryTest {
 protected:
  void SetUp() override {
    registry::RegistryTest::SetUp();
    // The fixture's registry with a real dataset writer, so previews make DuckDB datasets.
    auto made = registry::Registry::New(root, set, ostrel::NativeDataset(), secrets);
    ASSERT_TRUE(made.ok()) << made.error().message();
    reg = *made;
    reg->SetEnvLookup([this](std::string_view name) -> std::optional<std::string> {
      std::lock_guard lock(env_mu);
      auto it = env.find(std::string(name));
      if (it == env.end()) return std::nullopt;
      return it->second;
    });
    reg->SetLogger(&logger);
    reg->SetUserStore(set.Users);
    // A roster of one private lab of its own, so the boot makes no public lab "local".
    std::filesystem::create_directories(root);
    std::ofstream(root + "/manifest.yaml") << "labs:\n  - folder: quiet\n    root_domain: quiet.org\n";
    ASSERT_TRUE(reg->Start(ctx).ok());
    // One private lab of the organisation acme.org: a team workbench, a published one and
    // ada's own, each with its folder; nothing is public.
    acme = Lab("acme", "acme.org");
    acme_dev = Workbench(acme, "dev");
    acme_published = Workbench(acme, "published", models::WorkbenchPublished);
    User("u-ada");
    User("u-zed");
    User("u-root");
    ada_home = Workbench(acme, "ada", models::WorkbenchPersonal, "u-ada");
    for (std::string_view bench : {"dev", "published", "ada"}) fs::create_directories(fs::path(root) / "acme" / bench);
    core = std::make_unique<apicore::Core>(apicore::AdaptRegistry(reg), "test-n", apicore::Origins{}, &quiet);
    group = std::make_unique<Handlers>(*core, &logger);
    ASSERT_TRUE(group->RegisterRoutes(mux).ok());
    served = http::StripPrefix(
        "/api", core->Middleware([this](http::ResponseWriter& w, const http::Request& r) { mux.ServeHTTP(w, r); }));
    auto bound = listener.Bind("127.0.0.1", 0);
    ASSERT_TRUE(bound.ok()) << bound.error().message();
    port = *bound;
    ASSERT_TRUE(listener.Serve(served).ok());
    ada_token = Token("u-ada", "ada@acme.org", "free");
    zed_token = Token("u-zed", "zed@elsewhere.org", "free");
    root_token = Token("u-root", "root@ops.example", "admin");
  }
  void TearDown() override {
    listener.Stop();
    group.reset();
    core.reset();
    registry::RegistryTest::TearDown();
  }

  // Waits for the preview runs in flight and their checkpoints.
  void Settle() { reg->Wait(); }

  std::string Token(std::string_view uid, std::string_view email, std::string_view tier) {
    auto made = auth::CreateToken(ctx, set.Tokens.get(), uid, email, tier, "test");
    EXPECT_TRUE(made.ok()) << uid << ": " << made.error().message();
    return made.value_or("");
  }

  // curl with the method, the path under /api (already escaped as sent), the token and a body.
  // `headers` are extra "Name: value" lines.
  Answer Call(std::string_view method, std::string_view path, std::string_view token = "",
              const std::optional<std::string>& body = std::nullopt, const std::vector<std::string>& headers = {}) {
    std::vector<std::string> args = {"-s",
                                     "-i",
                                     "--path-as-is",
                                     "-X",
                                     std::string(method),
                                     "http://127.0.0.1:" + std::to_string(port) + "/api" + std::string(path)};
    if (!token.empty()) args.insert(args.end(), {"-H", "Authorization: Bearer " + std::string(token)});
    for (const std::string& header : headers) args.insert(args.end(), {"-H", header});
    const std::string file = (scratch.path() / ("body-" + std::to_string(++calls))).string();
    // POST and PUT always carry a body, empty when none is given, as browsers send them.
    std::optional<std::string> sent = body;
    if (!sent && (method == "POST" || method == "PUT")) sent = std::string();
    if (sent) {
      std::ofstream(file, std::ios::binary) << *sent;
      args.insert(args.end(), {"--data-binary", "@" + file, "-H", "Content-Type: application/octet-stream"});
    }
    http::testcurl::Result got = http::testcurl::Run(args);
    if (sent) fs::remove(file);
    Answer out;
    size_t split = got.out.find("\r\n\r\n");
    // A 100 Continue comes first for large bodies.
    while (split != std::string::npos && got.out.starts_with("HTTP/1.1 100")) {
      got.out.erase(0, split + 4);
      split = got.out.find("\r\n\r\n");
    }
    if (split == std::string::npos) return out;
    out.headers = got.out.substr(0, split);
    out.body = got.out.substr(split + 4);
    if (out.headers.size() > 12) out.status = std::stoi(out.headers.substr(9, 3));
    return out;
  }

  // Deploys the text into the caller's home workbench (or the query's) and gives the answer.
  Answer Deploy(std::string_view yaml, std::string_view token, std::string_view query = "") {
    return Call("POST", "/scenarios/yaml" + std::string(query), token, std::string(yaml));
  }
  // The scenario path of a created answer's api_path.
  static std::string PathOf(const Answer& created) { return created.json().value("api_path", ""); }
  // The scenario's folder from its api path ("/scenarios/lab/bench/slug").
  fs::path Folder(const std::string& api_path) const {
    return fs::path(root) / api_path.substr(std::string("/scenarios/").size());
  }
  std::string Query(std::string_view lab, std::string_view bench) const {
    return "?lab=" + std::string(lab) + "&workbench=" + std::string(bench);
  }

  log::Logger quiet{[](std::string_view) {}};
  std::unique_ptr<apicore::Core> core;
  std::unique_ptr<Handlers> group;
  http::Mux mux;
  http::Handler served;
  http::Listener listener;
  int port = 0;
  int calls = 0;
  std::string ada_token, zed_token, root_token;
};

}  // namespace ot::scenario::testing
