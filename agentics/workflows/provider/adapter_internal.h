// What the three vendor adapters share beyond the stream machinery: the wording of a vendor's
// failure answer. Internal to the package.
#pragma once

#include <string_view>

#include "agentics/workflows/provider/sse_client.h"
#include "agentics/workflows/provider/vendor.h"
#include "base/errors/error.h"

namespace ot::provider::adapter_internal {

// The most of a vendor's own message a failure text quotes.
inline constexpr size_t kMaxVendorMessage = 1024;

// "status 401: <the vendor's message>", with the message taken from the body's error.message
// (or the body itself), cut at kMaxVendorMessage and with every quote of the key masked. The
// HTTPStatus stays reachable through the error.
Error StatusFailure(const HTTPStatus& answer, const APIKey& key);

// `err` with every quote of the key masked in its text (the error is then a new leaf that
// keeps `err` as its cause, so Is and As still find what it wraps).
Error Masked(const Error& err, const APIKey& key);

}  // namespace ot::provider::adapter_internal
