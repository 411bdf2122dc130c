// The process's default cloud credentials, found as the cloud's own client libraries find them,
// and the access tokens they give.
//
//   OT_ASSIGN_OR_RETURN(std::shared_ptr<cloudauth::TokenSource> creds,
//                       cloudauth::DefaultCredentials(cloudauth::StartupEnvironment(), {cloudauth::kBigQueryScope}));
//   OT_ASSIGN_OR_RETURN(std::string token, creds->Token(ctx));   // cached until shortly before it expires
//
// The rule, first match wins:
//   1. The key file named by GOOGLE_APPLICATION_CREDENTIALS: a service account (a JWT signed
//      RS256 with its private key is exchanged at its token address) or an authorized user (its
//      refresh token is exchanged).
//   2. The user's well-known file, gcloud/application_default_credentials.json in the user's
//      configuration folder ($XDG_CONFIG_HOME, else ~/.config), the usual case on a desktop.
//   3. The metadata server (GCE_METADATA_HOST, else metadata.google.internal), probed with a short
//      connect deadline so that off the cloud the search ends quickly.
// The environment is read once, before main (StartupEnvironment), never per call. Tokens, keys and
// assertions never appear in errors, logs or URLs. Token sources are thread-safe; a refresh holds
// no lock across the network call.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "base/context/context.h"
#include "base/errors/error.h"

namespace ot::cloudauth {

inline constexpr std::string_view kBigQueryScope = "https://www.googleapis.com/auth/bigquery.readonly";
inline constexpr std::string_view kCloudPlatformScope = "https://www.googleapis.com/auth/cloud-platform";

// Where credentials are looked for, as the process's environment said at start-up.
struct Environment {
  std::string CredentialsFile{};  // GOOGLE_APPLICATION_CREDENTIALS
  std::string MetadataHost{};     // GCE_METADATA_HOST
  std::string ConfigHome{};       // $XDG_CONFIG_HOME, else $HOME/.config
};

// The environment read once while the process starts, before any thread.
const Environment& StartupEnvironment();

struct Options {
  // Where an authorized user's refresh token is exchanged.
  std::string UserTokenURL = "https://oauth2.googleapis.com/token";
  // The metadata server's connect deadline.
  std::chrono::milliseconds MetadataConnectTimeout{1500};
};

class TokenSource {
 public:
  virtual ~TokenSource() = default;
  // A valid access token, fetched when none is cached or the cached one expires within a minute.
  virtual Result<std::string> Token(const Context& ctx) = 0;
};

// The credentials of the rule above for the scopes. Fails with "could not find default
// credentials" naming where it looked, or with why a key file could not be used.
Result<std::shared_ptr<TokenSource>> DefaultCredentials(const Context& ctx, const Environment& env,
                                                        std::vector<std::string> scopes, const Options& options = {});

}  // namespace ot::cloudauth
