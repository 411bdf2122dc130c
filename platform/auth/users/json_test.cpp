// The JSON of user records and views.
#include <gtest/gtest.h>

#include "platform/auth/users/users.h"

namespace ot::users {
namespace {

// Compares complete texts, so a member that appears without a value, or in another place, fails
// the test.
TEST(UsersJSON, EmptyMembersAreLeftOut) {
  EXPECT_EQ(MarshalUserRecord({}), "{}");
  UserRecord record{
      "u-1", "a@b.org", "b.org", "pro", "home", "/labs/home", auth::Time{} + std::chrono::seconds(1767000000)};
  EXPECT_EQ(MarshalUserRecord(record),
            "{\"uid\":\"u-1\",\"email\":\"a@b.org\",\"root_domain\":\"b.org\",\"tier\":\"pro\","
            "\"home_lab\":\"home\",\"home_page\":\"/labs/home\",\"updated_at\":\"2025-12-29T09:20:00Z\"}");

  UserView view;
  // With only the uid filled in, the output shows which members a view writes regardless: the uid
  // and the three times.
  view.UID = "u-2";
  EXPECT_EQ(MarshalUserView(view),
            "{\"uid\":\"u-2\",\"created_at\":\"0001-01-01T00:00:00Z\",\"last_sign_in\":\"0001-01-01T00:00:00Z\","
            "\"updated_at\":\"0001-01-01T00:00:00Z\"}");
  view.EmailVerified = true;
  // Given with openai first, the kinds must come out with anthropic first.
  view.ProviderKeysSet = {{"openai", true}, {"anthropic", true}};
  // An empty error text must add no member.
  view.ProviderKeysError = "";
  EXPECT_EQ(MarshalUserView(view),
            "{\"uid\":\"u-2\",\"email_verified\":true,\"provider_keys_set\":{\"anthropic\":true,\"openai\":true},"
            "\"created_at\":\"0001-01-01T00:00:00Z\",\"last_sign_in\":\"0001-01-01T00:00:00Z\","
            "\"updated_at\":\"0001-01-01T00:00:00Z\"}");
}

}  // namespace
}  // namespace ot::users
