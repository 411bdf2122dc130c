/*
 * Tests the bucket client, the mirror manager running on top of it and the download URL signer,
 * all against servers on loopback. FakeIdentity issues tokens and signs blobs with a key made for
 * the test, while FakeObjectStore holds the objects and can insist on a certain token. "tok-meta"
 * stands for the default credentials and "tok-sa" for a key document, so the token a store accepts
 * shows which path a remote took. The counters in FakeIdentity show how often a token or signature
 * was asked for, which is how caching and early refusals are checked.
 */
#include "data/gcs/gcs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "base/testing/scratch_dir.h"
#include "manage/labsync/fake_object_store_test_util.h"

namespace ot::gcs {
namespace {

namespace fs = std::filesystem;
using labsync::testing::FakeObjectStore;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Binary mode keeps the bytes as they are. A file that does not open reads as "", so a check
// against non-empty content also fails when the file is missing.
std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// EVP_DecodeBlock writes three bytes for every four characters and counts the padding as zero
// bytes, so these are taken off again: "TQ==" decodes to 3 bytes, less 2 for the padding, which
// leaves "M". Expects well-formed, padded input.
std::string Base64Decode(std::string text) {
  std::string out(text.size(), '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()), reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<int>(text.size()));
  size_t pad = text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0;
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

// Goes back to the standard alphabet and restores the padding that web tokens leave out, since
// EVP_DecodeBlock works on groups of four: "TQ" becomes "TQ==" before it is decoded.
std::string Base64URLDecode(std::string text) {
  for (char& c : text) c = c == '-' ? '+' : c == '_' ? '/' : c;
  while (text.size() % 4 != 0) text += '=';
  std::string out(text.size(), '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()), reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<int>(text.size()));
  size_t pad = text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0;
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

// The token endpoint and the metadata server: the token endpoint checks the RS256 assertion
// with the key's public half; the metadata server wants its flavour header.
class FakeIdentity {
 public:
  // The key comes first because the routes verify and sign with it, and the routes are registered
  // before the server thread starts. The constructor returns only when the server is running, so
  // tests need no waiting of their own.
  FakeIdentity() {
    key_ = EVP_RSA_gen(2048);
    server_.Post("/token", [this](const httplib::Request& req, httplib::Response& res) {
      std::string jwt = req.get_param_value("assertion");
      if (req.get_param_value("grant_type") != "urn:ietf:params:oauth:grant-type:jwt-bearer" || !Verify(jwt)) {
        res.status = 400;
        res.set_content(R"({"error":"invalid_grant"})", "application/json");
        return;
      }
      // Counted only once the assertion has been verified, so a count of 1 means one accepted
      // exchange.
      ++exchanges;
      res.set_content(R"({"access_token":"tok-sa","expires_in":3600,"token_type":"Bearer"})", "application/json");
    });
    server_.Get("/computeMetadata/v1/instance/service-accounts/default/token",
                [this](const httplib::Request& req, httplib::Response& res) {
                  if (req.get_header_value("Metadata-Flavor") != "Google") {
                    res.status = 403;
                    return;
                  }
                  ++metadata_asks;
                  res.set_content(R"({"access_token":"tok-meta","expires_in":3600})", "application/json");
                });
    server_.Get("/computeMetadata/v1/instance/service-accounts/default/email",
                [this](const httplib::Request& req, httplib::Response& res) {
                  // Asking for the account's e-mail raises the same counter as asking for its
                  // token. A test can thus tell from the sum that the e-mail was not requested.
                  ++metadata_asks;
                  if (req.get_header_value("Metadata-Flavor") != "Google") {
                    res.status = 403;
                    return;
                  }
                  res.set_content("sync@acme.iam.example", "text/plain");
                });
    server_.Post(R"(/v1/projects/-/serviceAccounts/([^/]+):signBlob)", [this](const httplib::Request& req,
                                                                              httplib::Response& res) {
      // Counted before the token check, so that a refused request shows up as well.
      ++signs;
      if (req.get_header_value("Authorization") != "Bearer tok-meta") {
        res.status = 401;
        return;
      }
      // The account is the part of the path that the route's group captured. It is kept so that a
      // test can see in whose name the signature was requested.
      signed_as = req.matches[1].str();
      // Payload and signature travel in the standard base64 alphabet with padding, unlike the
      // parts of a web token.
      std::string payload = Base64Decode(nlohmann::json::parse(req.body).at("payload").get<std::string>());
      std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
      size_t len = 0;
      EVP_DigestSignInit(md.get(), nullptr, EVP_sha256(), nullptr, key_);
      // The first call only asks for the size, 256 bytes for a 2048-bit RSA key; the second one
      // signs.
      EVP_DigestSign(md.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(payload.data()), payload.size());
      std::string sig(len, '\0');
      EVP_DigestSign(md.get(), reinterpret_cast<unsigned char*>(sig.data()), &len,
                     reinterpret_cast<const unsigned char*>(payload.data()), payload.size());
      // Room for four characters per started group of three bytes: 256 bytes make 86 groups and
      // 344 characters. EVP_EncodeBlock also writes a closing NUL, which lands on the string's own
      // terminator and is not part of the returned length.
      std::string b64(4 * ((len + 2) / 3), '\0');
      b64.resize(static_cast<size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()),
                                                     reinterpret_cast<const unsigned char*>(sig.data()),
                                                     static_cast<int>(len))));
      res.set_content(nlohmann::json{{"keyId", "k1"}, {"signedBlob", b64}}.dump(), "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ~FakeIdentity() {
    server_.stop();
    // The handlers use `key_`, so it is freed only after the server thread has ended.
    thread_.join();
    EVP_PKEY_free(key_);
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Builds a key document like the ones labs store, with the private key as unencrypted PEM. Its
  // token_uri leads back to this server, so a remote opened with it exchanges its assertion at the
  // /token route above.
  std::string KeyDocument() const {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    PEM_write_bio_PrivateKey(bio.get(), key_, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    // `data` points into the BIO's own memory; the string made from it below is a copy and
    // outlives the BIO.
    long len = BIO_get_mem_data(bio.get(), &data);
    return nlohmann::json{{"type", "service_account"},
                          {"client_email", "sync@acme.iam.example"},
                          {"private_key", std::string(data, static_cast<size_t>(len))},
                          {"token_uri", base() + "/token"}}
        .dump();
  }
  std::string PrivateKeyPEM() const { return nlohmann::json::parse(KeyDocument()).at("private_key"); }
  // Atomic because the server's threads write the counters while the test's thread reads them.
  std::atomic<int> exchanges{0};
  std::atomic<int> metadata_asks{0};
  std::atomic<int> signs{0};
  std::string signed_as;

 private:
  // Checks a token of the form header.claims.signature. The signature covers everything before the
  // last dot exactly as it was sent, so that text is verified without decoding it. Of the claims
  // only the issuer is compared.
  bool Verify(const std::string& jwt) {
    size_t a = jwt.find('.'), b = jwt.rfind('.');
    // No dot at all, or the same dot found from both ends, means there are fewer than three parts.
    if (a == std::string::npos || a == b) return false;
    std::string signed_part = jwt.substr(0, b);
    std::string sig = Base64URLDecode(jwt.substr(b + 1));
    nlohmann::json claims = nlohmann::json::parse(Base64URLDecode(jwt.substr(a + 1, b - a - 1)), nullptr, false);
    if (!claims.is_object() || claims.value("iss", "") != "sync@acme.iam.example") return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    return EVP_DigestVerifyInit(md.get(), nullptr, EVP_sha256(), nullptr, key_) == 1 &&
           EVP_DigestVerify(md.get(), reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                            reinterpret_cast<const unsigned char*>(signed_part.data()), signed_part.size()) == 1;
  }
  EVP_PKEY* key_ = nullptr;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

class GcsTest : public ::testing::Test {
 protected:
  GcsTest() : store_("labs", 2) {
    settings_.StorageBase = "http://127.0.0.1:" + std::to_string(store_.port());
    settings_.MetadataBase = identity_.base();
  }
  // Without a key the remote uses the default credentials and hence the metadata server's token;
  // with a key document it goes through the token endpoint. A failed opening is reported here and
  // gives null.
  std::shared_ptr<LabRemote> Open(const std::string& prefix, const std::string& key = "") {
    auto remote = NewLabRemote(ctx_, settings_, "labs", prefix, key);
    EXPECT_TRUE(remote.ok()) << remote.error().message();
    return remote.value_or(nullptr);
  }

  Context ctx_ = Context::Background();
  FakeIdentity identity_;
  FakeObjectStore store_;
  Settings settings_;
  ot::testing::ScratchDir dir_{"gcs"};
};

TEST_F(GcsTest, PrefixesAreNormalised) {
  struct Case {
    const char* given;
    const char* normal;
  };
  // Slashes alone leave nothing, and an empty prefix must not turn into "/", which would match no
  // ordinary object name.
  for (const Case& c : {Case{"/a/b/", "a/b/"}, Case{"a/b", "a/b/"}, Case{"", ""}, Case{"/", ""}, Case{"//", ""}}) {
    EXPECT_EQ(NormalisePrefix(c.given), c.normal) << c.given;
  }
}

TEST_F(GcsTest, ListingSkipsThePrefixObjectAndFolderPlaceholdersAcrossPages) {
  store_.RequireToken("tok-meta");
  // "a/b/" is the prefix object and "a/b/dir/" a folder placeholder. "a/bc/other.csv" begins with
  // "a/b" but not with "a/b/", so it would slip in if the prefix lost its closing slash.
  for (const char* name : {"a/b/", "a/b/x.csv", "a/b/dir/", "a/b/dir/y.csv", "a/b/z.csv", "a/bc/other.csv", "q.csv"}) {
    store_.Put(name, "1");
  }
  auto listed = Open("/a/b/")->List(ctx_);
  ASSERT_TRUE(listed.ok()) << listed.error().message();
  std::vector<std::string> names;
  for (const auto& [rel, gen] : *listed) names.push_back(rel);
  // The order is that of the map's keys, not the order in which the objects were put.
  EXPECT_THAT(names, ::testing::ElementsAre("dir/y.csv", "x.csv", "z.csv"));
  EXPECT_EQ(identity_.metadata_asks, 1);  // the token is kept

  // A failing page makes the whole listing fail. The message shows the prefix in its normal form,
  // "a/b/" for the given "a/b".
  store_.FailListingFromPage(1);
  auto failed = Open("a/b")->List(ctx_);
  ASSERT_FALSE(failed.ok());
  EXPECT_THAT(failed.error().message(), StartsWith("gcs: listing gs://labs/a/b/: "));
}

TEST_F(GcsTest, TransfersRoundTripAndMissingObjectsAreRecognised) {
  store_.RequireToken("tok-sa");
  auto remote = Open("dev-acme", identity_.KeyDocument());
  dir_.Write("src/a b.csv", "payload");
  // The name holds a space, "?" and "#". Left unescaped in a request URL, the "?" would start the
  // query and the "#" would cut off the rest, so the object would end up under another name.
  auto gen = remote->Upload(ctx_, "wb/a b/c?d#e", (dir_ / "src/a b.csv").string());
  ASSERT_TRUE(gen.ok()) << gen.error().message();
  auto listed = remote->List(ctx_);
  ASSERT_TRUE(listed.ok());
  EXPECT_EQ(listed->at("wb/a b/c?d#e"), *gen);
  EXPECT_EQ(store_.Objects().at("dev-acme/wb/a b/c?d#e").bytes, "payload");

  // The test never creates lab/wb, so the download has to make the folders itself.
  fs::path dest = dir_ / "lab/wb/copy.csv";
  ASSERT_TRUE(remote->Download(ctx_, "wb/a b/c?d#e", dest.string()).ok());
  EXPECT_EQ(Read(dest), "payload");

  fs::path missing = dir_ / "lab/missing.csv";
  Status gone = remote->Download(ctx_, "nope.csv", missing.string());
  ASSERT_FALSE(gone.ok());
  EXPECT_THAT(gone.error().message(), StartsWith("gcs: open gs://labs/dev-acme/nope.csv: "));
  EXPECT_TRUE(Is(gone.error(), ErrObjectNotFound));
  EXPECT_FALSE(fs::exists(missing));
  // A partial file is written beside its target, and the failed download's target lies directly in
  // this folder.
  for (const auto& e : fs::directory_iterator(dir_ / "lab")) {
    EXPECT_THAT(e.path().filename().string(), Not(HasSubstr("ot-partial"))) << "partial file left behind";
  }

  EXPECT_TRUE(remote->Delete(ctx_, "wb/a b/c?d#e").ok());
  EXPECT_TRUE(remote->Delete(ctx_, "wb/a b/c?d#e").ok());  // already gone: still success
  // The upload, the listing, both downloads and both deletions shared one token.
  EXPECT_EQ(identity_.exchanges, 1);
}

TEST_F(GcsTest, WrongCredentialsFailWithoutLeakingTokens) {
  // Neither kind of credentials yields this token, so the store refuses the request.
  store_.RequireToken("tok-other");
  auto listed = Open("x")->List(ctx_);
  ASSERT_FALSE(listed.ok());
  EXPECT_THAT(listed.error().message(), HasSubstr("HTTP 401"));
  EXPECT_THAT(listed.error().message(), Not(HasSubstr("tok-meta")));

  // Without private_key and token_uri the document is refused on opening, before any request is
  // made.
  auto bad = NewLabRemote(ctx_, settings_, "labs", "x", R"({"client_email":"a@b"})");
  ASSERT_FALSE(bad.ok());
  EXPECT_THAT(bad.error().message(), StartsWith("gcs: new client with SA credentials: "));
}

TEST(ServiceAccountJSONTest, SetAndClientEmail) {
  EXPECT_FALSE(ServiceAccountJSON{}.Set());
  // Set looks only at whether there is text, so "{}" counts as set although it names no account.
  EXPECT_TRUE(ServiceAccountJSON{"{}"}.Set());
  EXPECT_EQ(ServiceAccountJSON{R"({"client_email":"sync@acme.iam"})"}.ClientEmail(), "sync@acme.iam");
  for (const char* text : {"not json", "[]", R"({"other":1})", R"({"client_email":7})"}) {
    EXPECT_EQ(ServiceAccountJSON{text}.ClientEmail(), "") << text;
  }
}

TEST(GenerationTest, OnlyDecimalText) {
  // Too large for a double, whose steps are 256 apart at this size: a detour through one would
  // give ...123392 instead of ...123456.
  EXPECT_EQ(*ParseGeneration("1700000000000123456"), 1700000000000123456);
  // strtoll would accept " 1" and "-1" and would stop quietly inside "12a" and "1.5", so the whole
  // text has to be checked as digits.
  for (const char* text : {"", "1e3", "12a", "-1", "1.5", " 1"}) EXPECT_FALSE(ParseGeneration(text).ok()) << text;
}

}  // namespace
}  // namespace ot::gcs

#include "manage/labsync/mirror.h"

namespace ot::gcs {
namespace {

// The mirror manager once more, with the storage adapter as its bucket side.
class AdapterRemote final : public labsync::Remote {
 public:
  explicit AdapterRemote(std::shared_ptr<LabRemote> r) : r_(std::move(r)) {}
  Result<std::map<std::string, int64_t>> List(const Context& ctx) override { return r_->List(ctx); }
  Status Download(const Context& ctx, const std::string& rel, const std::string& local) override {
    return r_->Download(ctx, rel, local);
  }
  Result<int64_t> Upload(const Context& ctx, const std::string& rel, const std::string& local) override {
    return r_->Upload(ctx, rel, local);
  }
  Status Delete(const Context& ctx, const std::string& rel) override { return r_->Delete(ctx, rel); }

 private:
  std::shared_ptr<LabRemote> r_;
};

TEST_F(GcsTest, MirrorRunsOverTheAdapter) {
  store_.RequireToken("tok-sa");
  std::vector<std::string> keys;
  labsync::MirrorManager manager(
      nullptr,
      [&](const Context& ctx, const std::string& bucket, const std::string& prefix,
          const std::string& key) -> Result<std::shared_ptr<labsync::Remote>> {
        // Each opening is noted, so the single key at the end shows that one remote served all the
        // passes.
        keys.push_back(key);
        OT_ASSIGN_OR_RETURN(auto remote, NewLabRemote(ctx, settings_, bucket, prefix, key));
        return std::shared_ptr<labsync::Remote>(std::make_shared<AdapterRemote>(remote));
      },
      nullptr, std::chrono::hours(1));
  // One file exists only locally and the other only in the bucket, so the first pass has to copy
  // in both directions.
  dir_.Write("acme/wb/sc/config.yaml", "local");
  store_.Put("dev-acme/wb/sc/seed.csv", "remote");
  ASSERT_TRUE(manager.ChangeScope(ctx_, "lab-1", labsync::IncludePath{"/wb/**"}).ok());
  labsync::MirrorRequest req{.LabID = "lab-1", .Bucket = "labs", .Dir = (dir_ / "acme").string(), .Prefix = "dev-acme",
                             .GCSKey = identity_.KeyDocument()};
  // The checks follow without any waiting: they rely on the first pass being complete when
  // EnsureMirror returns.
  ASSERT_EQ(manager.EnsureMirror(req), labsync::MirrorStatus::kStarted);
  EXPECT_EQ(store_.Objects().at("dev-acme/wb/sc/config.yaml").bytes, "local");
  EXPECT_EQ(Read(dir_ / "acme/wb/sc/seed.csv"), "remote");
  EXPECT_EQ(manager.MirrorHealth("lab-1").LastError, "");

  fs::remove(dir_ / "acme/wb/sc/config.yaml");
  // Setting the same scope again brings about another pass. The file was in step on both sides
  // before it was removed here, so the pass must delete it in the bucket rather than download it
  // again.
  ASSERT_TRUE(manager.ChangeScope(ctx_, "lab-1", labsync::IncludePath{"/wb/**"}).ok());
  EXPECT_FALSE(store_.Objects().contains("dev-acme/wb/sc/config.yaml"));
  manager.DrainAll();
  EXPECT_EQ(keys.size(), 1u);
}

}  // namespace
}  // namespace ot::gcs

#include <cstdio>

#include "data/gcs/signer.h"

namespace ot::gcs {
namespace {

// Builds on GcsTest for its identity server, context and scratch folder; the signer itself never
// touches the object store.
class SignerTest : public GcsTest {
 protected:
  SignerSettings Settings() const {
    SignerSettings s;
    s.MetadataBase = identity_.base();
    s.IAMBase = identity_.base();
    // 01:02:03 UTC, so that hour, minute and second each need a leading zero in the signed
    // timestamp. The fixed clock also makes the URL repeatable.
    s.Now = std::chrono::sys_days{std::chrono::year(2026) / 12 / 31} + std::chrono::hours(1) + std::chrono::minutes(2) +
            std::chrono::seconds(3);
    return s;
  }
};

// Returns what the command printed, untrimmed. The exit status is not looked at: a command that
// fails or cannot be started shows up as text that does not match.
std::string RunCommand(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  ::pclose(p);
  return out;
}

TEST_F(SignerTest, RefusalsComeBeforeAnyRequest) {
  Signer signer(Settings());
  auto disabled = signer.SignedDownloadURL(ctx_, "", "x", std::chrono::hours(1));
  ASSERT_FALSE(disabled.ok());
  EXPECT_TRUE(Is(disabled.error(), artifacts::ErrGCSDisabled));
  // Zero, a negative value and 604801 seconds, one more than seven days.
  for (auto lifetime : {std::chrono::seconds(0), std::chrono::seconds(-5), std::chrono::seconds(7 * 24 * 3600 + 1)}) {
    EXPECT_FALSE(signer.SignedDownloadURL(ctx_, "labs", "x", lifetime).ok());
  }
  // Both counters still at zero prove that the refusals above came before any contact with the
  // server.
  EXPECT_EQ(identity_.metadata_asks + identity_.signs, 0);

  SignerSettings no_server = Settings();
  // No account is named and the metadata server is out of reach, so there is nobody to sign for.
  no_server.MetadataBase = "http://127.0.0.1:1";
  auto none = Signer(no_server).SignedDownloadURL(ctx_, "labs", "x", std::chrono::hours(1));
  ASSERT_FALSE(none.ok());
  EXPECT_TRUE(Is(none.error(), artifacts::ErrNoSigner));
  EXPECT_THAT(none.error().message(), HasSubstr("OT_SIGNER_SA"));
}

TEST_F(SignerTest, NamedAccountSkipsTheMetadataServer) {
  SignerSettings named = Settings();
  named.SignerAccount = "signer@acme.iam.example";
  auto url = Signer(named).SignedDownloadURL(ctx_, "labs", "dev-acme/x.duckdb", std::chrono::hours(1));
  ASSERT_TRUE(url.ok()) << url.error().message();
  EXPECT_EQ(identity_.signed_as, "signer@acme.iam.example");
  // Only the token of the default credentials was asked for, never the account's e-mail.
  EXPECT_EQ(identity_.metadata_asks, 1);
}

TEST_F(SignerTest, MatchesTheStorageServicesOwnClient) {
  const std::string node = OT_NODE;
  const std::string modules = std::string(OT_DEPS_DIR) + "/npm/storage-checks/node_modules";
  // The comparison needs Node and the storage package; where they are not installed the test is
  // skipped and does not fail.
  if (node.empty() || !fs::exists(modules + "/@google-cloud/storage")) GTEST_SKIP() << "scripts/setup installs the check";
  // The second name has a space and a "+", which URL encoders often treat differently.
  for (const char* object : {"dev-acme/wb/sc/experiments/e1/model.duckdb", "dev-acme/a b/c+d.csv"}) {
    SCOPED_TRACE(object);
    auto ours = Signer(Settings()).SignedDownloadURL(ctx_, "acme-labs", object, std::chrono::seconds(3600));
    ASSERT_TRUE(ours.ok()) << ours.error().message();
    // The URL depends on each of these values, the instant included, so both sides get the same
    // ones. RS256 signatures contain nothing random: the same key and text give the same bytes,
    // which is why the two URLs can be compared as strings.
    nlohmann::json args = {{"client_email", "sync@acme.iam.example"},
                           {"private_key", identity_.PrivateKeyPEM()},
                           {"bucket", "acme-labs"},
                           {"object", object},
                           {"lifetime_s", 3600},
                           {"now_ms", std::chrono::duration_cast<std::chrono::milliseconds>(
                                          Settings().Now.time_since_epoch()).count()}};
    dir_.Write("args.json", args.dump());
    // The arguments go through a file and a quoted $(cat ...), because the shell does not
    // interpret the result of a substitution inside double quotes. The quotes of the JSON and the
    // text of the key therefore arrive intact.
    std::string theirs = RunCommand("NODE_PATH='" + modules + "' '" + node + "' '" + std::string(OT_TESTDATA_DIR) +
                             "/signed_url.js' \"$(cat '" + (dir_ / "args.json").string() + "')\" 2>/dev/null");
    // RunCommand trims nothing, so the script has to print the URL without a newline.
    EXPECT_EQ(*ours, theirs);
  }
}

}  // namespace
}  // namespace ot::gcs
