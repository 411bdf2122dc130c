// Reading connection strings: the pool parameters taken out, libpq's keywords kept.
#include "data/pg/backend/conn_config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "base/testing/status_matchers.h"

namespace ot::backend {
namespace {

using ::ot::testing::StatusIs;
using ::testing::HasSubstr;

TEST(ConnConfig, PoolParametersAreStrippedFromBothForms) {
  const std::string forms[] = {
      "postgres://app:s3cret@db.example:6543/app?pool_max_conns=7&sslmode=disable&pool_min_conns=2"
      "&pool_max_conn_lifetime=90s&pool_max_conn_idle_time=1m30s&pool_health_check_period=5s",
      "host=db.example port=6543 user=app password='s3cret' dbname=app pool_max_conns=7 sslmode=disable "
      "pool_min_conns = 2 pool_max_conn_lifetime=90s pool_max_conn_idle_time='1m30s' pool_health_check_period=5s",
  };
  for (const std::string& text : forms) {
    auto config = ParseConnConfig(text);
    ASSERT_TRUE(config.ok()) << text << ": " << config.error().message();
    EXPECT_EQ(config->pool.max_conns, 7);
    EXPECT_EQ(config->pool.min_conns, 2);
    EXPECT_EQ(config->pool.max_conn_lifetime, std::chrono::seconds(90));
    EXPECT_EQ(config->pool.max_conn_idle_time, std::chrono::seconds(90));
    EXPECT_EQ(config->pool.health_check_period, std::chrono::seconds(5));
    EXPECT_EQ(config->Get("host"), "db.example");
    EXPECT_EQ(config->Get("port"), "6543");
    EXPECT_EQ(config->Get("user"), "app");
    EXPECT_EQ(config->Get("password"), "s3cret");
    EXPECT_EQ(config->Get("dbname"), "app");
    EXPECT_EQ(config->Get("sslmode"), "disable");
    for (const auto& [key, value] : config->options) EXPECT_FALSE(key.starts_with("pool_")) << key;
  }
}

TEST(ConnConfig, DefaultsWhenTheStringSetsNone) {
  auto config = ParseConnConfig("postgresql://localhost/app");
  ASSERT_TRUE(config.ok());
  EXPECT_EQ(config->pool.max_conns, std::max(4, static_cast<int>(std::thread::hardware_concurrency())));
  EXPECT_EQ(config->pool.min_conns, 0);
  EXPECT_EQ(config->pool.max_conn_lifetime, std::chrono::hours(1));
  EXPECT_EQ(config->pool.max_conn_idle_time, std::chrono::minutes(30));
  EXPECT_EQ(config->pool.health_check_period, std::chrono::minutes(1));
}

TEST(ConnConfig, BadValuesAreRefused) {
  struct Case {
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {"postgres://h/db?pool_max_conns=0", "invalid pool_max_conns \"0\": want a whole number of at least 1"},
      {"postgres://h/db?pool_max_conns=many", "invalid pool_max_conns \"many\": want a whole number of at least 1"},
      {"host=h pool_min_conns=-1", "invalid pool_min_conns \"-1\": want a whole number of at least 0"},
      {"host=h pool_max_conns=2 pool_min_conns=3", "pool_min_conns 3 exceeds pool_max_conns 2"},
      {"postgres://h/db?pool_max_conn_lifetime=soon", "invalid pool_max_conn_lifetime \"soon\": "},
      {"host=h pool_max_conn_idle_time=5", "invalid pool_max_conn_idle_time \"5\": "},
      {"host=h pool_unknown=1", "invalid connection option \"pool_unknown\""},
      {"postgres://h/db?bogus=1", "invalid URI query parameter: \"bogus\""},
      {"host='unterminated", "unterminated quoted string"},
      {"host", "missing \"=\" after \"host\""},
  };
  for (const Case& c : cases) EXPECT_THAT(ParseConnConfig(c.text), StatusIs(HasSubstr(c.want))) << c.text;
}

TEST(ConnConfig, ErrorsNeverShowThePassword) {
  const std::string texts[] = {
      "postgres://app:hunter%zz2secret@db.example/app",
      "postgres://app@db.example/app?password=hunter%zz2secret",
      "host=db.example password='hunter2secret unterminated",
  };
  for (const std::string& text : texts) {
    auto config = ParseConnConfig(text);
    ASSERT_FALSE(config.ok()) << text;
    EXPECT_THAT(config.error().message(), ::testing::Not(HasSubstr("hunter"))) << config.error().message();
  }
}

}  // namespace
}  // namespace ot::backend
