// The data layer's contact with the storage bucket of a hosted deployment: a lab's folder in a
// bucket as lab sync's Remote, and the key documents labs keep for their buckets.
//
//   gcs::Settings settings = gcs::Settings::FromEnvironment();   // once, before threads start
//   OT_ASSIGN_OR_RETURN(std::shared_ptr<gcs::LabRemote> remote,
//                       gcs::NewLabRemote(ctx, settings, "acme-labs", "dev-acme", key_document));
//   OT_ASSIGN_OR_RETURN(auto objects, remote->List(ctx));        // relative path -> generation
//
// Remotes without a key document share one client with the process's default credentials (the
// metadata server's token); a failure to make it is retried by the next opening. A remote with
// a key document has a client of its own. Requests follow no redirects, answers are capped, and
// a context without a deadline gets one per request (transfers: a low-speed limit). Tokens and
// keys never reach an error. Remotes may be used from several threads at once.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "base/context/context.h"
#include "base/errors/status.h"
#include "data/gcs/credentials.h"

namespace ot::gcs {

// A service-account key document as a lab stores it.
struct ServiceAccountJSON {
  std::string Text;
  bool Set() const { return !Text.empty(); }
  // Its "client_email"; empty for text that is not a JSON object or lacks the member.
  std::string ClientEmail() const;
};

// Where the services are. The storage emulator and metadata host variables follow the usual
// conventions (STORAGE_EMULATOR_HOST: no authentication).
struct Settings {
  std::string StorageBase = "https://storage.googleapis.com";
  std::string MetadataBase = "http://metadata.google.internal";
  bool Emulator = false;
  static Settings FromEnvironment();
};

// One storage client: the base address and how it authenticates.
struct Client {
  Settings settings;
  std::shared_ptr<TokenSource> tokens;  // null for the emulator
};

// What a missing object's error wraps.
inline constexpr Sentinel ErrObjectNotFound{"object not found"};

// A lab's folder in a bucket, addressed by paths relative to the lab's prefix: the four
// operations of lab sync's bucket side (the laboratory adapts it to that interface).
class LabRemote {
 public:
  LabRemote(std::shared_ptr<const Client> client, std::string bucket, std::string prefix);
  // Every object under the prefix with its generation; the prefix object itself and folder
  // placeholders (names ending in "/") are left out. No partial map on failure.
  Result<std::map<std::string, int64_t>> List(const Context& ctx);
  // Streams the object into a hidden partial file beside `local`, then moves it into place.
  Status Download(const Context& ctx, const std::string& rel, const std::string& local);
  // The generation of the written object.
  Result<int64_t> Upload(const Context& ctx, const std::string& rel, const std::string& local);
  // A missing object counts as deleted.
  Status Delete(const Context& ctx, const std::string& rel);
  const std::string& prefix() const { return prefix_; }

 private:
  std::string key(const std::string& rel) const { return prefix_ + rel; }
  Result<std::vector<std::string>> headers(const Context& ctx) const;
  std::shared_ptr<const Client> client_;
  std::string bucket_;
  std::string prefix_;  // empty, or ending in exactly one "/"
};

// Opens the lab's folder in the bucket: its own client for a key document, else the shared one.
Result<std::shared_ptr<LabRemote>> NewLabRemote(const Context& ctx, const Settings& settings, const std::string& bucket,
                                                const std::string& prefix, const std::string& key_document);

// The prefix as keys use it: no leading or trailing "/", then one "/" unless nothing is left.
std::string NormalisePrefix(std::string_view prefix);

// Parses a decimal generation; refuses any other text.
Result<int64_t> ParseGeneration(std::string_view text);

}  // namespace ot::gcs
