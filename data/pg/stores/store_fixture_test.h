// A fresh application database per test with the store set over it, and helpers that insert
// hierarchy rows through the stores.
#pragma once

// Tests name only the parameters a case is about.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "base/log/log.h"
#include "base/testing/status_matchers.h"
#include "data/models/errors.h"
#include "data/pg/pgtest/server.h"
#include "data/pg/stores/set.h"

namespace ot::stores {

inline models::Slug S(std::string_view text) { return *models::ParseSlug(text); }

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log::Logger quiet([](std::string_view) {});
    backend::OpenOptions options;
    options.logger = &quiet;
    auto db = backend::Database::OpenWithDial(ctx, pgtest::Shared().FreshDatabase(), "local", options);
    ASSERT_TRUE(db.ok()) << db.error().message();
    db_ = *db;
    set = NewSet(db_);
  }
  void TearDown() override {
    if (db_) db_->Close();
  }

  void User(std::string_view uid) { ASSERT_TRUE(db_->Exec(ctx, "INSERT INTO users (uid) VALUES ($1)", {uid}).ok()); }
  models::Lab Lab(std::string_view slug, std::string_view root_domain = "", bool is_public = false) {
    auto lab = set.Labs->Create(
        ctx, {.Slug = S(slug), .RootDomain = std::string(root_domain), .AllowPublicAccess = is_public});
    EXPECT_TRUE(lab.ok()) << lab.error().message();
    return lab.value_or(models::Lab{});
  }
  models::Workbench Workbench(const models::Lab& lab, std::string_view slug,
                              const models::WorkbenchKind& kind = models::WorkbenchDev,
                              std::optional<std::string> owner = std::nullopt) {
    auto wb = set.Workbenches->Create(ctx, {.LabID = lab.ID, .Slug = S(slug), .Kind = kind, .OwnerUserID = owner});
    EXPECT_TRUE(wb.ok()) << wb.error().message();
    return wb.value_or(models::Workbench{});
  }
  models::Scenario Scenario(const models::Workbench& wb, std::string_view slug, int64_t deployed_second = 0) {
    auto s =
        set.Scenarios->Create(ctx, {.WorkbenchID = wb.ID,
                                    .Slug = S(slug),
                                    .DeployedAt = models::Time(std::chrono::seconds(1'800'000'000 + deployed_second))});
    EXPECT_TRUE(s.ok()) << s.error().message();
    return s.value_or(models::Scenario{});
  }
  // Sets columns the stores do not write directly (states, flags), by table and id.
  void Force(std::string_view table, std::string_view assignments, const std::string& id) {
    auto done =
        db_->Exec(ctx, "UPDATE " + std::string(table) + " SET " + std::string(assignments) + " WHERE id = $1", {id});
    ASSERT_TRUE(done.ok()) << done.error().message();
  }

  const Context ctx = Context::Background();
  std::shared_ptr<backend::Database> db_;
  Set set;
};

}  // namespace ot::stores
