#include "agentics/workflows/provider/adapter_internal.h"
#include "base/printfmt/printfmt.h"
#include "base/text/utf8.h"
#include "platform/auth/secrets/secrets.h"

namespace ot::provider {

namespace adapter_internal {

namespace {

std::string VendorMessage(std::string_view body) {
  Json parsed = Json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_array() && !parsed.empty()) parsed = Json(parsed[0]);  // a list of errors: the first says enough
  const Json& error = Object(parsed, "error");
  if (std::string message = Member<std::string>(error, "message"); !message.empty()) return message;
  if (parsed.is_discarded() || !parsed.is_object()) return std::string(body);
  return {};
}

}  // namespace

ot::Result<Json> ParseObject(std::string_view text) {
  Json parsed = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return Fail(Error::New("not valid JSON"));
  if (!parsed.is_object()) return Fail(Error::New("not a JSON object"));
  return parsed;
}

const Json& Object(const Json& object, std::string_view name) {
  static const Json kEmpty = Json::object();
  if (!object.is_object()) return kEmpty;
  auto it = object.find(name);
  return it != object.end() && it->is_object() ? *it : kEmpty;
}

std::string Body(const Json& body) { return body.dump(-1, ' ', false, Json::error_handler_t::replace); }

Error StatusFailure(const HTTPStatus& answer, const APIKey& key) {
  std::string message = VendorMessage(answer.Body);
  // Masked before it is cut, so that a cut cannot leave a quoted key's head unmasked.
  message = secrets::WithoutKey(std::move(message), key.Reveal());
  if (message.size() > kMaxVendorMessage) message = text::ToValidUTF8(message.substr(0, kMaxVendorMessage)) + "\u2026";
  return Error::Typed(HTTPStatus{.Status = answer.Status, .Detail = std::move(message)}, "HTTPStatus");
}

Error Masked(const Error& err, const APIKey& key) {
  const std::string text = secrets::WithoutKey(err.message(), key.Reveal());
  if (text == err.message()) return err;
  return Error::WithCause(text, err);
}

Opener<Json> JsonEvents(std::shared_ptr<const StreamClient> http, APIKey key, HTTPRequest request,
                        bool error_events_fail) {
  return [http = std::move(http), key = std::move(key), request = std::move(request),
          error_events_fail](const Context& ctx) -> Seq<Json> {
    return [http, key, request, error_events_fail, ctx](const Yield<Json>& yield) {
      http->Events(ctx, request)([&](const SSEEvent& event, const Status& status) {
        if (!status.ok()) {
          const HTTPStatus* answer = PayloadOf<HTTPStatus>(status.error());
          return yield({}, answer ? StatusFailure(*answer, key) : Masked(status.error(), key));
        }
        Json parsed = Json::parse(event.Data, nullptr, /*allow_exceptions=*/false);
        if (parsed.is_discarded() || !parsed.is_object()) return yield({}, Error::New("an event that is not a JSON object"));
        if (error_events_fail && Member<std::string>(parsed, "type") == "error") {
          const Json& error = Object(parsed, "error");
          return yield({}, Masked(Error::New(Member<std::string>(error, "type") + ": " + Member<std::string>(error, "message")), key));
        }
        return yield(parsed, Status());
      });
    };
  };
}

Status CheckAnswer(const Context& ctx, const StreamClient& http, const Vendor& vendor, const APIKey& key,
                   const HTTPRequest& request) {
  ot::Result<HTTPResponse> answer = http.Do(ctx, request);
  if (!answer.ok()) return Masked(answer.error(), key);
  if (answer->Status >= 200 && answer->Status < 300) return {};
  return StatusVerdict(vendor, answer->Status, StatusFailure({.Status = answer->Status, .Body = answer->Body}, key));
}

}  // namespace adapter_internal
}  // namespace ot::provider
