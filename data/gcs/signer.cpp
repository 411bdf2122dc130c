/*
 * Builds version-4 signed download URLs without holding a private key. SignedDownloadURL checks
 * its input, finds the signing account, writes the request in canonical form, hashes it and has
 * signBlob get the signature from the IAM service. The URL is then put together from the same
 * strings that were signed, since any difference in escaping, order or time would make the
 * signature wrong. The signer's settings and token source are set at construction and only read
 * afterwards.
 */
#include "data/gcs/signer.h"

#include <openssl/sha.h>

#include <cstdlib>
#include <map>

#include <nlohmann/json.hpp>

#include "base/printfmt/printfmt.h"
#include "base/text/base64.h"
#include "data/gcs/http.h"

namespace ot::gcs {

namespace {

constexpr auto kRequestBound = std::chrono::seconds(60);
// 604800 seconds; a lifetime of exactly this length is accepted and 604801 is refused.
constexpr std::chrono::seconds kLongest{7 * 24 * 3600};
// Appears both in the query and as the first line of the text to sign, and the two must agree.
constexpr std::string_view kAlgorithm = "GOOG4-RSA-SHA256";

// Turns an unset variable into "", so callers treat unset and empty alike.
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : "";
}

// Lowercase, as the signing scheme expects: the byte 0xAF gives "af". http::Escape uses uppercase
// digits, so the two tables are not interchangeable.
std::string Hex(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

// Each path segment escaped, the "/" between them kept.
std::string CanonicalURI(const std::string& bucket, const std::string& object) {
  // Bucket "labs" and object "dev/a b.txt" give "/labs/dev/a%20b.txt". Escaping the whole name at
  // once would turn its slashes into %2F.
  std::string out = "/" + http::Escape(bucket) + "/";
  size_t start = 0;
  while (true) {
    size_t slash = object.find('/', start);
    // Empty segments are kept, so "a//b" and a trailing "/" still name the same object.
    out += http::Escape(object.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    if (slash == std::string::npos) break;
    out += '/';
    start = slash + 1;
  }
  return out;
}

}  // namespace

SignerSettings SignerSettings::FromEnvironment() {
  SignerSettings s;
  s.SignerAccount = Env("OT_SIGNER_SA");
  s.ServiceAccount = Env("GOOGLE_SERVICE_ACCOUNT");
  if (std::string host = Env("GCE_METADATA_HOST"); !host.empty()) s.MetadataBase = "http://" + host;
  return s;
}

// tokens_ reads settings_, not the moved-from parameter. This relies on settings_ being declared
// before tokens_ in the class, as members are initialised in that order.
Signer::Signer(SignerSettings settings) : settings_(std::move(settings)), tokens_(MetadataTokens(settings_.MetadataBase)) {}

// The metadata server is asked only when neither setting names an account, and its answer is not
// stored, so each such link costs one more request.
Result<std::string> Signer::account(const Context& ctx) const {
  if (!settings_.SignerAccount.empty()) return settings_.SignerAccount;
  if (!settings_.ServiceAccount.empty()) return settings_.ServiceAccount;
  auto res = http::Do(ctx,
                      {.url = settings_.MetadataBase + "/computeMetadata/v1/instance/service-accounts/default/email",
                       .headers = {"Metadata-Flavor: Google"},
                       .max_body = 4096},
                      kRequestBound);
  Error cause = Error::New("no answer");
  if (!res) {
    cause = res.error();
  } else if (res->status != 200 || res->body.empty()) {
    cause = printfmt::Errorf("the metadata server answered HTTP %d", res->status);
  } else {
    return res->body;
  }
  // Both errors are wrapped: callers can match ErrNoSigner, and the message still shows why the
  // lookup failed.
  return Fail(printfmt::Errorf("gcs: %w (set OT_SIGNER_SA): %w", Error::From(artifacts::ErrNoSigner), cause));
}

// Sends the bytes as Base64 and returns the decoded, raw signature, which the caller must encode
// for the URL. The default credentials authorise the call, while account is the identity that
// signs; the two may differ.
Result<std::string> Signer::signBlob(const Context& ctx, const std::string& account, const std::string& bytes) const {
  auto token = tokens_->Token(ctx);
  if (!token) return Fail(printfmt::Errorf("gcs: iamcredentials service: %w", token.error()));
  std::string url = settings_.IAMBase + "/v1/projects/-/serviceAccounts/" + http::Escape(account) + ":signBlob";
  auto res = http::Do(ctx,
                      {.method = "POST",
                       .url = url,
                       .headers = {"Authorization: Bearer " + *token, "Content-Type: application/json"},
                       .body = nlohmann::json{{"payload", text::Base64Encode(bytes)}}.dump()},
                      kRequestBound);
  if (!res) return Fail(printfmt::Errorf("gcs: SignBlob: %w", res.error()));
  if (res->status != 200) return Fail(printfmt::Errorf("gcs: SignBlob: HTTP %d", res->status));
  nlohmann::json doc = nlohmann::json::parse(res->body, nullptr, false);
  if (!doc.is_object() || !doc.contains("signedBlob") || !doc["signedBlob"].is_string()) {
    return Fail(Error::New("gcs: SignBlob: the answer holds no signed blob"));
  }
  std::optional<std::string> signature = text::Base64Decode(doc["signedBlob"].get<std::string>());
  if (!signature) return Fail(Error::New("gcs: decoding signed blob: not standard Base64"));
  return *signature;
}

Result<std::string> Signer::SignedDownloadURL(const Context& ctx, const std::string& bucket, const std::string& object,
                                              std::chrono::seconds lifetime) {
  if (bucket.empty()) return Fail(Error::From(artifacts::ErrGCSDisabled));
  auto wrap = [&](const Error& cause) {
    return Fail(printfmt::Errorf("gcs: signing url for gs://%s/%s: %w", bucket, object, cause));
  };
  if (lifetime <= std::chrono::seconds(0) || lifetime > kLongest) {
    return wrap(printfmt::Errorf("a link lives more than 0 seconds and at most 7 days, not %d seconds", lifetime.count()));
  }
  OT_ASSIGN_OR_RETURN(std::string signer, account(ctx));

  // A set Now fixes every time-dependent part of the link.
  auto now = settings_.Now == std::chrono::system_clock::time_point{} ? std::chrono::system_clock::now() : settings_.Now;
  // Date, time and scope all come from this one instant, so they cannot disagree around midnight.
  // In UTC, 25689 seconds into the day gives "T070809Z".
  auto secs = std::chrono::floor<std::chrono::seconds>(now);
  auto day = std::chrono::floor<std::chrono::days>(secs);
  std::chrono::year_month_day ymd(day);
  std::chrono::hh_mm_ss hms(secs - day);
  std::string datestamp = printfmt::Sprintf("%04d%02d%02d", static_cast<int>(ymd.year()),
                                            static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
  std::string timestamp = datestamp + printfmt::Sprintf("T%02d%02d%02dZ", hms.hours().count(), hms.minutes().count(),
                                                        hms.seconds().count());
  std::string scope = datestamp + "/auto/storage/goog4_request";

  // The map sorts by name, which is the order the canonical query must have.
  std::map<std::string, std::string> query = {{"X-Goog-Algorithm", std::string(kAlgorithm)},
                                              {"X-Goog-Credential", signer + "/" + scope},
                                              {"X-Goog-Date", timestamp},
                                              {"X-Goog-Expires", std::to_string(lifetime.count())},
                                              {"X-Goog-SignedHeaders", "host"}};
  std::string canonical_query;
  // Values are escaped whole, so the slashes in the credential become %2F.
  for (const auto& [k, v] : query) canonical_query += (canonical_query.empty() ? "" : "&") + http::Escape(k) + "=" + http::Escape(v);
  std::string uri = CanonicalURI(bucket, object);
  // The empty line closes the header block, "host" lists the signed headers, and the last line
  // stands in for a body hash.
  std::string canonical_request =
      "GET\n" + uri + "\n" + canonical_query + "\nhost:" + settings_.StorageHost + "\n\nhost\nUNSIGNED-PAYLOAD";
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(canonical_request.data()), canonical_request.size(), digest);
  // The IAM service receives this text, not the request itself: algorithm, time, scope and the
  // request's SHA-256 as 64 hex digits, one per line.
  std::string to_sign = std::string(kAlgorithm) + "\n" + timestamp + "\n" + scope + "\n" +
                        Hex(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
  auto signature = signBlob(ctx, signer, to_sign);
  if (!signature) return wrap(signature.error());
  // The signature goes last because it cannot be part of the query it signs. Hex digits need no
  // escaping.
  return "https://" + settings_.StorageHost + uri + "?" + canonical_query + "&X-Goog-Signature=" + Hex(*signature);
}

}  // namespace ot::gcs
