// The sidecar's settings, read from its environment once, before any other thread starts, and
// the one place where the process environment is written.
//
//   OT_ASSIGN_OR_RETURN(desktop::Settings settings, desktop::ReadSettings());
//   OT_RETURN_IF_ERROR(desktop::SetEnvironment("OT_API_PUBLIC_URL", desktop::PublicURL("127.0.0.1:47615")));
//
// Code that runs later takes its values from the Settings record, never from the environment,
// so no thread reads the environment while another writes it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/errors/error.h"

namespace ot::desktop {

struct Settings {
  std::string DatabaseURL{};      // OT_DESKTOP_DATABASE_URL: the application database
  std::string DataDir{};          // OT_DESKTOP_DATA_DIR: the root of the local lab and its files
  std::string KeychainService{};  // OT_DESKTOP_KEYCHAIN_SERVICE: where secrets are kept
  std::string Examples{};         // OT_DESKTOP_EXAMPLES: the bundled examples; empty: none
  std::string ChatDocs{};         // OT_DESKTOP_CHATDOCS: the chat documentation library
  // What the MCP endpoint's metadata names; the process never changes them, so they are read here.
  std::string MCPPublicURL{};  // OT_PUBLIC_URL: the MCP endpoint's public base URL; empty: from each request
  std::string OAuthIssuer{};   // OT_OAUTH_ISSUER: the authorization server that grants its tokens
  std::string ProjectID{};     // FIREBASE_PROJECT_ID, else GOOGLE_CLOUD_PROJECT: the identity platform's project
};

// The value of an environment variable, or nothing when it is unset.
using Lookup = std::function<std::optional<std::string>(std::string_view name)>;
std::optional<std::string> ProcessLookup(std::string_view name);

// The settings; fails with "OT_DESKTOP_DATABASE_URL and OT_DESKTOP_DATA_DIR must be set" when
// either is empty, else with "keychain: no service" when the keychain service is empty.
Result<Settings> ReadSettings(const Lookup& lookup = ProcessLookup);

// "http://" + address + "/api": the REST API's base URL on the loopback listener.
std::string PublicURL(std::string_view address);

// Sets a variable of the process environment. Refused, with "setting NAME: N threads are
// running; the environment is written only while one runs", unless the calling thread is the
// process's only one: getenv in another thread would race the write.
Status SetEnvironment(std::string_view name, std::string_view value);

// How many threads the process runs now.
Result<int> ThreadCount();

}  // namespace ot::desktop
