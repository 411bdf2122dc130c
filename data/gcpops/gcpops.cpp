/*
 * Reads a Cloud Run service's recent error entries from Cloud Logging and reduces each to time,
 * severity, message and revision. Settings come from the environment; the factory turns them into
 * a lister only when they are complete and a first token can be had, and otherwise returns null.
 * Each listing then gets a token, posts one query and converts the answer. Message extraction is
 * shared with the function that takes a single entry as JSON text.
 */
#include "data/gcpops/gcpops.h"

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "base/printfmt/printfmt.h"
#include "base/timetext/time.h"
#include "data/gcs/credentials.h"
#include "data/gcs/http.h"

namespace ot::gcpops {

namespace {

constexpr auto kRequestBound = std::chrono::seconds(60);
// 64 << 10 is 65536 bytes, applied to each message separately.
constexpr size_t kMaxMessageBytes = size_t{64} << 10;
constexpr std::string_view kNoMessage = "(no message payload)";

// An unset variable and an empty one look the same to callers, which test for emptiness.
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : "";
}

// Cut at a byte limit without splitting a UTF-8 sequence.
std::string Capped(std::string text) {
  if (text.size() <= kMaxMessageBytes) return text;
  // text[cut] is the first byte to drop. If it is a continuation byte (10xxxxxx), the cut moves
  // back to the character's lead byte: a three-byte character starting at 65535 is dropped whole
  // and 65535 bytes remain.
  size_t cut = kMaxMessageBytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
  return text;
}

// The first usable source wins: text payload, JSON payload, then the HTTP request. An empty text
// or an empty JSON object counts as absent, so the next source gets its turn.
std::string MessageOf(const nlohmann::json& entry) {
  if (auto it = entry.find("textPayload"); it != entry.end() && it->is_string() && !it->get<std::string>().empty()) {
    return it->get<std::string>();
  }
  if (auto it = entry.find("jsonPayload"); it != entry.end() && !it->is_null() && !it->empty()) {
    if (it->is_object()) {
      // Order matters: {"error":"e","msg":"m"} gives "m".
      for (const char* member : {"message", "msg", "error"}) {
        auto m = it->find(member);
        if (m != it->end() && m->is_string() && !m->get<std::string>().empty()) return m->get<std::string>();
      }
    }
    // A payload without a usable message member is shown whole as JSON.
    return it->dump();
  }
  if (auto it = entry.find("httpRequest"); it != entry.end() && it->is_object()) {
    return printfmt::Sprintf("%s %s → %d", it->value("requestMethod", ""), it->value("requestUrl", ""),
                             it->value("status", 0));
  }
  return std::string(kNoMessage);
}

class Lister final : public LogLister {
 public:
  Lister(Settings settings, std::shared_ptr<gcs::TokenSource> tokens)
      : settings_(std::move(settings)), tokens_(std::move(tokens)) {}

