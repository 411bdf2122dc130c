// The search for the default credentials.
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "base/cloudauth/internal.h"
#include "base/files/read_file.h"
#include "base/httpclient/httpclient.h"
#include "base/printfmt/printfmt.h"

namespace ot::cloudauth {
namespace {

// Key files are small JSON texts.
constexpr uint64_t kMaxKeyFileBytes = uint64_t{1} << 20;
constexpr std::string_view kDefaultMetadataHost = "metadata.google.internal";

Environment ReadEnvironment() {
  auto get = [](const char* name) {
    const char* value = std::getenv(name);
    return std::string(value ? value : "");
  };
  Environment env{.CredentialsFile = get("GOOGLE_APPLICATION_CREDENTIALS"), .MetadataHost = get("GCE_METADATA_HOST")};
  env.ConfigHome = get("XDG_CONFIG_HOME");
  if (env.ConfigHome.empty() && !get("HOME").empty()) env.ConfigHome = get("HOME") + "/.config";
  return env;
}

// Read while the process starts, before main and so before any thread.
[[maybe_unused]] const bool kEnvironmentRead = (StartupEnvironment(), true);

std::string Text(const nlohmann::json& object, const char* key) {
  return object.contains(key) && object[key].is_string() ? object[key].get<std::string>() : std::string();
}

// The credentials a key file holds; the error names the file, never its secrets.
Result<std::shared_ptr<TokenSource>> FromKeyFile(const std::string& path, std::vector<std::string> scopes,
                                                 const Options& options) {
  Result<std::string> bytes = files::ReadRegularFile(path, kMaxKeyFileBytes);
  if (!bytes) return Fail(printfmt::Errorf("reading credentials file %q: %w", path, bytes.error()));
  const nlohmann::json key = nlohmann::json::parse(*bytes, nullptr, false);
  if (!key.is_object()) return Fail(printfmt::Sprintf("credentials file %q is not a JSON object", path));
  const std::string type = Text(key, "type");
  if (type == "service_account") {
    ServiceAccount account{.ClientEmail = Text(key, "client_email"),
                           .PrivateKey = Text(key, "private_key"),
                           .PrivateKeyID = Text(key, "private_key_id"),
                           .TokenURI = Text(key, "token_uri")};
    if (account.TokenURI.empty()) account.TokenURI = options.UserTokenURL;
    if (account.ClientEmail.empty() || account.PrivateKey.empty()) {
      return Fail(printfmt::Sprintf("credentials file %q: a service account needs client_email and private_key", path));
    }
    return NewServiceAccountSource(std::move(account), std::move(scopes));
  }
  if (type == "authorized_user") {
    AuthorizedUser user{.ClientID = Text(key, "client_id"),
                        .ClientSecret = Text(key, "client_secret"),
                        .RefreshToken = Text(key, "refresh_token")};
    if (user.ClientID.empty() || user.RefreshToken.empty()) {
      return Fail(printfmt::Sprintf("credentials file %q: a user needs client_id and refresh_token", path));
    }
    return NewAuthorizedUserSource(std::move(user), options.UserTokenURL);
  }
  return Fail(printfmt::Sprintf("credentials file %q: unsupported credentials type %q", path, type));
}

// Whether a metadata server answers at the host, within the connect deadline.
bool MetadataAnswers(const Context& ctx, const std::string& host, const Options& options) {
  auto res = httpclient::Do(ctx, {.URL = "http://" + host + "/computeMetadata/v1/",
                                  .Headers = {{"Metadata-Flavor", "Google"}},
                                  .Timeout = options.MetadataConnectTimeout * 2,
                                  .ConnectTimeout = options.MetadataConnectTimeout,
                                  .MaxResponseBytes = 64 << 10});
  return res && res->Status == 200;
}

}  // namespace

const Environment& StartupEnvironment() {
  // A function's own static, so that other packages' start-up code may ask for it too.
  static const Environment env = ReadEnvironment();
  return env;
}

Result<std::shared_ptr<TokenSource>> DefaultCredentials(const Context& ctx, const Environment& env,
                                                        std::vector<std::string> scopes, const Options& options) {
  if (!env.CredentialsFile.empty()) return FromKeyFile(env.CredentialsFile, std::move(scopes), options);
  std::string well_known;
  if (!env.ConfigHome.empty()) {
    well_known = env.ConfigHome + "/gcloud/application_default_credentials.json";
    std::error_code ec;
    if (std::filesystem::exists(well_known, ec)) return FromKeyFile(well_known, std::move(scopes), options);
  }
  const std::string host = env.MetadataHost.empty() ? std::string(kDefaultMetadataHost) : env.MetadataHost;
  if (MetadataAnswers(ctx, host, options)) return NewMetadataSource(host, std::move(scopes));
  return Fail(printfmt::Sprintf(
      "could not find default credentials: GOOGLE_APPLICATION_CREDENTIALS is not set, %s does not exist, and no "
      "metadata server answers at %s",
      well_known.empty() ? std::string("the user's configuration folder is unknown") : printfmt::Sprintf("%q", well_known),
      host));
}

}  // namespace ot::cloudauth
