/*
 * Tells an administrator which version each deployment reports and which errors the service has
 * logged. Deploy probes the targets in parallel and compares the versions that came back; Errors
 * normalises the query, looks for a fresh view under it and asks the log lister only when there is
 * none. Trouble with a target or with the log service is written into the answer as text, so a
 * failed Result from either means that the caller was refused.
 */
#include "platform/server/ops.h"

#include <algorithm>
#include <cstdlib>
#include <set>
#include <thread>

#include "base/httpclient/httpclient.h"
#include "base/printfmt/printfmt.h"
#include "base/text/url_escape.h"
#include "base/text/utf8.h"
#include "base/timetext/time.h"
#include "platform/auth/principal.h"

namespace ot::server {

namespace {

struct VersionBody {
  std::string Version;
};

constexpr std::string_view kNoLogAccess = "log access not configured (no project or application credentials)";
constexpr std::string_view kConsoleLogQuery = "https://console.cloud.google.com/logs/query;query=";

// The result is a view into the caller's text and must not outlive it.
std::string_view TrimBlank(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// The reason phrase of a status line, for the probe's message.
std::string StatusLine(long status) {
  static const std::map<long, std::string_view> kReasons = {
      {200, "OK"},          {201, "Created"},           {204, "No Content"},      {301, "Moved Permanently"},
      {302, "Found"},       {304, "Not Modified"},      {307, "Temporary Redirect"}, {308, "Permanent Redirect"},
      {400, "Bad Request"}, {401, "Unauthorized"},      {403, "Forbidden"},       {404, "Not Found"},
      {405, "Method Not Allowed"}, {408, "Request Timeout"}, {429, "Too Many Requests"},
      {500, "Internal Server Error"}, {502, "Bad Gateway"}, {503, "Service Unavailable"},
      {504, "Gateway Timeout"}};
  // A status outside the table is shown as its number alone: 404 gives "404 Not Found", 418 gives
  // "418".
  const auto found = kReasons.find(status);
  std::string line = std::to_string(status);
  if (found != kReasons.end()) line += " " + std::string(found->second);
  return line;
}

// The first `max` code points of `message` and "…" when it is longer.
std::string ShortenMessage(const std::string& message) {
  // The byte offset moves by whole sequences while the points are counted, so 501 two-byte
  // characters are cut at byte 1000.
  size_t at = 0, points = 0;
  while (at < message.size() && points < kMaxErrorMessage) {
    at += text::Utf8SequenceLength(message, at);
    ++points;
  }
  // A message of exactly the maximum length ends the loop at its last byte and is returned without
  // the ellipsis.
  if (at >= message.size()) return message;
  return message.substr(0, at) + "\u2026";
}

std::string FormatEntryTime(std::chrono::sys_time<std::chrono::nanoseconds> t) {
  const auto seconds = std::chrono::floor<std::chrono::seconds>(t);
  return timetext::FormatRFC3339Nano({.Seconds = seconds, .Nanos = t - seconds});
}

}  // namespace

}  // namespace ot::server

// The specialization must stand in a namespace that encloses jsonrecord and come before probe,
// which decodes a VersionBody; that is why ot::server is closed and reopened around it.
template <>
struct ot::jsonrecord::Record<ot::server::VersionBody> {
  using S = ot::server::VersionBody;
  static constexpr std::string_view kName = "server.versionBody";
  static constexpr auto kFields = std::tuple{Field("version", &S::Version)};
};

namespace ot::server {

std::vector<DeployTarget> TargetsFromEnv(const std::optional<std::string>& value) {
  // Only an absent or empty value selects the built-in targets; a list whose items are all invalid
  // gives no targets.
  if (!value.has_value() || value->empty()) {
    return {{.Name = "prod", .URL = "https://api.ostrel.example"},
            {.Name = "staging", .URL = "https://api.staging.ostrel.example"}};
  }
  std::vector<DeployTarget> targets;
  std::string_view rest = *value;
  while (true) {
    const size_t comma = rest.find(',');
    // On the last item comma is npos, so substr takes all that is left and the loop ends after
    // handling it.
    const std::string_view item = TrimBlank(rest.substr(0, comma));
    const size_t eq = item.find('=');
    if (eq != std::string_view::npos) {
      const std::string_view name = item.substr(0, eq);
      std::string_view url = item.substr(eq + 1);
      while (!url.empty() && url.back() == '/') url.remove_suffix(1);
      // Tested after the trailing slashes are gone, so an URL made only of slashes drops its item.
      // The probe appends "/version", which brings its own slash.
      if (!name.empty() && !url.empty()) targets.push_back({std::string(name), std::string(url)});
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return targets;
}

gcpops::ErrorQuery NormaliseQuery(std::chrono::nanoseconds window, int64_t limit) {
  using namespace std::chrono_literals;
  gcpops::ErrorQuery query;
  // Zero is replaced before the clamp, which would otherwise turn it into 5 minutes; a negative
  // window does end up there.
  if (window == 0ns) window = 1h;
  window = std::clamp<std::chrono::nanoseconds>(window, 5min, 24h);
  query.Window = std::chrono::duration_cast<std::chrono::seconds>(window);
  if (limit == 0) limit = 50;
  // Clamped while still 64 bits wide, so a huge limit becomes 200 instead of being narrowed to
  // some other int.
  query.Limit = static_cast<int>(std::clamp<int64_t>(limit, 1, 200));
  return query;
}

Ops::Ops(std::string version, std::string project, std::string service, std::vector<DeployTarget> targets,
         std::shared_ptr<const gcpops::LogLister> logs)
    : version_(std::move(version)),
      project_(std::move(project)),
      service_(std::move(service)),
      targets_(std::move(targets)),
      logs_(std::move(logs)),
      started_(Clock::now()) {}

std::string Ops::ConsoleURL() const {
  if (project_.empty() || service_.empty()) return "";
  const std::string filter = printfmt::Sprintf("resource.type=%q\nresource.labels.service_name=%q\nseverity>=ERROR",
                                               "cloud_run_revision", service_);
  // The filter lies in the path and the project in the query string, so they are escaped
  // differently: a newline in the filter becomes %0A, a space in the project becomes +.
  return std::string(kConsoleLogQuery) + text::PathEscape(filter) + "?project=" + text::QueryEscape(project_);
}

// Reachable is set only after a 200 answer has been decoded, so each early return leaves it false
// with the reason in Error. The latency is recorded for any answer received, a 404 included, and
// stays 0 when the request itself failed.
TargetStatus Ops::probe(const Context& ctx, const DeployTarget& target) const {
  TargetStatus state{.Name = target.Name, .URL = target.URL};
  const auto sent = Clock::now();
  // A /version answer is small; a longer one is refused rather than held.
  Result<httpclient::Response> res = httpclient::Do(
      ctx, {.Method = "GET", .URL = target.URL + "/version", .Timeout = kProbeTimeout, .MaxResponseBytes = kMaxVersionBody});
  if (!res.ok()) {
    state.Error = res.error().message();
    return state;
  }
  state.LatencyMS = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent).count();
  if (res->Status != 200) {
    state.Error = "GET /version: " + StatusLine(res->Status);
    return state;
  }
  VersionBody body;
  if (Status decoded = jsonrecord::Unmarshal(res->Body, body); !decoded.ok()) {
    state.Error = "GET /version: " + decoded.error().message();
    return state;
  }
  state.Reachable = true;
  state.Version = body.Version;
  return state;
}

Result<DeployStatus> Ops::Deploy(const Context& ctx, const models::Actor& actor) const {
  OT_RETURN_IF_ERROR(auth::RequireTier(actor.Principal(), auth::TierAdmin));
  // The slots exist before the first task starts and the vector does not grow afterwards, so the
  // tasks can write to them without a lock.
  DeployStatus status{.SelfVersion = version_, .Targets = std::vector<TargetStatus>(targets_.size())};
  {
    // Each task writes only its own slot; every task is joined before the slots are read.
    std::vector<std::jthread> tasks;
    tasks.reserve(targets_.size());
    for (size_t i = 0; i < targets_.size(); ++i) {
      // The index is captured by value because the loop changes it; ctx and status outlive the
      // tasks, which are joined at the end of the block.
      tasks.emplace_back([this, &ctx, &status, i] { status.Targets[i] = probe(ctx, targets_[i]); });
    }
  }
  std::set<std::string> versions;
  for (const TargetStatus& t : status.Targets) {
    // Unreachable targets are left out, since their empty version would look like drift. 1.2.0
    // beside 1.3.0 makes two versions and sets the flag; the process's own version takes no part.
    if (t.Reachable) versions.insert(t.Version);
  }
  status.Drift = versions.size() > 1;
  return status;
}

Result<CriticalErrors> Ops::Errors(const Context& ctx, std::chrono::nanoseconds window, int64_t limit,
                                   const models::Actor& actor) const {
  OT_RETURN_IF_ERROR(auth::RequireTier(actor.Principal(), auth::TierAdmin));
  const gcpops::ErrorQuery query = NormaliseQuery(window, limit);
  if (logs_ == nullptr) return CriticalErrors{.Reason = std::string(kNoLogAccess), .ConsoleURL = ConsoleURL()};
  // Built from the normalised values, so windows of 1 and 2 minutes with limit 0 share the key
  // (300, 50).
  const CacheKey key{query.Window.count(), query.Limit};
  {
    std::lock_guard lock(mu_);
    const auto found = cache_.find(key);
    // The view is copied out under the lock, because another caller may erase the entry once the
    // lock is released.
    if (found != cache_.end() && Clock::now() - found->second.Made < kErrorViewFresh) return found->second.View;
  }
  CriticalErrors view{.ConsoleURL = ConsoleURL()};
  auto [read_ctx, cancel] = Context::WithTimeout(ctx, kLogReadTimeout);
  Result<gcpops::ErrorPage> page = logs_->ListErrors(read_ctx, query);
  cancel(std::nullopt);
  if (!page.ok()) {
    view.Reason = "reading logs: " + page.error().message();
    // Tests the caller's context, not read_ctx: a failure after the request ended is not cached,
    // while a read that ran into its own timeout is kept like other failures and spares the log
    // service repeated calls.
    if (ctx.Done()) return view;
  } else {
    view.Available = true;
    view.Truncated = page->More;
    for (const gcpops::ErrorEntry& e : page->Entries) {
      view.Entries.push_back({.Time = FormatEntryTime(e.Time),
                              .Severity = e.Severity,
                              .Message = ShortenMessage(e.Message),
                              .Revision = e.Revision});
    }
  }
  std::lock_guard lock(mu_);
  const Clock::time_point now = Clock::now();
  // Clearing stale views on each store keeps old queries from piling up. The age counts from the
  // end of the read, so a slow read does not shorten it.
  std::erase_if(cache_, [&](const auto& item) { return now - item.second.Made >= kErrorViewFresh; });
  cache_[key] = {.View = view, .Made = now};
  return view;
}

std::shared_ptr<const Ops> OpsFromEnvironment(const Context& ctx, std::string version, log::Logger& logger) {
  const gcpops::Settings settings = gcpops::Settings::FromEnvironment();
  std::optional<std::string> targets;
  // A null from getenv means the variable is not set and must not be made into a string; the
  // optional then stays empty.
  if (const char* value = std::getenv("OT_DEPLOY_TARGETS"); value != nullptr) targets = value;
  return std::make_shared<const Ops>(std::move(version), settings.Project, settings.Service, TargetsFromEnv(targets),
                                     gcpops::NewLogListerFromEnv(ctx, settings, logger));
}

}  // namespace ot::server
