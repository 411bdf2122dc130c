/*
 * Obtains bearer tokens in two ways behind one cache. CachedTokens answers from its stored token
 * while that is fresh enough and otherwise calls the subclass's Fetch. Metadata asks the metadata
 * server; ServiceAccount signs a JSON web token with its private key and posts it to the token
 * endpoint. Both pass the answer to ParseToken, which turns the relative lifetime into an absolute
 * expiry. The two factory functions at the end make no request, so network errors first show in
 * Token.
 */
#include "data/gcs/credentials.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <nlohmann/json.hpp>

#include "base/printfmt/printfmt.h"
#include "base/text/base64.h"
#include "data/gcs/http.h"

namespace ot::gcs {

namespace {

using Clock = std::chrono::system_clock;
constexpr auto kRequestBound = std::chrono::seconds(60);
constexpr auto kEarly = std::chrono::seconds(60);
constexpr std::string_view kScope = "https://www.googleapis.com/auth/devstorage.read_write";

// The unpadded URL alphabet a JSON web token's parts are written in.
std::string Base64URL(std::string_view bytes) {
  std::string out = text::Base64Encode(bytes);
  for (char& c : out) c = c == '+' ? '-' : c == '/' ? '_' : c;
  while (!out.empty() && out.back() == '=') out.pop_back();
  return out;
}

// Reads {"access_token", "expires_in"} from a token answer; the body is never quoted back.
Result<std::pair<std::string, Clock::time_point>> ParseToken(const http::Response& res, std::string_view what) {
  if (res.status != 200) return Fail(printfmt::Errorf("%s answered HTTP %d", what, res.status));
  // With exceptions off, malformed JSON gives a discarded value. That is not an object, so it ends
  // in the same error as a missing token.
  nlohmann::json doc = nlohmann::json::parse(res.body, nullptr, false);
  if (!doc.is_object() || !doc.contains("access_token") || !doc["access_token"].is_string()) {
    return Fail(printfmt::Errorf("%s answered without an access token", what));
  }
  // Without "expires_in" the token counts as valid for 300 seconds, which kEarly shortens to 240
  // seconds of reuse.
  int64_t expires = doc.value("expires_in", int64_t{300});
  return std::pair{doc["access_token"].get<std::string>(), Clock::now() + std::chrono::seconds(expires)};
}

class CachedTokens : public TokenSource {
 public:
  Result<std::string> Token(const Context& ctx) final {
    // The lock is held during Fetch too, so callers that arrive meanwhile wait and then share the
    // one new token instead of each asking for their own.
    std::lock_guard lock(mu_);
    // A token given for 3600 seconds is reused for 3540. One that lives 60 seconds or less is
    // fetched again on each call.
    if (!token_.empty() && Clock::now() + kEarly < expiry_) return token_;
    // A failed fetch returns here and leaves the stored values untouched; the next call tries
    // again.
    OT_ASSIGN_OR_RETURN(auto fresh, Fetch(ctx));
    token_ = std::move(fresh.first);
    expiry_ = fresh.second;
    return token_;
  }

 protected:
  virtual Result<std::pair<std::string, Clock::time_point>> Fetch(const Context& ctx) = 0;

 private:
  std::mutex mu_;
  std::string token_;
  Clock::time_point expiry_{};
};

class Metadata final : public CachedTokens {
 public:
  explicit Metadata(std::string base) : base_(std::move(base)) {}

 private:
  Result<std::pair<std::string, Clock::time_point>> Fetch(const Context& ctx) override {
    http::Request req{.url = base_ + "/computeMetadata/v1/instance/service-accounts/default/token",
                      .headers = {"Metadata-Flavor: Google"}};
    auto res = http::Do(ctx, req, kRequestBound);
    if (!res) return Fail(Error::Wrap(res.error(), "asking the metadata server for a token"));
    return ParseToken(*res, "the metadata server");
  }
  std::string base_;
};

class ServiceAccount final : public CachedTokens {
 public:
  // Takes ownership of `key`, which is freed with the object.
  ServiceAccount(std::string email, std::string token_uri, EVP_PKEY* key)
      : email_(std::move(email)), token_uri_(std::move(token_uri)), key_(key, EVP_PKEY_free) {}

