// Opening the application database through its public face.
#include "data/pg/pg.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/testing/status_matchers.h"
#include "data/pg/pgtest/server.h"

namespace ot::pg {
namespace {

using ::ot::testing::IsOk;
using ::ot::testing::StatusIs;

TEST(Open, TheLocalNamespaceGetsItsSchemaAndStores) {
  // A fresh database means Open has to create the schema here, not find it.
  const std::string url = pgtest::Shared().FreshDatabase();
  auto db = Open(Context::Background(), url, "local");
  ASSERT_THAT(db, IsOk());
  EXPECT_EQ((*db)->Schema(), "ot_local");
  EXPECT_NE((*db)->Stores().db, nullptr);
  auto version = (*db)->Version(Context::Background());
  ASSERT_THAT(version, IsOk());
  // Open has already migrated the schema, so this is the last migration's version; a new migration
  // changes the number.
  EXPECT_EQ(*version, 20261205120000);
  (*db)->Close();
  // The object still answers after Close: the call returns an error that wraps the closed
  // backend's own.
  EXPECT_THAT((*db)->Version(Context::Background()),
              StatusIs("postgres: reading migration version of \"ot_local\": postgres: database is closed"));
  // Opening again finds the schema current.
  EXPECT_THAT(Open(Context::Background(), url, "local"), IsOk());
}

TEST(Open, RefusesBadInputBeforeConnecting) {
  EXPECT_THAT(Open(Context::Background(), "", "local"),
              StatusIs("postgres: empty connection string (set DATABASE_URL)"));
  // Nothing needs to listen on port 1: the namespace error has to come back before a connection
  // attempt, whose error text would differ.
  EXPECT_THAT(Open(Context::Background(), "postgres://127.0.0.1:1/x", "Local"),
              StatusIs("postgres: invalid store namespace \"Local\" (want lowercase [a-z0-9-], 1-31 chars)"));
}

}  // namespace
}  // namespace ot::pg
