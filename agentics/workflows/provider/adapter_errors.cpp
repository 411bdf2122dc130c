#include <nlohmann/json.hpp>

#include "agentics/workflows/provider/adapter_internal.h"
#include "agentics/workflows/provider/anthropic.h"
#include "base/printfmt/printfmt.h"
#include "base/text/utf8.h"
#include "platform/auth/secrets/secrets.h"

namespace ot::provider {

Error StatusVerdict(const Vendor& vendor, int status, Error err) {
  if (status == 401 || status == 403) return RejectedKey(vendor, status);
  return err;
}

namespace adapter_internal {

namespace {

std::string VendorMessage(std::string_view body) {
  nlohmann::json parsed = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_array() && !parsed.empty()) parsed = parsed[0];  // a list of errors: the first says enough
  if (parsed.is_object()) {
    auto error = parsed.find("error");
    if (error != parsed.end() && error->is_object()) {
      auto message = error->find("message");
      if (message != error->end() && message->is_string()) return message->get<std::string>();
    }
  }
  return std::string(body);
}

}  // namespace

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

}  // namespace adapter_internal
}  // namespace ot::provider
