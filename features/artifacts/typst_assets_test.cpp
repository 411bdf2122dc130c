/*
 * Checks picture fetching, its fallbacks, and the saving and compiling of Typst documents. The
 * fetch tests talk to a real HTTP server on loopback, whose hit counter shows whether a refused
 * request got through. Since the default policy refuses loopback, tests that need a download pass
 * their own policy or install a fetcher for their scope. The saving tests run SaveDocuments on a
 * fake experiment, then compare the index record with the files on disk. Those that expect a PDF
 * need a working typst program on the PATH.
 */
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "features/artifacts/artifacts.h"
#include "features/artifacts/artifacts_testing.h"
#include "features/artifacts/fetch.h"
#include "features/assetgen/assetgen.h"
#include "features/docgen/builtin_fs.h"
#include "features/typst/typst.h"
#include "features/typst/typst_testing.h"

namespace ot::artifacts {
namespace {

namespace fs = std::filesystem;
using testing::FakeExperiment;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using typst::testing::ReadAll;

// A picture server on loopback that counts what reaches it.
class PictureServer {
 public:
  // Every handler counts its request before answering, so hits includes error replies and
  // redirects. All routes are registered before the listening thread starts.
  PictureServer() {
    server_.Get("/photo.png", [this](const httplib::Request&, httplib::Response& res) {
      ++hits;
      res.set_content(assetgen::SolidPNG(4, 4, 0, 0, 0), "image/png");
    });
    server_.Get("/missing.png", [this](const httplib::Request&, httplib::Response& res) {
      ++hits;
      res.status = 404;
    });
    server_.Get("/huge.png", [this](const httplib::Request&, httplib::Response& res) {
      ++hits;
      // 30 MiB, above the 25 MiB at which StatusAndSizeCap expects the body to end.
      res.set_content(std::string(size_t{30} << 20, 'x'), "image/png");
    });
    server_.Get("/to-metadata", [this](const httplib::Request&, httplib::Response& res) {
      ++hits;
      // The first hop is allowed by TestPolicy and the target is link-local, so only a check on
      // the second hop can refuse it.
      res.set_redirect("http://169.254.169.254/latest/meta-data/");
    });
    server_.Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
      ++hits;
      // Much longer than the 200 ms deadline in EndsWithTheContext, so a fetch that ignored its
      // context would show in the elapsed time.
      std::this_thread::sleep_for(std::chrono::seconds(2));
      res.set_content("late", "image/png");
    });
    server_.Get("/loop", [this](const httplib::Request&, httplib::Response& res) {
      ++hits;
      res.set_redirect("/loop");
    });
    // Binding before the thread starts means port_ is final before another thread runs or URL is
    // called. The constructor then waits for the server to run, so a test's first request finds it
    // listening.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ~PictureServer() {
    // Stopping makes the listen call return, which lets join finish; destroying a thread that is
    // still joinable would end the process.
    server_.stop();
    thread_.join();
  }
  // The part before the port is 17 characters long, a length DefaultPolicyNeverReachesThisMachine
  // relies on.
  std::string URL(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  // Atomic because handlers run on the server's threads while the test reads the count.
  std::atomic<int> hits{0};

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

// The policy of the tests: the public internet and this test's loopback listener.
FetchPolicy TestPolicy() {
  return FetchPolicy{.AllowAddress = [](const sockaddr* a) {
    if (a->sa_family == AF_INET && ntohl(reinterpret_cast<const sockaddr_in*>(a)->sin_addr.s_addr) == INADDR_LOOPBACK) {
      return true;
    }
    return IsPublicAddress(a);
  }};
}

// Installs the test policy's fetcher for one test.
struct LoopbackFetcher {
  // The member initializer installs the fetcher as the object is built and keeps the former one.
  // The destructor puts it back, even when a failed ASSERT leaves the test early.
  ImageFetcher old =
      SetImageFetcher([](const Context& ctx, const std::string& url) { return FetchImage(ctx, url, TestPolicy()); });
  ~LoopbackFetcher() { SetImageFetcher(old); }
};

// Tries IPv4, then IPv6. Text that is neither leaves the family at 0, which callers can test for.
sockaddr_storage Address(const char* text) {
  sockaddr_storage s{};
  if (inet_pton(AF_INET, text, &reinterpret_cast<sockaddr_in*>(&s)->sin_addr) == 1) {
    s.ss_family = AF_INET;
  } else if (inet_pton(AF_INET6, text, &reinterpret_cast<sockaddr_in6*>(&s)->sin6_addr) == 1) {
    s.ss_family = AF_INET6;
  }
  return s;
}

TEST(IsPublicAddress, RefusesWhatLeadsInside) {
  for (const char* blocked : {"127.0.0.1",
                              "127.1.2.3",
                              "0.0.0.0",
                              "0.1.2.3",
                              "10.0.0.1",
                              "100.64.0.1",
                              "100.127.255.255",
                              "169.254.169.254",
                              "172.16.0.1",
                              "172.31.255.255",
                              "192.168.1.1",
                              "224.0.0.1",
                              "255.255.255.255",
                              "240.0.0.1",
                              "::",
                              "::1",
                              "::ffff:127.0.0.1",
                              "::ffff:169.254.169.254",
                              "::127.0.0.1",
                              "::8.8.8.8",
                              "64:ff9b::a9fe:a9fe",
                              "fe80::1",
                              "fc00::1",
                              "fd12:3456::1",
                              "ff02::1",
                              "2002:7f00:1::1",
                              "2002:c0a8:101::1"}) {
    sockaddr_storage s = Address(blocked);
    // Without this, a mistyped entry would have family 0, and its refusal would say nothing about
    // the address.
    ASSERT_NE(s.ss_family, 0) << blocked;
    EXPECT_FALSE(IsPublicAddress(reinterpret_cast<sockaddr*>(&s))) << blocked;
  }
  for (const char* open :
       {"8.8.8.8", "100.128.0.1", "172.32.0.1", "93.184.216.34", "2001:4860:4860::8888", "2002:0808:0808::1"}) {
    sockaddr_storage s = Address(open);
    EXPECT_TRUE(IsPublicAddress(reinterpret_cast<sockaddr*>(&s))) << open;
  }
}

TEST(FetchImage, DefaultPolicyNeverReachesThisMachine) {
  PictureServer server;
  for (std::string url :
       {server.URL("/photo.png"), "http://localhost:" + server.URL("").substr(17) + "/photo.png",
        std::string("file:///etc/passwd"), std::string("gopher://127.0.0.1/"), std::string("ftp://127.0.0.1/x")}) {
    Result<std::string> got = FetchTypstImage(Context::Background(), url);
    EXPECT_FALSE(got.ok()) << url;
  }
  // An error alone could come after a request was sent; zero hits shows that no handler ran.
  EXPECT_EQ(server.hits.load(), 0);
}

TEST(FetchImage, RedirectsAreCheckedHopByHop) {
  PictureServer server;
  Result<std::string> metadata = FetchImage(Context::Background(), server.URL("/to-metadata"), TestPolicy());
  ASSERT_FALSE(metadata.ok());
  // The message names the redirect target, which shows that the second hop was refused and not the
  // first.
  EXPECT_THAT(metadata.error().message(), HasSubstr("connecting to 169.254.169.254 is not allowed"));
  Result<std::string> loop = FetchImage(Context::Background(), server.URL("/loop"), TestPolicy());
  ASSERT_FALSE(loop.ok());
  EXPECT_THAT(loop.error().message(), HasSubstr("too many redirects"));
  // One request for /to-metadata, and six for /loop: the first one plus five followed redirects.
  EXPECT_EQ(server.hits.load(), 1 + 6);
}

TEST(FetchImage, StatusAndSizeCap) {
  PictureServer server;
  EXPECT_EQ(FetchImage(Context::Background(), server.URL("/missing.png"), TestPolicy()).error().message(),
            "status 404");
  // An oversized body is no error: the fetch succeeds with exactly the first 25 MiB of the 30
  // sent.
  Result<std::string> huge = FetchImage(Context::Background(), server.URL("/huge.png"), TestPolicy());
  ASSERT_TRUE(huge.ok()) << huge.error().message();
  EXPECT_EQ(huge->size(), size_t{25} << 20);
  Result<std::string> photo = FetchImage(Context::Background(), server.URL("/photo.png"), TestPolicy());
  ASSERT_TRUE(photo.ok());
  EXPECT_EQ(*photo, assetgen::SolidPNG(4, 4, 0, 0, 0));
}

TEST(FetchImage, EndsWithTheContext) {
  PictureServer server;
  auto [ctx, cancel] = Context::WithTimeout(Context::Background(), std::chrono::milliseconds(200));
  auto start = std::chrono::steady_clock::now();
  Result<std::string> got = FetchImage(ctx, server.URL("/slow"), TestPolicy());
  cancel(std::nullopt);
  ASSERT_FALSE(got.ok());
  // The cause must be recognisable as the deadline, not just as some failed connection.
  EXPECT_TRUE(Is(got.error(), ErrDeadlineExceeded)) << got.error().message();
  // The limit lies between the 200 ms deadline and the 2 s the handler sleeps, so passing means
  // the fetch didn't wait for the reply.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
}

// Without a source, writes one that shows every picture, so a compile fails if any of them is
// missing. For paths {"assets/a.png"} it is a "Card" heading and one #image line. Entity and id
// lead to files named customer/c1-card.*.
docgen::Document TypstDoc(std::map<std::string, docgen::ImageURL> assets, std::string source = "") {
  if (source.empty()) {
    source = "= Card\n";
    for (const auto& [path, image] : assets) source += "#image(\"" + path + "\", width: 2cm)\n";
  }
  return docgen::Document{.name = "card",
                          .entity = "Customer",
                          .entity_id = "C1",
                          .typst = std::move(source),
                          .TypstAssets = std::move(assets)};
}

TEST(FetchTypstAssets, FallsBackToGenerationThenPlaceholder) {
  PictureServer server;
  LoopbackFetcher fetcher;
  FakeExperiment exp;
  auto photos = std::make_shared<model::AssetSpec>(exp.Scenario()->Assets->at("photos"));
  // A link planted where an album file belongs is not followed.
  ot::testing::ScratchDir outside("ot-outside");
  outside.Write("secret.png", "secret");
  // Made ahead of the code under test so that the link can be planted; EnsureAsset accepts folders
  // that already exist.
  fs::create_directories(exp.ScenarioDir() + "/assets/photos");
  fs::create_symlink(outside / "secret.png", exp.ScenarioDir() + "/assets/photos/photo-05.png");
  // The first entry has an album too, so getting the server's picture shows that fetching comes
  // before generation. The second has a URL that answers 404 and falls back to photo 3; the third
  // has no album to fall back on. The last has no "://", so it is neither fetched nor read from
  // disk.
  docgen::Document doc = TypstDoc({
      {"assets/fetched.png", {server.URL("/photo.png"), photos, 2}},
      {"assets/generated.png", {server.URL("/missing.png"), photos, 3}},
      {"assets/plain.png", {server.URL("/missing.png"), nullptr, 0}},
      {"assets/past-count.png", {"photos/photo-13.png", photos, 13}},
      {"assets/linked.png", {"photos/photo-05.png", photos, 5}},
      {"assets/relative.png", {"/etc/passwd", nullptr, 0}},
  });
  CompiledAssets got = FetchTypstAssets(Context::Background(), doc, exp.ScenarioDir());
  ASSERT_EQ(got.size(), 6u);
  EXPECT_EQ(got["assets/fetched.png"], assetgen::SolidPNG(4, 4, 0, 0, 0));
  EXPECT_EQ(got["assets/generated.png"], ReadAll(exp.ScenarioDir() + "/assets/photos/photo-03.png"));
  EXPECT_THAT(got["assets/generated.png"], StartsWith("\x89PNG"));
  EXPECT_EQ(got["assets/plain.png"], PlaceholderPNG());
  EXPECT_EQ(got["assets/past-count.png"], PlaceholderPNG());
  // The number is checked before anything is rendered, so a refused one leaves no file behind.
  EXPECT_FALSE(fs::exists(exp.ScenarioDir() + "/assets/photos/photo-13.png"));
  // EnsureAsset takes the link for an existing file and returns its path; the read that follows
  // refuses it, which ends in the placeholder.
  EXPECT_EQ(got["assets/linked.png"], PlaceholderPNG());
  EXPECT_EQ(got["assets/relative.png"], PlaceholderPNG());

  typst::testing::Image grey;
  ASSERT_TRUE(typst::testing::DecodePNG(PlaceholderPNG(), grey));
  EXPECT_EQ(grey.width, 1u);
  // One pixel of three channels, so there is no alpha value.
  EXPECT_EQ(grey.pixels, (std::vector<uint8_t>{204, 204, 204}));
}

TEST(SaveTypst, StoresPicturesAndCompilesTheSiblingPDF) {
  LoopbackFetcher fetcher;
  FakeExperiment exp;
  auto photos = std::make_shared<model::AssetSpec>(exp.Scenario()->Assets->at("photos"));
  // Neither URL has "://", so nothing is fetched: the photo comes from the album and the logo is
  // the placeholder.
  docgen::Document doc = TypstDoc({{"assets/c1-card-photo.png", {"photos/photo-02.png", photos, 2}},
                                   {"assets/c1-card-logo.png", {"", nullptr, 0}}});
  ASSERT_TRUE(SaveDocuments(exp, {doc}).ok());
  DocumentRecord r = (*ReadDocumentIndex(exp.Dir()))[0];
  EXPECT_EQ(r.File, "customer/c1-card.typ");
  EXPECT_EQ(r.PDFFile, "customer/c1-card.pdf");
  // The list is sorted: the logo comes first although the document names the photo first.
  EXPECT_EQ(r.Assets,
            (std::vector<std::string>{"customer/assets/c1-card-logo.png", "customer/assets/c1-card-photo.png"}));
  std::string pdf = ReadAll(exp.Dir() + "/documents/customer/c1-card.pdf");
  EXPECT_TRUE(typst::testing::PDFIsNonBlank(pdf));
  EXPECT_THAT(typst::testing::PDFText(pdf), HasSubstr("Card"));
  // The picture beside the document is a copy of the one generated in the scenario folder, byte
  // for byte.
  EXPECT_EQ(ReadAll(exp.Dir() + "/documents/customer/assets/c1-card-photo.png"),
            ReadAll(exp.ScenarioDir() + "/assets/photos/photo-02.png"));
}

TEST(SaveTypst, PicturesThatCannotBeStoredStillReachTheCompile) {
  FakeExperiment exp;
  // A plain file then takes the name "assets" in this folder, so creating the picture's directory
  // fails.
  fs::create_directories(exp.Dir() + "/documents/customer");
  { std::ofstream(exp.Dir() + "/documents/customer/assets") << "a file where the folder goes"; }
  docgen::Document doc = TypstDoc({{"assets/c1-card-logo.png", {"", nullptr, 0}}});
  ASSERT_TRUE(SaveDocuments(exp, {doc}).ok());
  DocumentRecord r = (*ReadDocumentIndex(exp.Dir()))[0];
  // Nothing was stored, yet saving succeeds, because a picture that can't be written is only
  // logged.
  EXPECT_TRUE(r.Assets.empty());
  EXPECT_EQ(r.PDFFile, "customer/c1-card.pdf");  // the picture was there for typst
}

TEST(SaveTypst, WithoutTypstKeepsTheSourceAndPictures) {
  FakeExperiment exp;
  // With this empty folder as the whole PATH, no typst program can be found.
  ot::testing::ScratchDir empty("ot-no-typst");
  std::string old_path = std::getenv("PATH");
  ::setenv("PATH", empty.path().c_str(), 1);
  docgen::Document doc = TypstDoc({{"assets/c1-card-logo.png", {"", nullptr, 0}}});
  Status saved = SaveDocuments(exp, {doc});
  Result<std::string> preview = RenderTypstPDF(Context::Background(), doc, exp.ScenarioDir());
  ::setenv("PATH", old_path.c_str(), 1);
  // The checks wait until PATH is restored, since a failed ASSERT returns at once and would leave
  // later tests without it.
  ASSERT_TRUE(saved.ok()) << saved.error().message();
  DocumentRecord r = (*ReadDocumentIndex(exp.Dir()))[0];
  EXPECT_EQ(r.PDFFile, "");
  EXPECT_EQ(r.Assets, std::vector<std::string>{"customer/assets/c1-card-logo.png"});
  EXPECT_EQ(ReadAll(exp.Dir() + "/documents/customer/c1-card.typ"), doc.typst);
  EXPECT_FALSE(fs::exists(exp.Dir() + "/documents/customer/c1-card.pdf"));
  // The key is left out of the index altogether, not written with an empty value.
  EXPECT_EQ(ReadAll(exp.Dir() + "/documents/index.json").find("pdf_file"), std::string::npos);
  // Saving treats a missing typst as success without a PDF, while the preview has nothing else to
  // offer and returns the error.
  ASSERT_FALSE(preview.ok());
  EXPECT_TRUE(Is(preview.error(), typst::ErrUnavailable));
}

TEST(SaveTypst, CompileFailureKeepsTheSource) {
  FakeExperiment exp;
  // The parenthesis is never closed, so typst runs and rejects the source, unlike the test above
  // where it can't start.
  ASSERT_TRUE(SaveDocuments(exp, {TypstDoc({}, "#let x = (")}).ok());
  DocumentRecord r = (*ReadDocumentIndex(exp.Dir()))[0];
  EXPECT_EQ(r.PDFFile, "");
  EXPECT_TRUE(fs::exists(exp.Dir() + "/documents/customer/c1-card.typ"));
}

// Entity data that looks like Typst markup prints as it stands.
TEST(TypstDocuments, DataNeverActsAsMarkup) {
  FakeExperiment exp;
  const std::vector<std::string> values{"a // b", "/* x", "= Heading", "- item", "+ item", "12. item", "*b* _i_ $m$"};
  docgen::Instance customer{{"ID", "C1"}};
  std::string tmpl = "Start\n\n";
  for (size_t i = 0; i < values.size(); ++i) {
    customer["v" + std::to_string(i)] = values[i];
    // The blank lines make each value start its own paragraph, the place where "=", "-", "+" and
    // "12." count as markup.
    tmpl += "{{index .Fields \"v" + std::to_string(i) + "\"}}\n\n";
  }
  tmpl += "End\n";
  exp.live["Customer"].push_back(customer);
  DocumentRequest req{.Experiment = &exp,
                      .Spec = {.name = "card", .entity = "Customer", .template_ref = "card.typ"},
                      .Templates = {{"card", tmpl}},
                      .Narrative = docgen::PromptNarrative{},
                      .Persistence = Discard{}};
  Result<RenderedDocument> doc = RenderDocument(Context::Background(), req);
  ASSERT_TRUE(doc.ok()) << doc.error().message();
  EXPECT_EQ(doc->Format, "typ");
  Result<std::string> pdf = RenderTypstPDF(Context::Background(), doc->Document, exp.ScenarioDir());
  ASSERT_TRUE(pdf.ok()) << pdf.error().message();
  std::string text = typst::testing::PDFText(*pdf);
  // Looks for the values in the text of the PDF, so both the escaping and the compile are covered.
  for (const std::string& v : values) EXPECT_THAT(text, HasSubstr(v)) << text;
  EXPECT_THAT(text, HasSubstr("End"));
}

TEST(TypstDocuments, BuiltInExamplesCompile) {
  FakeExperiment exp;
  exp.AddCustomer("C1", "Ada", "photos/photo-01.png");
  for (const char* name : {"certificate", "id-card", "invoice", "statement"}) {
    // Turns "invoice" into "examples/invoice.typ"; the ASSERT below catches a name that has no
    // built-in file.
    std::optional<std::string_view> tmpl = docgen::BuiltinFile(std::string("examples/") + name + ".typ");
    ASSERT_TRUE(tmpl.has_value()) << name;
    DocumentRequest req{.Experiment = &exp,
                        .Spec = {.name = name, .entity = "Customer", .template_ref = std::string(name) + ".typ"},
                        .Templates = {{name, std::string(*tmpl)}},
                        .Narrative = docgen::PromptNarrative{},
                        .Persistence = Discard{}};
    Result<RenderedDocument> doc = RenderDocument(Context::Background(), req);
    ASSERT_TRUE(doc.ok()) << name << ": " << doc.error().message();
    Result<std::string> pdf = RenderTypstPDF(Context::Background(), doc->Document, exp.ScenarioDir());
    ASSERT_TRUE(pdf.ok()) << name << ": " << pdf.error().message();
    EXPECT_TRUE(typst::testing::PDFIsNonBlank(*pdf)) << name;
  }
}

}  // namespace
}  // namespace ot::artifacts
