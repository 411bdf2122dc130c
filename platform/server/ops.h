// The operator's view of the deployed service: the version each deployment reports, with a
// drift flag, and the recent error-level log entries with a link to the console's log view.
//
//   server::Ops ops(version, project, service, server::TargetsFromEnv(getenv("OT_DEPLOY_TARGETS")), lister);
//   OT_ASSIGN_OR_RETURN(server::DeployStatus d, ops.Deploy(ctx, actor));
//   OT_ASSIGN_OR_RETURN(server::CriticalErrors e, ops.Errors(ctx, {.Window = 90min, .Limit = 0}, actor));
//
// Both refuse callers below the admin tier. Everything but the error cache is fixed at
// construction; the cache is guarded by a mutex never held while the log service is read.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/context/context.h"
#include "base/errors/status.h"
#include "base/jsonrecord/record.h"
#include "base/log/log.h"
#include "data/gcpops/gcpops.h"
#include "data/models/actor.h"

namespace ot::server {

inline constexpr std::chrono::seconds kProbeTimeout{5};
inline constexpr size_t kMaxVersionBody = size_t{64} << 10;
inline constexpr std::chrono::seconds kErrorViewFresh{45};
inline constexpr std::chrono::seconds kLogReadTimeout{10};
inline constexpr size_t kMaxErrorMessage = 500;  // code points

struct DeployTarget {
  std::string Name{}, URL{};
  bool operator==(const DeployTarget&) const = default;
};

// The hosted production and staging deployments when `value` is absent or empty; otherwise the
// "name=url" items of the comma-separated list, invalid items skipped.
std::vector<DeployTarget> TargetsFromEnv(const std::optional<std::string>& value);

struct TargetStatus {
  std::string Name{}, URL{};
  bool Reachable = false;
  std::string Version{};
  int64_t LatencyMS = 0;
  std::string Error{};
};

struct DeployStatus {
  std::string SelfVersion{};
  std::vector<TargetStatus> Targets{};
  bool Drift = false;
};

struct ErrorEntryView {
  std::string Time{}, Severity{}, Message{}, Revision{};
};

struct CriticalErrors {
  bool Available = false;
  std::string Reason{}, ConsoleURL{};
  std::vector<ErrorEntryView> Entries{};
  bool Truncated = false;
};

// The query as the view asks it: window within 5 minutes and 24 hours (0: one hour), limit
// within 1 and 200 (0: 50).
gcpops::ErrorQuery NormaliseQuery(std::chrono::nanoseconds window, int64_t limit);

class Ops {
 public:
  using Clock = std::chrono::steady_clock;

  Ops(std::string version, std::string project, std::string service, std::vector<DeployTarget> targets,
      std::shared_ptr<const gcpops::LogLister> logs);

  Clock::duration Uptime() const { return Clock::now() - started_; }

  // Probes every target at once and answers after the last probe ended.
  Result<DeployStatus> Deploy(const Context& ctx, const models::Actor& actor) const;
  Result<CriticalErrors> Errors(const Context& ctx, std::chrono::nanoseconds window, int64_t limit,
                                const models::Actor& actor) const;

  // The link to the console's log view of the service; empty without project or service.
  std::string ConsoleURL() const;

 private:
  struct CacheEntry {
    CriticalErrors View;
    Clock::time_point Made;
  };
  using CacheKey = std::pair<int64_t, int>;

  TargetStatus probe(const Context& ctx, const DeployTarget& target) const;

  std::string version_, project_, service_;
  std::vector<DeployTarget> targets_;
  std::shared_ptr<const gcpops::LogLister> logs_;
  Clock::time_point started_;
  mutable std::mutex mu_;
  mutable std::map<CacheKey, CacheEntry> cache_;
};

// The installation's Ops: the project and service of the cloud settings, the targets of
// OT_DEPLOY_TARGETS and the log lister when credentials allow. Reads the environment: call it
// while the process is being set up.
std::shared_ptr<const Ops> OpsFromEnvironment(const Context& ctx, std::string version, log::Logger& logger);

}  // namespace ot::server

template <>
struct ot::jsonrecord::Record<ot::server::TargetStatus> {
  using S = ot::server::TargetStatus;
  static constexpr std::string_view kName = "server.TargetStatus";
  static constexpr auto kFields =
      std::tuple{Field("name", &S::Name),           Field("url", &S::URL),
                 Field("reachable", &S::Reachable), Field("version", &S::Version, kOmitEmpty),
                 Field("latency_ms", &S::LatencyMS), Field("error", &S::Error, kOmitEmpty)};
};
template <>
struct ot::jsonrecord::Record<ot::server::DeployStatus> {
  using S = ot::server::DeployStatus;
  static constexpr std::string_view kName = "server.DeployStatus";
  static constexpr auto kFields =
      std::tuple{Field("self_version", &S::SelfVersion), Field("targets", &S::Targets), Field("drift", &S::Drift)};
};
template <>
struct ot::jsonrecord::Record<ot::server::ErrorEntryView> {
  using S = ot::server::ErrorEntryView;
  static constexpr std::string_view kName = "server.ErrorEntry";
  static constexpr auto kFields = std::tuple{Field("time", &S::Time), Field("severity", &S::Severity),
                                             Field("message", &S::Message),
                                             Field("revision", &S::Revision, kOmitEmpty)};
};
template <>
struct ot::jsonrecord::Record<ot::server::CriticalErrors> {
  using S = ot::server::CriticalErrors;
  static constexpr std::string_view kName = "server.CriticalErrors";
  static constexpr auto kFields =
      std::tuple{Field("available", &S::Available), Field("reason", &S::Reason, kOmitEmpty),
                 Field("console_url", &S::ConsoleURL, kOmitEmpty), Field("entries", &S::Entries),
                 Field("truncated", &S::Truncated, kOmitEmpty)};
};
