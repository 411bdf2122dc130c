// What the three vendor adapters share beyond the stream machinery: reading the vendors' JSON,
// opening a vendor's event stream, and the wording of a vendor's failure answer. Internal to
// the package.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <string_view>

#include "agentics/workflows/provider/sse_client.h"
#include "agentics/workflows/provider/stream.h"
#include "agentics/workflows/provider/vendor.h"
#include "base/errors/error.h"

namespace ot::provider::adapter_internal {

// Vendor JSON keeps its members in the order written, so request bodies read as documented.
using Json = nlohmann::ordered_json;

// The most of a vendor's own message a failure text quotes.
inline constexpr size_t kMaxVendorMessage = 1024;

// The text parsed as a JSON object; "not valid JSON" or "not a JSON object" otherwise.
ot::Result<Json> ParseObject(std::string_view text);

// A member read leniently: vendors leave out what is zero or empty, so a missing, null or
// mistyped member reads as `fallback`.
template <class T>
T Member(const Json& object, std::string_view name, T fallback = {}) {
  if (!object.is_object()) return fallback;
  auto it = object.find(name);
  if (it == object.end() || it->is_null()) return fallback;
  try {
    return it->get<T>();
  } catch (const nlohmann::json::exception&) {
    return fallback;
  }
}

// The member when it is an object, else an empty object.
const Json& Object(const Json& object, std::string_view name);

// The request body text: invalid UTF-8 in texts is sent as U+FFFD.
std::string Body(const Json& body);

// "status 401: <the vendor's message>", with the message taken from the body's error.message
// (or the body itself), cut at kMaxVendorMessage and with every quote of the key masked. The
// HTTPStatus is the error's payload.
Error StatusFailure(const HTTPStatus& answer, const APIKey& key);

// `err` with every quote of the key masked in its text (a new error that keeps `err` as its
// cause, so Is and As still find what it wraps).
Error Masked(const Error& err, const APIKey& key);

// The vendor's events as JSON objects. Failed answers become StatusFailure, other transfer
// failures are masked, data that is no JSON object fails the stream; with
// `error_events_fail`, an event of type "error" fails it with "<type>: <message>".
Opener<Json> JsonEvents(std::shared_ptr<const StreamClient> http, APIKey key, HTTPRequest request,
                        bool error_events_fail);

// A plain request for a key check: ok for 2xx, the vendor's StatusVerdict otherwise.
Status CheckAnswer(const Context& ctx, const StreamClient& http, const Vendor& vendor, const APIKey& key,
                   const HTTPRequest& request);

}  // namespace ot::provider::adapter_internal
