// Namespaces, schema names and the migration lock id.
#include "data/pg/backend/namespace.h"

#include <gtest/gtest.h>

#include <string>

#include "base/testing/status_matchers.h"

namespace ot::backend {
namespace {

using ::ot::testing::StatusIs;

// Names are mapped by turning each dash into an underscore behind the ot_ prefix, so "team-a"
// becomes "ot_team_a". Refused names must give the exact error text, with the name quoted and
// escaped.
TEST(Namespace, SchemaNames) {
  struct Case {
    std::string ns;
    std::string want;  // the schema, or the error text
  };
  const std::string reason = "(want lowercase [a-z0-9-], 1-31 chars)";
  // The two runs of x sit on either side of the length limit: 31 characters pass, 32 fail.
  const Case cases[] = {
      {"local", "ot_local"},
      {"team-a", "ot_team_a"},
      {"a", "ot_a"},
      {"9-lives-", "ot_9_lives_"},
      {std::string(31, 'x'), "ot_" + std::string(31, 'x')},
      {"Team", "postgres: invalid store namespace \"Team\" " + reason},
      {"-a", "postgres: invalid store namespace \"-a\" " + reason},
      {"a_b", "postgres: invalid store namespace \"a_b\" " + reason},
      {std::string(32, 'x'), "postgres: invalid store namespace \"" + std::string(32, 'x') + "\" " + reason},
      {"", "postgres: invalid store namespace \"\" " + reason},
      {"a\"b", "postgres: invalid store namespace \"a\\\"b\" " + reason},
  };
  for (const Case& c : cases) {
    auto got = SchemaName(c.ns);
    // Error texts start with "postgres:", so the prefix alone tells a schema from an expected
    // failure.
    if (c.want.starts_with("ot_")) {
      ASSERT_TRUE(got.ok()) << c.ns << ": " << got.error().message();
      EXPECT_EQ(*got, c.want);
      // The way back is unambiguous because names holding an underscore are refused: "ot_team_a"
      // can only come from "team-a".
      EXPECT_EQ(NamespaceOfSchema(*got), c.ns);
    } else {
      EXPECT_THAT(got, StatusIs(c.want)) << c.ns;
    }
  }
  EXPECT_EQ(NamespaceOfSchema("public"), "");
}

TEST(Namespace, LockIdIsCrc64XzReadAsSigned) {
  EXPECT_EQ(Crc64XZ("123456789"), 0x995DC9BBDF1939FAULL);
  EXPECT_EQ(Crc64XZ(""), 0u);
  // The check value has its top bit set, so the id is negative.
  EXPECT_LT(static_cast<int64_t>(Crc64XZ("123456789")), 0);
  EXPECT_EQ(MigrationLockID("123456789"), static_cast<int64_t>(0x995DC9BBDF1939FAULL));
  // Schemas that differ in one letter must not share a lock id.
  EXPECT_NE(MigrationLockID("ot_team_a"), MigrationLockID("ot_team_b"));
}

}  // namespace
}  // namespace ot::backend
