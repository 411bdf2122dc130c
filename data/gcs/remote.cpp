#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <tuple>

#include <nlohmann/json.hpp>

#include "base/printfmt/printfmt.h"
#include "core/filesystem/fsutil/fsutil.h"
#include "data/gcs/gcs.h"
#include "data/gcs/http.h"

namespace ot::gcs {

namespace {

// Used as the fallback of http::Do, so it counts only when the context has no deadline.
constexpr auto kRequestBound = std::chrono::seconds(60);
constexpr auto kTransferBound = std::chrono::milliseconds(0);  // a low-speed limit instead

// Never quotes the body back: an error answer may echo a request's secrets.
Error StatusError(const http::Response& res) {
  // A distinct error for 404 lets a caller tell a missing object from other refusals; the
  // operations wrap it with %w.
  if (res.status == 404) return Error::From(ErrObjectNotFound);
  return printfmt::Errorf("HTTP %d", res.status);
}

// The shared client of the default credentials, one per set of service addresses (a process has
// one; tests run several fake services side by side). Kept for the life of the process.
std::mutex shared_mu;
std::map<std::tuple<std::string, std::string, bool>, std::shared_ptr<const Client>> shared_clients;

// The lock is held from lookup to store, so two threads asking for the same addresses cannot build
// two clients. An emulator client gets no token source, which makes LabRemote::headers send no
// Authorization header.
Result<std::shared_ptr<const Client>> SharedClient(const Settings& settings) {
  std::lock_guard lock(shared_mu);
  auto& slot = shared_clients[{settings.StorageBase, settings.MetadataBase, settings.Emulator}];
  if (slot) return slot;
  auto made = std::make_shared<Client>();
  made->settings = settings;
  if (!settings.Emulator) made->tokens = MetadataTokens(settings.MetadataBase);
  slot = made;
  return slot;
}

}  // namespace

std::string ServiceAccountJSON::ClientEmail() const {
  // With exceptions turned off, malformed text parses to a discarded value, which is not an object
  // and so gives the empty string below.
  nlohmann::json doc = nlohmann::json::parse(Text, nullptr, false);
  if (!doc.is_object()) return "";
  auto it = doc.find("client_email");
  return it != doc.end() && it->is_string() ? it->get<std::string>() : "";
}

Settings Settings::FromEnvironment() {
  Settings s;
  // A variable that is set but empty counts as unset.
  if (const char* host = std::getenv("STORAGE_EMULATOR_HOST"); host != nullptr && *host != 0) {
    std::string h = host;
    s.StorageBase = h.starts_with("http://") || h.starts_with("https://") ? h : "http://" + h;
    s.Emulator = true;
  }
  if (const char* host = std::getenv("GCE_METADATA_HOST"); host != nullptr && *host != 0) {
    s.MetadataBase = std::string("http://") + host;
  }
  return s;
}

// "//dev/acme/" becomes "dev/acme/" and "///" becomes "", the whole bucket. The closing slash
// keeps the prefix "dev" from also matching "developer/x".
std::string NormalisePrefix(std::string_view prefix) {
  while (!prefix.empty() && prefix.front() == '/') prefix.remove_prefix(1);
  while (!prefix.empty() && prefix.back() == '/') prefix.remove_suffix(1);
  return prefix.empty() ? "" : std::string(prefix) + "/";
}

Result<int64_t> ParseGeneration(std::string_view text) {
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // "17" gives 17. "17x" stops before the end, "-1" is negative, and a number beyond int64_t sets
  // ec, so each of these is refused.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value < 0) {
    return Fail(printfmt::Errorf("generation %q is not a decimal number", text));
  }
  return value;
}

LabRemote::LabRemote(std::shared_ptr<const Client> client, std::string bucket, std::string prefix)
    : client_(std::move(client)), bucket_(std::move(bucket)), prefix_(NormalisePrefix(prefix)) {}

