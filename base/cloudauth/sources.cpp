// The token sources: each fetches a token over the network and keeps it until a minute before
// it expires.
#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>

#include "base/cloudauth/internal.h"
#include "base/httpclient/httpclient.h"
#include "base/printfmt/printfmt.h"
#include "base/text/shorten.h"
#include "base/text/url_escape.h"

namespace ot::cloudauth {
namespace {

using Clock = std::chrono::system_clock;

// Token answers are small; anything larger is not one.
constexpr size_t kMaxTokenAnswerBytes = size_t{1} << 20;
// The most of a vendor's message an error quotes.
constexpr size_t kMaxVendorMessageBytes = 1024;
constexpr std::chrono::seconds kExpiryMargin{60};

struct Fetched {
  std::string AccessToken;
  Clock::time_point Expiry;
};

// An access token from a token endpoint's JSON answer; the error quotes the endpoint's own
// description, never the answer's token.
Result<Fetched> ReadTokenAnswer(const httpclient::Response& res, std::string_view what) {
  nlohmann::json body = nlohmann::json::parse(res.Body, nullptr, false);
  if (res.Status != 200) {
    std::string message;
    if (body.is_object()) {
      for (const char* key : {"error_description", "error"}) {
        if (body.contains(key) && body[key].is_string()) {
          message = body[key].get<std::string>();
          break;
        }
      }
    }
    return Fail(printfmt::Errorf("%s: status %d: %s", what, static_cast<int64_t>(res.Status),
                                 std::string(text::PrefixWithin(message, kMaxVendorMessageBytes))));
  }
  if (!body.is_object() || !body.contains("access_token") || !body["access_token"].is_string() ||
      body["access_token"].get<std::string>().empty()) {
    return Fail(printfmt::Errorf("%s: the answer holds no access token", what));
  }
  int64_t expires_in = 3600;
  if (body.contains("expires_in") && body["expires_in"].is_number_integer()) expires_in = body["expires_in"].get<int64_t>();
  expires_in = std::clamp<int64_t>(expires_in, 0, int64_t{24} * 3600);
  return Fetched{body["access_token"].get<std::string>(), Clock::now() + std::chrono::seconds(expires_in)};
}

std::string JoinScopes(const std::vector<std::string>& scopes) {
  std::string out;
  for (const std::string& s : scopes) out += (out.empty() ? "" : " ") + s;
  return out;
}

// Keeps the last token; fetches another when it is missing or about to expire. The lock is
// never held while fetching, so a slow endpoint delays only the callers that need a token.
class CachedSource : public TokenSource {
 public:
  Result<std::string> Token(const Context& ctx) final {
    {
      std::lock_guard lock(mu_);
      if (!token_.empty() && Clock::now() + kExpiryMargin < expiry_) return token_;
    }
    OT_ASSIGN_OR_RETURN(Fetched fetched, Fetch(ctx));
    std::lock_guard lock(mu_);
    token_ = fetched.AccessToken;
    expiry_ = fetched.Expiry;
    return fetched.AccessToken;
  }

 protected:
  virtual Result<Fetched> Fetch(const Context& ctx) = 0;

 private:
  std::mutex mu_;
  std::string token_;
  Clock::time_point expiry_{};
};

class ServiceAccountSource : public CachedSource {
 public:
  ServiceAccountSource(ServiceAccount account, std::vector<std::string> scopes)
      : account_(std::move(account)), scopes_(std::move(scopes)) {}

 private:
  Result<Fetched> Fetch(const Context& ctx) override {
    const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(Clock::now().time_since_epoch()).count();
    nlohmann::json header{{"alg", "RS256"}, {"typ", "JWT"}};
    if (!account_.PrivateKeyID.empty()) header["kid"] = account_.PrivateKeyID;
    const nlohmann::json claims{{"iss", account_.ClientEmail}, {"scope", JoinScopes(scopes_)},
                                {"aud", account_.TokenURI},    {"iat", now},
                                {"exp", now + 3600}};
    OT_ASSIGN_OR_RETURN(std::string assertion, SignJWT(header.dump(), claims.dump(), account_.PrivateKey));
    const std::string body =
        "grant_type=" + text::QueryEscape("urn:ietf:params:oauth:grant-type:jwt-bearer") + "&assertion=" + assertion;
    auto res = httpclient::Do(ctx, {.Method = "POST",
                                    .URL = account_.TokenURI,
                                    .Headers = {{"Content-Type", "application/x-www-form-urlencoded"}},
                                    .Body = body,
                                    .MaxResponseBytes = kMaxTokenAnswerBytes});
    if (!res) return Fail(printfmt::Errorf("service account token: %w", res.error()));
    return ReadTokenAnswer(*res, "service account token");
  }

  ServiceAccount account_;
  std::vector<std::string> scopes_;
};

class AuthorizedUserSource : public CachedSource {
 public:
  AuthorizedUserSource(AuthorizedUser user, std::string url) : user_(std::move(user)), url_(std::move(url)) {}

 private:
  Result<Fetched> Fetch(const Context& ctx) override {
    const std::string body = "grant_type=refresh_token&client_id=" + text::QueryEscape(user_.ClientID) +
                             "&client_secret=" + text::QueryEscape(user_.ClientSecret) +
                             "&refresh_token=" + text::QueryEscape(user_.RefreshToken);
    auto res = httpclient::Do(ctx, {.Method = "POST",
                                    .URL = url_,
                                    .Headers = {{"Content-Type", "application/x-www-form-urlencoded"}},
                                    .Body = body,
                                    .MaxResponseBytes = kMaxTokenAnswerBytes});
    if (!res) return Fail(printfmt::Errorf("user credentials token: %w", res.error()));
    return ReadTokenAnswer(*res, "user credentials token");
  }

  AuthorizedUser user_;
  std::string url_;
};

class MetadataSource : public CachedSource {
 public:
  MetadataSource(std::string host, std::vector<std::string> scopes) : host_(std::move(host)), scopes_(std::move(scopes)) {}

 private:
  Result<Fetched> Fetch(const Context& ctx) override {
    std::string url = "http://" + host_ + "/computeMetadata/v1/instance/service-accounts/default/token";
    if (!scopes_.empty()) {
      std::string joined;
      for (const std::string& s : scopes_) joined += (joined.empty() ? "" : ",") + s;
      url += "?scopes=" + text::QueryEscape(joined);
    }
    auto res = httpclient::Do(
        ctx, {.URL = url, .Headers = {{"Metadata-Flavor", "Google"}}, .MaxResponseBytes = kMaxTokenAnswerBytes});
    if (!res) return Fail(printfmt::Errorf("metadata server token: %w", res.error()));
    return ReadTokenAnswer(*res, "metadata server token");
  }

  std::string host_;
  std::vector<std::string> scopes_;
};

}  // namespace

std::shared_ptr<TokenSource> NewServiceAccountSource(ServiceAccount account, std::vector<std::string> scopes) {
  return std::make_shared<ServiceAccountSource>(std::move(account), std::move(scopes));
}
std::shared_ptr<TokenSource> NewAuthorizedUserSource(AuthorizedUser user, std::string token_url) {
  return std::make_shared<AuthorizedUserSource>(std::move(user), std::move(token_url));
}
std::shared_ptr<TokenSource> NewMetadataSource(std::string host, std::vector<std::string> scopes) {
  return std::make_shared<MetadataSource>(std::move(host), std::move(scopes));
}

}  // namespace ot::cloudauth
