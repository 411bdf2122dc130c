// The fake vendors must speak the vendors' wire formats: each fixture stream is read both by
// our adapter and by the vendor's own npm client, and both must find the same reply.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "agentics/workflows/provider/anthropic.h"
#include "agentics/workflows/provider/gemini.h"
#include "agentics/workflows/provider/openai.h"
#include "agentics/workflows/provider/fake_vendor_test.h"

namespace ot::provider {
namespace {

namespace fs = std::filesystem;

// Runs the node script and returns its standard output; the exit status goes to `status`.
std::string RunNode(const std::vector<std::string>& args, int& status) {
  std::string command = std::string(OT_NODE) + " testdata/vendor_client.cjs";
  for (const std::string& arg : args) command += " '" + arg + "'";
  command += " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  std::string out;
  if (!pipe) {
    status = -1;
    return out;
  }
  char buffer[4096];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  const int code = pclose(pipe);
  status = WIFEXITED(code) ? WEXITSTATUS(code) : -1;
  return out;
}

struct Fixture {
  std::string vendor;   // "anthropic", "openai" or "gemini"
  std::string fixture;  // under testdata/<vendor>/
};

struct Wiring {
  std::string key_header;
  Builder (*builder)(std::shared_ptr<const StreamClient>, AdapterOptions);
  Vendor vendor;
  std::string model;
};

Wiring WiringOf(const std::string& vendor) {
  if (vendor == "anthropic") return {"x-api-key", NewAnthropic, VendorAnthropic, "claude-opus-4-7"};
  if (vendor == "openai") return {"authorization", NewOpenAI, VendorOpenAI, "gpt-6.1-terra"};
  return {"x-goog-api-key", NewGemini, VendorGemini, "gemini-3.5-flash"};
}

int64_t Count(const nlohmann::json& usage, const char* name) { return usage.value(name, int64_t{0}); }

class VendorClientTest : public ::testing::TestWithParam<Fixture> {};

TEST_P(VendorClientTest, VendorClientReadsWhatWeRead) {
  const Fixture& f = GetParam();
  ASSERT_TRUE(fs::exists(OT_NODE)) << "node is not installed; run scripts/setup";
  ASSERT_TRUE(fs::exists(fs::path(OT_DEPS_DIR) / "npm" / "vendor-clients" / ".complete"))
      << "the vendor clients are not installed; run scripts/setup";
  const std::string key = "interop-key-0123456789";
  const Wiring wiring = WiringOf(f.vendor);
  testing::FakeVendor fake(wiring.key_header, key);
  fake.Stream(testing::Frames(f.vendor + "/" + f.fixture + ".sse"));

  auto model = *wiring.builder(std::make_shared<StreamClient>(), {.Base = fake.Base()})(APIKey(wiring.vendor, key), wiring.model);
  auto [ours, status] = Collect(model->Stream(Context::Background(), {.Messages = {TextMessage("user", "Hi")}}));
  ASSERT_TRUE(status.ok()) << status.error().message();

  int exit_status = 0;
  const std::string printed = RunNode({OT_DEPS_DIR, f.vendor, fake.Base(), key, wiring.model}, exit_status);
  ASSERT_EQ(exit_status, 0) << printed;
  const nlohmann::json theirs = nlohmann::json::parse(printed);
  EXPECT_EQ(ours.Text, theirs["text"].get<std::string>());
  ASSERT_EQ(ours.Tools.size(), theirs["tools"].size());
  for (size_t i = 0; i < ours.Tools.size(); ++i) {
    const nlohmann::json& tool = theirs["tools"][i];
    if (tool.contains("id")) {  // Gemini's client keeps the ids the fake did not send
      EXPECT_EQ(ours.Tools[i].ID, tool["id"].get<std::string>());
    }
    EXPECT_EQ(ours.Tools[i].Name, tool["name"].get<std::string>());
    EXPECT_EQ(nlohmann::json::parse(ours.Tools[i].Input), tool["input"]);
  }
  const std::string stop = theirs["stop"].get<std::string>();
  const nlohmann::json& usage = theirs["usage"];
  if (f.vendor == "anthropic") {
    EXPECT_EQ(ours.Thinking, theirs["thinking"].get<std::string>());
    EXPECT_EQ(ours.Stop, stop == "end_turn" ? "end" : stop);
    EXPECT_EQ(ours.Usage.Input, Count(usage, "input_tokens"));
    EXPECT_EQ(ours.Usage.Output, Count(usage, "output_tokens"));
    EXPECT_EQ(ours.Usage.CacheRead, Count(usage, "cache_read_input_tokens"));
    EXPECT_EQ(ours.Usage.CacheCreate, Count(usage, "cache_creation_input_tokens"));
  } else if (f.vendor == "openai") {
    EXPECT_EQ(stop, "completed");
    const int64_t cached = usage["input_tokens_details"].value("cached_tokens", int64_t{0});
    EXPECT_EQ(ours.Usage.Input, Count(usage, "input_tokens") - cached);
    EXPECT_EQ(ours.Usage.CacheRead, cached);
    EXPECT_EQ(ours.Usage.Output, Count(usage, "output_tokens"));
  } else {
    EXPECT_EQ(ours.Thinking, theirs["thinking"].get<std::string>());
    EXPECT_EQ(ours.Stop, stop == "STOP" ? (ours.Tools.empty() ? "end" : "tool_use") : stop);
    EXPECT_EQ(ours.Usage.Input, Count(usage, "promptTokenCount") - Count(usage, "cachedContentTokenCount"));
    EXPECT_EQ(ours.Usage.Output, Count(usage, "candidatesTokenCount") + Count(usage, "thoughtsTokenCount"));
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, VendorClientTest,
                         ::testing::Values(Fixture{"anthropic", "text"}, Fixture{"anthropic", "tool"},
                                           Fixture{"anthropic", "refusal"}, Fixture{"anthropic", "pause"},
                                           Fixture{"openai", "text"}, Fixture{"openai", "tool"},
                                           Fixture{"openai", "refusal"}, Fixture{"gemini", "text"},
                                           Fixture{"gemini", "calls"}),
                         [](const auto& p) { return p.param.vendor + "_" + p.param.fixture; });

}  // namespace
}  // namespace ot::provider