  Result<ErrorPage> ListErrors(const Context& ctx, const ErrorQuery& query) const override {
    // A Now left at the clock's epoch means "use the system clock"; another value fixes the end
    // from which the window is counted back.
    auto now = settings_.Now == std::chrono::system_clock::time_point{} ? std::chrono::system_clock::now() : settings_.Now;
    // Rounding down to whole seconds can widen the window by less than a second but cannot drop
    // entries at its start.
    timetext::TimePoint start{.Seconds = std::chrono::floor<std::chrono::seconds>(now - query.Window)};
    std::string filter = printfmt::Sprintf(
        "resource.type=\"cloud_run_revision\" AND resource.labels.service_name=%q AND severity>=ERROR AND "
        "timestamp>=%q",
        settings_.Service, timetext::FormatRFC3339(start));
    // Newest first, so when more than Limit entries match, the page holds the latest ones.
    nlohmann::json body = {{"resourceNames", {"projects/" + settings_.Project}},
                           {"filter", filter},
                           {"orderBy", "timestamp desc"},
                           {"pageSize", query.Limit}};
    // Asked for on each call, so the lister itself holds no token that could expire.
    OT_ASSIGN_OR_RETURN(std::string token, tokens_->Token(ctx));
    auto res = gcs::http::Do(ctx,
                             {.method = "POST",
                              .url = settings_.LoggingBase + "/v2/entries:list",
                              .headers = {"Authorization: Bearer " + token, "Content-Type: application/json"},
                              .body = body.dump()},
                             kRequestBound);
    if (!res) return Fail(Error::Wrap(res.error(), "gcpops: listing log entries"));
    // A transport failure is handled above; this is an answer that arrived with another status,
    // and its body is left out of the error.
    if (res->status != 200) return Fail(printfmt::Errorf("gcpops: listing log entries: HTTP %d", res->status));
    // With exceptions off, broken JSON yields a discarded value, which is not an object, so the
    // next check covers both cases.
    nlohmann::json doc = nlohmann::json::parse(res->body, nullptr, false);
    if (!doc.is_object()) return Fail(Error::New("gcpops: listing log entries: the answer is not a JSON object"));
    ErrorPage page;
    // An answer without "entries" is an empty page, not a failure.
    for (const auto& entry : doc.value("entries", nlohmann::json::array())) {
      if (!entry.is_object()) continue;
      ErrorEntry e;
      // A missing or unreadable timestamp leaves Time at its initial value; the entry is still
      // listed.
      if (auto t = timetext::ParseRFC3339(entry.value("timestamp", ""))) {
        e.Time = std::chrono::sys_time<std::chrono::nanoseconds>(t->Seconds) + t->Nanos;
      }
      e.Severity = entry.value("severity", "");
      e.Message = Capped(MessageOf(entry));
      if (auto r = entry.find("resource"); r != entry.end() && r->is_object()) {
        if (auto l = r->find("labels"); l != r->end() && l->is_object()) e.Revision = l->value("revision_name", "");
      }
      page.Entries.push_back(std::move(e));
    }
    // Records that further entries exist without keeping the token, so a caller can say so but
    // cannot fetch the next page from this result.
    page.More = doc.contains("nextPageToken") && doc["nextPageToken"].is_string() &&
                !doc["nextPageToken"].get<std::string>().empty();
    return page;
  }

 private:
  Settings settings_;
  std::shared_ptr<gcs::TokenSource> tokens_;
};

}  // namespace

// Checks nothing itself: a missing project or service stays empty, and NewLogListerFromEnv then
// returns null.
Settings Settings::FromEnvironment() {
  Settings s;
  s.Project = Env("FIREBASE_PROJECT_ID");
  if (s.Project.empty()) s.Project = Env("GOOGLE_CLOUD_PROJECT");
  s.Service = Env("K_SERVICE");
  // Without the variable, MetadataBase keeps the default that Settings gives it.
  if (std::string host = Env("GCE_METADATA_HOST"); !host.empty()) s.MetadataBase = "http://" + host;
  return s;
}

std::string EntryMessage(std::string_view entry_json) {
  nlohmann::json entry = nlohmann::json::parse(entry_json, nullptr, false);
  // Broken JSON and non-objects get the same placeholder as an entry without a payload.
  return entry.is_object() ? Capped(MessageOf(entry)) : std::string(kNoMessage);
}

std::shared_ptr<LogLister> NewLogListerFromEnv(const Context& ctx, const Settings& settings, log::Logger& logger) {
  // Returns quietly, without a warning, since no token has been tried yet; callers must be ready
  // for null.
  if (settings.Project.empty() || settings.Service.empty()) return nullptr;
  std::shared_ptr<gcs::TokenSource> tokens = gcs::MetadataTokens(settings.MetadataBase);
  // The default credentials are there when they give a token.
  if (auto token = tokens->Token(ctx); !token) {
    logger.Warn("gcpops: Cloud Logging client unavailable; admin errors panel disabled", {{"error", token.error()}});
    return nullptr;
  }
  // Hands over the same token source that was just tried.
  return std::make_shared<Lister>(settings, std::move(tokens));
}

}  // namespace ot::gcpops