 private:
  Result<std::string> Assertion() const {
    int64_t now = std::chrono::duration_cast<std::chrono::seconds>(Clock::now().time_since_epoch()).count();
    // Times are whole seconds since 1970, and the assertion is valid for one hour. The audience is
    // the same address that Fetch posts to.
    nlohmann::json claims = {{"iss", email_}, {"scope", kScope}, {"aud", token_uri_}, {"iat", now}, {"exp", now + 3600}};
    std::string signing = Base64URL(R"({"alg":"RS256","typ":"JWT"})") + "." + Base64URL(claims.dump());
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    size_t len = 0;
    // With a null buffer EVP_DigestSign only reports the largest size the signature can have; the
    // call below writes it.
    if (!md || EVP_DigestSignInit(md.get(), nullptr, EVP_sha256(), nullptr, key_.get()) != 1 ||
        EVP_DigestSign(md.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(signing.data()), signing.size()) != 1) {
      return Fail(Error::New("signing the token request"));
    }
    std::string sig(len, '\0');
    if (EVP_DigestSign(md.get(), reinterpret_cast<unsigned char*>(sig.data()), &len,
                       reinterpret_cast<const unsigned char*>(signing.data()), signing.size()) != 1) {
      return Fail(Error::New("signing the token request"));
    }
    // The second call sets `len` to the bytes really written, so any surplus is dropped before
    // encoding.
    sig.resize(len);
    return signing + "." + Base64URL(sig);
  }

  Result<std::pair<std::string, Clock::time_point>> Fetch(const Context& ctx) override {
    OT_ASSIGN_OR_RETURN(std::string jwt, Assertion());
    // The assertion goes into the form unescaped because its letters, digits, "-", "_" and "."
    // need none; the colons of the grant type do.
    http::Request req{.method = "POST",
                      .url = token_uri_,
                      .headers = {"Content-Type: application/x-www-form-urlencoded"},
                      .body = "grant_type=" + http::Escape("urn:ietf:params:oauth:grant-type:jwt-bearer") +
                              "&assertion=" + jwt};
    auto res = http::Do(ctx, req, kRequestBound);
    if (!res) return Fail(Error::Wrap(res.error(), "exchanging the service-account assertion"));
    return ParseToken(*res, "the token endpoint");
  }

  std::string email_;
  std::string token_uri_;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_;
};

}  // namespace

std::shared_ptr<TokenSource> MetadataTokens(std::string metadata_base) {
  return std::make_shared<Metadata>(std::move(metadata_base));
}

Result<std::shared_ptr<TokenSource>> ServiceAccountTokens(const std::string& key_document) {
  nlohmann::json doc = nlohmann::json::parse(key_document, nullptr, false);
  // Gives "" for a document that is not an object, a missing member or one that is not a string,
  // so the single emptiness check below covers them all.
  auto text = [&](const char* member) -> std::string {
    if (!doc.is_object() || !doc.contains(member) || !doc[member].is_string()) return "";
    return doc[member].get<std::string>();
  };
  std::string email = text("client_email"), pem = text("private_key"), uri = text("token_uri");
  if (email.empty() || pem.empty() || uri.empty()) {
    return Fail(Error::New("reading the key document: client_email, private_key and token_uri are required"));
  }
  // The BIO reads from `pem` without copying it, so `pem` must outlive it.
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  EVP_PKEY* key = bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr;
  if (key == nullptr) return Fail(Error::New("reading the key document: the private key does not load"));
  return std::shared_ptr<TokenSource>(std::make_shared<ServiceAccount>(email, uri, key));
}

}  // namespace ot::gcs
