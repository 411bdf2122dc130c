/*
 * Turns each warehouse call into one authenticated GET and its answer into a JSON object or a
 * short error. The public calls only build an escaped path; Get adds the token, caps the answer's
 * size and tells the failures apart. The methods are const and change no member, and time limits
 * come from the caller's context.
 */
#include "features/bq/client.h"

#include <nlohmann/json.hpp>

#include "base/httpclient/httpclient.h"
#include "base/printfmt/printfmt.h"
#include "base/text/shorten.h"
#include "base/text/url_escape.h"

namespace ot::bq {
namespace {

// Schemas and five rows fit well within this; a larger answer is not one we asked for.
constexpr size_t kMaxAnswerBytes = size_t{8} << 20;
// Bounds how much of the warehouse's own text can end up in an error.
constexpr size_t kMaxVendorMessageBytes = 1024;

std::string DatasetPath(std::string_view project, std::string_view dataset) {
  return "/projects/" + text::PathEscape(project) + "/datasets/" + text::PathEscape(dataset);
}

}  // namespace

Result<nlohmann::json> Client::Get(const Context& ctx, const std::string& path) const {
  // The token is requested for each call instead of being kept here, so renewing it is left to the
  // token source.
  OT_ASSIGN_OR_RETURN(std::string token, credentials_->Token(ctx));
  auto res = httpclient::Do(ctx, {.URL = base_url_ + path,
                                  .Headers = {{"Authorization", "Bearer " + token}, {"Accept", "application/json"}},
                                  .MaxResponseBytes = kMaxAnswerBytes});
  if (!res) return Fail(res.error());
  // With exceptions turned off, malformed text gives a discarded value, which is not an object and
  // so fails both object checks below.
  nlohmann::json body = nlohmann::json::parse(res->Body, nullptr, false);
  // Checked before the body's shape, so a failure whose body is not JSON still reports its status,
  // with an empty message.
  if (res->Status != 200) {
    std::string message;
    if (body.is_object() && body.contains("error") && body["error"].is_object() && body["error"].contains("message") &&
        body["error"]["message"].is_string()) {
      message = body["error"]["message"].get<std::string>();
    }
    return Fail(printfmt::Sprintf("status %d: %s", static_cast<int64_t>(res->Status),
                                  std::string(text::PrefixWithin(message, kMaxVendorMessageBytes))));
  }
  if (!body.is_object()) return Fail("the answer is not a JSON object");
  return body;
}

Result<nlohmann::json> Client::ListTables(const Context& ctx, std::string_view project, std::string_view dataset,
                                          int max) const {
  // `max` is an integer and needs no escaping, unlike the ids.
  return Get(ctx, DatasetPath(project, dataset) + "/tables?maxResults=" + std::to_string(max));
}

Result<nlohmann::json> Client::GetTable(const Context& ctx, std::string_view project, std::string_view dataset,
                                        std::string_view table) const {
  return Get(ctx, DatasetPath(project, dataset) + "/tables/" + text::PathEscape(table));
}

Result<nlohmann::json> Client::ListRows(const Context& ctx, std::string_view project, std::string_view dataset,
                                        std::string_view table, int max) const {
  return Get(ctx, DatasetPath(project, dataset) + "/tables/" + text::PathEscape(table) + "/data?maxResults=" +
                      std::to_string(max));
}

}  // namespace ot::bq
