#include "agentics/telemetry/settings.h"

#include <map>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/testing/status_matchers.h"

namespace ot::tracing {
namespace {

EnvLookup From(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(std::string(name));
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

TEST(SettingsFromEnvTest, DefaultsWhenUnsetOrEmpty) {
  for (const auto& vars : {std::map<std::string, std::string>{},
                           std::map<std::string, std::string>{{"OT_LANGFUSE_ENABLED", ""},
                                                              {"OTEL_EXPORTER_OTLP_TRACES_ENDPOINT", ""},
                                                              {"OT_LANGFUSE_ENVIRONMENT", ""}}}) {
    Result<Settings> s = SettingsFromEnv("", From(vars));
    ASSERT_TRUE(s.ok());
    EXPECT_FALSE(s->Enabled);
    EXPECT_EQ(s->Endpoint, "http://127.0.0.1:4318/v1/traces");
    EXPECT_EQ(s->Environment, "dev");
    EXPECT_EQ(s->Branch, "");
    EXPECT_EQ(s->Commit, "");
    EXPECT_EQ(s->Release, "");
    EXPECT_FALSE(s->MarkedOnly);
  }
}

TEST(SettingsFromEnvTest, ReadsEveryVariable) {
  Result<Settings> s = SettingsFromEnv("1.4.0", From({{"OT_LANGFUSE_ENABLED", "True"},
                                                      {"OTEL_EXPORTER_OTLP_TRACES_ENDPOINT", "http://c:1/v1/traces"},
                                                      {"OT_LANGFUSE_ENVIRONMENT", "prod"},
                                                      {"OT_LANGFUSE_SOURCE_BRANCH", "main"},
                                                      {"OT_LANGFUSE_SOURCE_COMMIT", "abc123"}}));
  ASSERT_TRUE(s.ok());
  EXPECT_TRUE(s->Enabled);
  EXPECT_EQ(s->Endpoint, "http://c:1/v1/traces");
  EXPECT_EQ(s->Environment, "prod");
  EXPECT_EQ(s->Branch, "main");
  EXPECT_EQ(s->Commit, "abc123");
  EXPECT_EQ(s->Release, "1.4.0");
}

TEST(SettingsFromEnvTest, EnabledTakesTheStandardBooleanForms) {
  for (const char* word : {"1", "t", "T", "TRUE", "true", "True"}) {
    EXPECT_TRUE(SettingsFromEnv("", From({{"OT_LANGFUSE_ENABLED", word}}))->Enabled) << word;
  }
  for (const char* word : {"0", "f", "F", "FALSE", "false", "False"}) {
    EXPECT_FALSE(SettingsFromEnv("", From({{"OT_LANGFUSE_ENABLED", word}}))->Enabled) << word;
  }
  for (const char* word : {"yes", "on", "tRUE", " true"}) {
    EXPECT_THAT(SettingsFromEnv("", From({{"OT_LANGFUSE_ENABLED", word}})),
                testing::StatusIs(::testing::StartsWith("OT_LANGFUSE_ENABLED: ")))
        << word;
  }
}

}  // namespace
}  // namespace ot::tracing
