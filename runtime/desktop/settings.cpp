/*
 * Turns environment variables into one Settings record and guards writes to the environment.
 * ReadSettings sees variables only through the lookup it is given, so a map can take the place of
 * the process environment. SetEnvironment relies on ThreadCount, which counts the entries of
 * /proc/self/task and so needs Linux's /proc.
 */
#include "runtime/desktop/settings.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "base/printfmt/printfmt.h"
#include "platform/auth/resolver.h"
#include "runtime/desktop/system_error.h"

namespace ot::desktop {

std::optional<std::string> ProcessLookup(std::string_view name) {
  // The copy ends in a null byte, which getenv needs and a string_view does not promise.
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

Result<Settings> ReadSettings(const Lookup& lookup) {
  // Unset and set-to-empty both become "", so the checks below treat them alike.
  const auto get = [&](std::string_view name) { return lookup(name).value_or(std::string()); };
  Settings settings{.DatabaseURL = get("OT_DESKTOP_DATABASE_URL"),
                    .DataDir = get("OT_DESKTOP_DATA_DIR"),
                    .KeychainService = get("OT_DESKTOP_KEYCHAIN_SERVICE"),
                    .Examples = get("OT_DESKTOP_EXAMPLES"),
                    .ChatDocs = get("OT_DESKTOP_CHATDOCS"),
                    .MCPPublicURL = get("OT_PUBLIC_URL"),
                    .OAuthIssuer = get("OT_OAUTH_ISSUER"),
                    .ProjectID = auth::ProjectIDFromEnv(get)};
  if (settings.DatabaseURL.empty() || settings.DataDir.empty()) {
    return Fail("OT_DESKTOP_DATABASE_URL and OT_DESKTOP_DATA_DIR must be set");
  }
  if (settings.KeychainService.empty()) return Fail("keychain: no service");
  return settings;
}

std::string PublicURL(std::string_view address) { return "http://" + std::string(address) + "/api"; }

Result<int> ThreadCount() {
  std::error_code ec;
  int count = 0;
  // An error also ends the loop, so `ec` must be checked before the count is used.
  for (std::filesystem::directory_iterator it("/proc/self/task", ec), end; !ec && it != end; it.increment(ec)) ++count;
  if (ec) return Fail(printfmt::Sprintf("counting threads: %s", SystemText(ec.value())));
  return count;
}

Status SetEnvironment(std::string_view name, std::string_view value) {
  OT_ASSIGN_OR_RETURN(int threads, ThreadCount());
  if (threads != 1) {
    return Fail(printfmt::Sprintf("setting %s: %d threads are running; the environment is written only while one runs",
                               name, static_cast<int64_t>(threads)));
  }
  // The final 1 replaces a value that is already set.
  if (::setenv(std::string(name).c_str(), std::string(value).c_str(), 1) != 0) {
    return Fail(printfmt::Sprintf("setting %s: %s", name, SystemText(errno)));
  }
  return {};
}

}  // namespace ot::desktop