// An empty list is a valid result: a client without a token source sends its requests
// unauthenticated.
Result<std::vector<std::string>> LabRemote::headers(const Context& ctx) const {
  if (!client_->tokens) return std::vector<std::string>{};
  OT_ASSIGN_OR_RETURN(std::string token, client_->tokens->Token(ctx));
  return std::vector<std::string>{"Authorization: Bearer " + token};
}

// Gathers all pages into one map from name relative to the prefix to generation. Any failure drops
// what was gathered, so a caller never mistakes part of a listing for the whole.
Result<std::map<std::string, int64_t>> LabRemote::List(const Context& ctx) {
  auto fail = [&](const Error& cause) {
    return Fail(printfmt::Errorf("gcs: listing gs://%s/%s: %w", bucket_, prefix_, cause));
  };
  std::map<std::string, int64_t> out;
  std::string page;
  do {
    // Asked for again on each page, so a long listing is not tied to the token it started with.
    auto auth = headers(ctx);
    if (!auth) return fail(auth.error());
    std::string url = client_->settings.StorageBase + "/storage/v1/b/" + http::Escape(bucket_) +
                      "/o?fields=items(name,generation),nextPageToken&prefix=" + http::Escape(prefix_);
    if (!page.empty()) url += "&pageToken=" + http::Escape(page);
    auto res = http::Do(ctx, {.url = url, .headers = *auth}, kRequestBound);
    if (!res) return fail(res.error());
    if (res->status != 200) return fail(StatusError(*res));
    nlohmann::json doc = nlohmann::json::parse(res->body, nullptr, false);
    if (!doc.is_object()) return fail(Error::New("the listing is not a JSON object"));
    // An answer without "items" is an empty page, not an error.
    for (const auto& item : doc.value("items", nlohmann::json::array())) {
      if (!item.is_object() || !item.contains("name") || !item["name"].is_string()) {
        return fail(Error::New("a listed object has no name"));
      }
      std::string name = item["name"].get<std::string>();
      if (!name.starts_with(prefix_)) continue;
      std::string rel = name.substr(prefix_.size());
      // With the prefix "dev/", "dev/x.duckdb" is stored as "x.duckdb", while "dev/" and
      // "dev/sub/" are folder placeholders and are skipped.
      if (rel.empty() || name.ends_with('/')) continue;
      // The API sends this 64-bit number as a JSON string. Anything else becomes "", which
      // ParseGeneration refuses, so no entry gets an invented generation.
      std::string gen_text = item.contains("generation") && item["generation"].is_string()
                                 ? item["generation"].get<std::string>()
                                 : "";
      auto gen = ParseGeneration(gen_text);
      if (!gen) return fail(gen.error());
      out[rel] = *gen;
    }
    // A missing token gives "", which ends the loop.
    page = doc.contains("nextPageToken") && doc["nextPageToken"].is_string() ? doc["nextPageToken"].get<std::string>() : "";
  } while (!page.empty());
  return out;
}

Status LabRemote::Download(const Context& ctx, const std::string& rel, const std::string& local) {
  const std::string name = key(rel);
  OT_ASSIGN_OR_RETURN(auto auth, headers(ctx));
  std::error_code ec;
  // Given an error code, create_directories reports a failure there instead of throwing.
  std::filesystem::create_directories(std::filesystem::path(local).parent_path(), ec);
  // The object is streamed into the hidden partial file; an answer other than 200 leaves the
  // destination as it was.
  std::optional<Error> opened;
  Status written = fsutil::WriteFileAtomic(local, [&](const std::string& partial) -> Status {
    std::string url = client_->settings.StorageBase + "/download/storage/v1/b/" + http::Escape(bucket_) + "/o/" +
                      http::Escape(name) + "?alt=media";
    auto res = http::Do(ctx, {.url = url, .headers = auth, .download_to = partial}, kTransferBound);
    if (!res) return res.error();
    if (res->status != 200) {
      // http::Do has already written the refusal's body into the partial file, so returning an
      // error here is what keeps it from becoming the destination.
      opened = StatusError(*res);
      return *opened;
    }
    return {};
  });
  if (opened) return printfmt::Errorf("gcs: open gs://%s/%s: %w", bucket_, name, *opened);
  if (!written.ok()) return printfmt::Errorf("gcs: copy gs://%s/%s: %w", bucket_, name, written.error());
  return {};
}

