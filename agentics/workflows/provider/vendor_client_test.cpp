// The fake vendors must speak the vendors' wire formats: each fixture stream is read both by
// our adapter and by the vendor's own npm client, and both must find the same reply.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "agentics/workflows/provider/anthropic.h"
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

// The vendor's stop reason as our adapter names it.
std::string OurStop(const std::string& vendor) { return vendor == "end_turn" ? "end" : vendor; }

class AnthropicClientTest : public ::testing::TestWithParam<std::string> {};

TEST_P(AnthropicClientTest, VendorClientReadsWhatWeRead) {
  ASSERT_TRUE(fs::exists(OT_NODE)) << "node is not installed; run scripts/setup";
  ASSERT_TRUE(fs::exists(fs::path(OT_DEPS_DIR) / "npm" / "vendor-clients" / "node_modules" / "@anthropic-ai" / "sdk"))
      << "the vendor clients are not installed; run scripts/setup";
  const std::string key = "sk-ant-interop-0123456789";
  testing::FakeVendor fake("x-api-key", key);
  fake.Stream(testing::Frames("anthropic/" + GetParam() + ".sse"));

  auto model = *NewAnthropic(std::make_shared<StreamClient>(), {.Base = fake.Base()})(APIKey(VendorAnthropic, key),
                                                                                      "claude-opus-4-7");
  auto [ours, status] = Collect(model->Stream(Context::Background(), {.Messages = {TextMessage("user", "Hi")}}));
  ASSERT_TRUE(status.ok()) << status.error().message();

  int exit_status = 0;
  const std::string printed = RunNode({OT_DEPS_DIR, "anthropic", fake.Base(), key, "claude-opus-4-7"}, exit_status);
  ASSERT_EQ(exit_status, 0) << printed;
  const nlohmann::json theirs = nlohmann::json::parse(printed);
  EXPECT_EQ(ours.Text, theirs["text"].get<std::string>());
  EXPECT_EQ(ours.Thinking, theirs["thinking"].get<std::string>());
  EXPECT_EQ(ours.Stop, OurStop(theirs["stop"].get<std::string>()));
  ASSERT_EQ(ours.Tools.size(), theirs["tools"].size());
  for (size_t i = 0; i < ours.Tools.size(); ++i) {
    EXPECT_EQ(ours.Tools[i].ID, theirs["tools"][i]["id"].get<std::string>());
    EXPECT_EQ(ours.Tools[i].Name, theirs["tools"][i]["name"].get<std::string>());
    EXPECT_EQ(nlohmann::json::parse(ours.Tools[i].Input), theirs["tools"][i]["input"]);
  }
  const nlohmann::json& usage = theirs["usage"];
  EXPECT_EQ(ours.Usage.Input, usage.value("input_tokens", 0));
  EXPECT_EQ(ours.Usage.Output, usage.value("output_tokens", 0));
  EXPECT_EQ(ours.Usage.CacheRead, usage.value("cache_read_input_tokens", 0));
  EXPECT_EQ(ours.Usage.CacheCreate, usage.value("cache_creation_input_tokens", 0));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, AnthropicClientTest, ::testing::Values("text", "tool", "refusal", "pause"),
                         [](const auto& p) { return p.param; });

}  // namespace
}  // namespace ot::provider
