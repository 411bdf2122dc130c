#include "base/cloudauth/cloudauth.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <atomic>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "base/testing/scratch_dir.h"
#include "base/testing/status_matchers.h"
#include "base/text/base64.h"

namespace ot::cloudauth {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;
using ot::testing::IsOk;
using ot::testing::StatusIs;

// An RSA key pair made for the test: the private half goes into the key file, the fake token
// endpoint checks signatures with the public half.
struct KeyPair {
  std::string PrivatePEM;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> Key{nullptr, EVP_PKEY_free};
  KeyPair() {
    Key.reset(EVP_RSA_gen(2048));
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    PEM_write_bio_PrivateKey(bio.get(), Key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio.get(), &data);
    PrivatePEM.assign(data, n);
  }
};

std::string FromBase64URL(std::string text) {
  for (char& c : text) {
    if (c == '-') c = '+';
    if (c == '_') c = '/';
  }
  while (text.size() % 4 != 0) text += '=';
  return text::Base64Decode(text).value_or("");
}

// The claims of a JWT whose RS256 signature the key verifies; null when it does not verify.
nlohmann::json VerifiedClaims(const std::string& jwt, EVP_PKEY* key) {
  const size_t a = jwt.find('.');
  const size_t b = jwt.find('.', a + 1);
  if (a == std::string::npos || b == std::string::npos) return nullptr;
  const std::string input = jwt.substr(0, b);
  const std::string signature = FromBase64URL(jwt.substr(b + 1));
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (EVP_DigestVerifyInit(md.get(), nullptr, EVP_sha256(), nullptr, key) != 1 ||
      EVP_DigestVerify(md.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                       reinterpret_cast<const unsigned char*>(input.data()), input.size()) != 1) {
    return nullptr;
  }
  const nlohmann::json header = nlohmann::json::parse(FromBase64URL(jwt.substr(0, a)), nullptr, false);
  if (!header.is_object() || header.value("alg", "") != "RS256") return nullptr;
  return nlohmann::json::parse(FromBase64URL(jwt.substr(a + 1, b - a - 1)), nullptr, false);
}

class FakeTokenServer {
 public:
  explicit FakeTokenServer(EVP_PKEY* key) : key_(key) {
    server_.Post("/token", [this](const httplib::Request& req, httplib::Response& res) {
      ++requests;
      if (req.get_param_value("grant_type") == "refresh_token") {
        last_refresh = req.get_param_value("refresh_token") + "/" + req.get_param_value("client_id");
        res.set_content(R"({"access_token":"user-token","expires_in":3600})", "application/json");
        return;
      }
      const nlohmann::json claims = VerifiedClaims(req.get_param_value("assertion"), key_);
      if (req.get_param_value("grant_type") != "urn:ietf:params:oauth:grant-type:jwt-bearer" || !claims.is_object()) {
        res.status = 400;
        res.set_content(R"({"error":"invalid_grant","error_description":"Invalid JWT Signature."})", "application/json");
        return;
      }
      last_claims = claims;
      nlohmann::json answer;
      answer["access_token"] = "sa-token-" + std::to_string(requests.load());
      answer["expires_in"] = expires_in.load();
      res.set_content(answer.dump(), "application/json");
    });
    server_.Get("/computeMetadata/v1/", [](const httplib::Request& req, httplib::Response& res) {
      if (req.get_header_value("Metadata-Flavor") != "Google") res.status = 403;
    });
    server_.Get("/computeMetadata/v1/instance/service-accounts/default/token",
                [this](const httplib::Request& req, httplib::Response& res) {
                  ++requests;
                  if (req.get_header_value("Metadata-Flavor") != "Google") {
                    res.status = 403;
                    return;
                  }
                  last_scopes = req.get_param_value("scopes");
                  res.set_content(R"({"access_token":"vm-token","expires_in":3599,"token_type":"Bearer"})",
                                  "application/json");
                });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ~FakeTokenServer() {
    server_.stop();
    thread_.join();
  }
  std::string Host() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string URL(std::string_view path) const { return "http://" + Host() + std::string(path); }

  std::atomic<int> requests{0};
  std::atomic<int> expires_in{3600};
  nlohmann::json last_claims;
  std::string last_refresh, last_scopes;

 private:
  EVP_PKEY* key_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

class CredentialsTest : public ::testing::Test {
 protected:
  KeyPair keys;
  FakeTokenServer fake{keys.Key.get()};
  ot::testing::ScratchDir dir{"ot-cloudauth"};
  // No metadata server: a loopback port nothing listens on.
  Environment Env() const { return {.MetadataHost = "127.0.0.1:1", .ConfigHome = (dir / "config").string()}; }
  std::string ServiceAccountFile(std::string_view private_key) const {
    return dir
        .Write("sa.json", nlohmann::json{{"type", "service_account"},
                                         {"client_email", "reader@proj.iam.example"},
                                         {"private_key_id", "k1"},
                                         {"private_key", private_key},
                                         {"token_uri", fake.URL("/token")}}
                              .dump())
        .string();
  }
};

TEST_F(CredentialsTest, AServiceAccountSignsItsRequestAndTheTokenIsCached) {
  Environment env = Env();
  env.CredentialsFile = ServiceAccountFile(keys.PrivatePEM);
  auto creds = DefaultCredentials(Context::Background(), env, {std::string(kBigQueryScope)});
  ASSERT_THAT(creds, IsOk());
  auto token = (*creds)->Token(Context::Background());
  ASSERT_THAT(token, IsOk());
  EXPECT_EQ(*token, "sa-token-1");
  EXPECT_EQ(fake.last_claims.value("iss", ""), "reader@proj.iam.example");
  EXPECT_EQ(fake.last_claims.value("aud", ""), fake.URL("/token"));
  EXPECT_EQ(fake.last_claims.value("scope", ""), kBigQueryScope);
  EXPECT_EQ(fake.last_claims.value("exp", 0) - fake.last_claims.value("iat", 0), 3600);
  EXPECT_EQ(*(*creds)->Token(Context::Background()), "sa-token-1");
  EXPECT_EQ(fake.requests, 1);
}

TEST_F(CredentialsTest, ATokenAboutToExpireIsFetchedAgain) {
  fake.expires_in = 30;
  Environment env = Env();
  env.CredentialsFile = ServiceAccountFile(keys.PrivatePEM);
  auto creds = DefaultCredentials(Context::Background(), env, {});
  ASSERT_THAT(creds, IsOk());
  EXPECT_EQ(*(*creds)->Token(Context::Background()), "sa-token-1");
  EXPECT_EQ(*(*creds)->Token(Context::Background()), "sa-token-2");
}

TEST_F(CredentialsTest, ARefusedSignatureIsAnErrorWithoutSecrets) {
  KeyPair other;
  Environment env = Env();
  env.CredentialsFile = ServiceAccountFile(other.PrivatePEM);
  auto creds = DefaultCredentials(Context::Background(), env, {});
  ASSERT_THAT(creds, IsOk());
  auto token = (*creds)->Token(Context::Background());
  EXPECT_THAT(token, StatusIs(AllOf(HasSubstr("service account token: status 400: Invalid JWT Signature."),
                                    Not(HasSubstr("PRIVATE KEY")), Not(HasSubstr("assertion")), Not(HasSubstr("eyJ")))));
}

TEST_F(CredentialsTest, TheUsersWellKnownFileRefreshesItsToken) {
  dir.Write("config/gcloud/application_default_credentials.json",
            R"({"type":"authorized_user","client_id":"cid","client_secret":"cs","refresh_token":"rt"})");
  auto creds = DefaultCredentials(Context::Background(), Env(), {}, {.UserTokenURL = fake.URL("/token")});
  ASSERT_THAT(creds, IsOk());
  EXPECT_EQ(*(*creds)->Token(Context::Background()), "user-token");
  EXPECT_EQ(fake.last_refresh, "rt/cid");
}

TEST_F(CredentialsTest, TheMetadataServerGivesTheTokenWhenNoFileDoes) {
  Environment env = Env();
  env.MetadataHost = fake.Host();
  auto creds = DefaultCredentials(Context::Background(), env, {"s1", "s2"});
  ASSERT_THAT(creds, IsOk());
  EXPECT_EQ(*(*creds)->Token(Context::Background()), "vm-token");
  EXPECT_EQ(fake.last_scopes, "s1,s2");
}

TEST_F(CredentialsTest, UnusableOrMissingCredentialsAreClearErrors) {
  Environment env = Env();
  EXPECT_THAT(DefaultCredentials(Context::Background(), env, {}),
              StatusIs(AllOf(HasSubstr("could not find default credentials"),
                             HasSubstr("application_default_credentials.json"), HasSubstr("127.0.0.1:1"))));
  struct Case {
    std::string file, want;
  };
  const Case cases[] = {
      {"[1,2]", "is not a JSON object"},
      {R"({"type":"external_account"})", "unsupported credentials type \"external_account\""},
      {R"({"type":"service_account","client_email":"x"})", "needs client_email and private_key"},
      {R"({"type":"authorized_user","client_id":"x"})", "needs client_id and refresh_token"},
  };
  for (const Case& c : cases) {
    env.CredentialsFile = dir.Write("bad.json", c.file).string();
    EXPECT_THAT(DefaultCredentials(Context::Background(), env, {}), StatusIs(HasSubstr(c.want))) << c.file;
  }
  env.CredentialsFile = ServiceAccountFile("-----BEGIN PRIVATE KEY-----\nnot a key\n-----END PRIVATE KEY-----\n");
  auto creds = DefaultCredentials(Context::Background(), env, {});
  ASSERT_THAT(creds, IsOk());
  EXPECT_THAT((*creds)->Token(Context::Background()),
              StatusIs(AllOf(HasSubstr("not an RSA key in PEM form"), Not(HasSubstr("not a key")))));
  env.CredentialsFile = (dir / "absent.json").string();
  EXPECT_THAT(DefaultCredentials(Context::Background(), env, {}), StatusIs(HasSubstr("reading credentials file")));
}

}  // namespace
}  // namespace ot::cloudauth
