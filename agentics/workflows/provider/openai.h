// The OpenAI Responses adapter: a Model over the streamed create-response call, its builder
// and the OpenAI key check.
//
//   models.RegisterVendor(provider::VendorOpenAI, provider::NewOpenAI(http));
//
// Requests go to POST {base}/v1/responses with a bearer key. Reasoning models carry their
// encrypted reasoning to the next turn inside the continuation of the tool calls they make.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "agentics/workflows/provider/models.h"
#include "agentics/workflows/provider/sse_client.h"

namespace ot::provider {

inline constexpr std::string_view kOpenAIBase = "https://api.openai.com";

Builder NewOpenAI(std::shared_ptr<const StreamClient> http, AdapterOptions options = {});

// Counts the input tokens of "ping" for the model: ok, RejectedKey on 401 or 403, any other
// failure as it is.
Status CheckOpenAIKey(const Context& ctx, const StreamClient& http, const APIKey& key, std::string_view model,
                      std::string_view base = {});

// The request body the adapter sends; exposed for the adapter's goldens.
ot::Result<std::string> OpenAIRequestBody(std::string_view model, const Request& request);

}  // namespace ot::provider
