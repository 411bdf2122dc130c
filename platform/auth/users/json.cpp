/*
 * Writes user records and user views as JSON with a fixed member order. Texts go through PutText,
 * which leaves out empty ones, and times through auth::TimeJSON; a view's uid and its three times
 * are written even when empty.
 */
#include <nlohmann/json.hpp>

#include "platform/auth/tokens.h"
#include "platform/auth/users/users.h"

namespace ot::users {
namespace {

void PutText(nlohmann::ordered_json& j, const char* key, const std::string& value) {
  if (!value.empty()) j[key] = value;
}

}  // namespace

std::string MarshalUserRecord(const UserRecord& record) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  PutText(j, "uid", record.UID);
  PutText(j, "email", record.Email);
  PutText(j, "root_domain", record.RootDomain);
  PutText(j, "tier", record.Tier);
  PutText(j, "home_lab", record.HomeLab);
  PutText(j, "home_page", record.HomePage);
  // A record drops a zero time, where a view writes it as year 1.
  if (record.UpdatedAt != auth::Time{}) j["updated_at"] = auth::TimeJSON(record.UpdatedAt);
  return j.dump();
}

std::string MarshalUserView(const UserView& view) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["uid"] = view.UID;
  PutText(j, "email", view.Email);
  // The flags appear only when true, so a reader must take a missing one as false.
  if (view.EmailVerified) j["email_verified"] = true;
  if (view.Disabled) j["disabled"] = true;
  PutText(j, "tier", view.Tier);
  PutText(j, "root_domain", view.RootDomain);
  PutText(j, "home_page", view.HomePage);
  if (!view.ProviderKeysSet.empty()) {
    nlohmann::ordered_json keys = nlohmann::ordered_json::object();
    // The source is a sorted map and the ordered object keeps insertion order, which makes the
    // output stable.
    for (const auto& [kind, set] : view.ProviderKeysSet) keys[kind] = set;  // sorted by kind
    j["provider_keys_set"] = keys;
  }
  PutText(j, "provider_keys_error", view.ProviderKeysError);
  j["created_at"] = auth::TimeJSON(view.CreatedAt);
  j["last_sign_in"] = auth::TimeJSON(view.LastSignIn);
  j["updated_at"] = auth::TimeJSON(view.UpdatedAt);
  return j.dump();
}

}  // namespace ot::users