Result<int64_t> LabRemote::Upload(const Context& ctx, const std::string& rel, const std::string& local) {
  const std::string name = key(rel);
  // Tries the file first, so an unreadable one is reported before a token is requested or anything
  // is sent. http::Do opens it again for the transfer.
  if (FILE* probe = std::fopen(local.c_str(), "rb"); probe == nullptr) {
    return Fail(printfmt::Errorf("gcs: open %s: %s", local, std::strerror(errno)));
  } else {
    std::fclose(probe);
  }
  OT_ASSIGN_OR_RETURN(auto auth, headers(ctx));
  auth.push_back("Content-Type: application/octet-stream");
  std::string url = client_->settings.StorageBase + "/upload/storage/v1/b/" + http::Escape(bucket_) +
                    "/o?uploadType=media&name=" + http::Escape(name);
  auto res = http::Do(ctx, {.method = "POST", .url = url, .headers = auth, .upload_from = local}, kTransferBound);
  if (!res) return Fail(printfmt::Errorf("gcs: upload %s to gs://%s/%s: %w", local, bucket_, name, res.error()));
  if (res->status != 200) {
    return Fail(printfmt::Errorf("gcs: finalising gs://%s/%s: %w", bucket_, name, StatusError(*res)));
  }
  nlohmann::json doc = nlohmann::json::parse(res->body, nullptr, false);
  std::string gen = doc.is_object() && doc.contains("generation") && doc["generation"].is_string()
                        ? doc["generation"].get<std::string>()
                        : "";
  // The service has already answered 200 here, so the object may be stored even when a missing or
  // malformed generation makes this call fail.
  auto parsed = ParseGeneration(gen);
  if (!parsed) return Fail(printfmt::Errorf("gcs: finalising gs://%s/%s: %w", bucket_, name, parsed.error()));
  return *parsed;
}

Status LabRemote::Delete(const Context& ctx, const std::string& rel) {
  const std::string name = key(rel);
  auto auth = headers(ctx);
  if (!auth) return printfmt::Errorf("gcs: delete gs://%s/%s: %w", bucket_, name, auth.error());
  std::string url = client_->settings.StorageBase + "/storage/v1/b/" + http::Escape(bucket_) + "/o/" + http::Escape(name);
  auto res = http::Do(ctx, {.method = "DELETE", .url = url, .headers = *auth}, kRequestBound);
  if (!res) return printfmt::Errorf("gcs: delete gs://%s/%s: %w", bucket_, name, res.error());
  // An object that is already gone counts as deleted, so a delete can be repeated.
  if (res->status == 404 || res->status == 204 || res->status == 200) return {};
  return printfmt::Errorf("gcs: delete gs://%s/%s: %w", bucket_, name, StatusError(*res));
}

Result<std::shared_ptr<LabRemote>> NewLabRemote(const Context&, const Settings& settings, const std::string& bucket,
                                                const std::string& prefix, const std::string& key_document) {
  std::shared_ptr<const Client> client;
  if (!key_document.empty()) {
    // A client with its own key document is never put in shared_clients, so its credentials do not
    // reach remotes that use the default ones.
    auto made = std::make_shared<Client>();
    made->settings = settings;
    auto tokens = ServiceAccountTokens(key_document);
    if (!tokens) return Fail(printfmt::Errorf("gcs: new client with SA credentials: %w", tokens.error()));
    made->tokens = *tokens;
    client = made;
  } else {
    auto shared = SharedClient(settings);
    if (!shared) return Fail(printfmt::Errorf("gcs: new client: %w", shared.error()));
    client = *shared;
  }
  return std::make_shared<LabRemote>(client, bucket, prefix);
}

}  // namespace ot::gcs
