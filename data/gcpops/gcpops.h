// The deployment's recent error-level log entries from the cloud logging service, for the
// administrators' critical-errors view.
//
//   gcpops::Settings settings = gcpops::Settings::FromEnvironment();   // once, before threads
//   std::shared_ptr<gcpops::LogLister> lister = gcpops::NewLogListerFromEnv(ctx, settings, logger);
//   if (lister) OT_ASSIGN_OR_RETURN(auto page, lister->ListErrors(ctx, {.Window = 24h, .Limit = 50}));
//
// One page is read, newest first; a next page is announced (More) and never fetched. The view
// clamps the query, caches answers and shortens long messages; a message is cut at 64 KiB here.
// The lister holds no mutable state: several requests may use it at once.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "base/context/context.h"
#include "base/errors/status.h"
#include "base/log/log.h"

namespace ot::gcpops {

struct ErrorQuery {
  std::chrono::seconds Window{std::chrono::hours(24)};
  int Limit = 50;
};

struct ErrorEntry {
  std::chrono::sys_time<std::chrono::nanoseconds> Time{};  // UTC; zero when the timestamp does not parse
  std::string Severity{};
  std::string Message{};
  std::string Revision{};  // the resource label "revision_name"
};

struct ErrorPage {
  std::vector<ErrorEntry> Entries{};
  bool More = false;
};

class LogLister {
 public:
  virtual ~LogLister() = default;
  virtual Result<ErrorPage> ListErrors(const Context& ctx, const ErrorQuery& query) const = 0;
};

// The project (FIREBASE_PROJECT_ID, else GOOGLE_CLOUD_PROJECT), the service (K_SERVICE) and the
// services' addresses, read once.
struct Settings {
  std::string Project{};
  std::string Service{};
  std::string LoggingBase = "https://logging.googleapis.com";
  std::string MetadataBase = "http://metadata.google.internal";
  std::chrono::system_clock::time_point Now{};  // the clock of ListErrors; the system clock when zero
  static Settings FromEnvironment();
};

// No lister, silently, without a project or a service; no lister and the warning "gcpops: Cloud
// Logging client unavailable; admin errors panel disabled" when the default credentials give no
// token.
std::shared_ptr<LogLister> NewLogListerFromEnv(const Context& ctx, const Settings& settings, log::Logger& logger);

// The message of one entry of the service's JSON (text, JSON or HTTP request payload).
std::string EntryMessage(std::string_view entry_json);

}  // namespace ot::gcpops
