// The Anthropic Messages adapter: a Model over the streamed create-message call, the builder
// the registry makes Anthropic clients with, and the Anthropic key check.
//
//   auto http = std::make_shared<provider::StreamClient>();
//   models.RegisterVendor(provider::VendorAnthropic, provider::NewAnthropic(http));
//
// Requests go to POST {base}/v1/messages with the key in x-api-key; the base address is the
// vendor's public one unless the builder is given another (a gateway, or a test's fake).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "agentics/workflows/provider/models.h"
#include "agentics/workflows/provider/sse_client.h"

namespace ot::provider {

inline constexpr std::string_view kAnthropicBase = "https://api.anthropic.com";

// Never fails: the clients it makes only hold the key, the model name and the HTTP client.
Builder NewAnthropic(std::shared_ptr<const StreamClient> http, AdapterOptions options = {});

// Asks for the model with the key: ok, RejectedKey on 401 or 403, any other failure as it is.
Status CheckAnthropicKey(const Context& ctx, const StreamClient& http, const APIKey& key, std::string_view model,
                         std::string_view base = {});

// The request body the adapter sends for `request`; exposed for the adapter's goldens.
ot::Result<std::string> AnthropicRequestBody(std::string_view model, const Request& request);

}  // namespace ot::provider
