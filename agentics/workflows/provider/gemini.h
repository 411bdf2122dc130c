// The Gemini adapter: a Model over the streamed generate-content call (API version v1beta),
// its builder and the Gemini key check.
//
//   models.RegisterVendor(provider::VendorGemini, provider::NewGemini(http));
//
// Requests go to POST {base}/v1beta/models/{model}:streamGenerateContent?alt=sse with the key
// in the x-goog-api-key header, never in the address, where failures and logs would show it.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "agentics/workflows/provider/models.h"
#include "agentics/workflows/provider/sse_client.h"

namespace ot::provider {

inline constexpr std::string_view kGeminiBase = "https://generativelanguage.googleapis.com";

Builder NewGemini(std::shared_ptr<const StreamClient> http, AdapterOptions options = {});

// Gets the model with the key: ok, RejectedKey on 401 or 403 or a detail reading
// "API_KEY_INVALID", any other failure as it is.
Status CheckGeminiKey(const Context& ctx, const StreamClient& http, const APIKey& key, std::string_view model,
                      std::string_view base = {});

// The request body the adapter sends; exposed for the adapter's goldens.
ot::Result<std::string> GeminiRequestBody(const Request& request);

}  // namespace ot::provider
