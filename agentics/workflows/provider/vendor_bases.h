// Where the vendors are reached: their public addresses unless the environment names a
// compatible gateway (ANTHROPIC_BASE_URL, OPENAI_BASE_URL, GOOGLE_GEMINI_BASE_URL), read once
// at start-up and handed to the builders and key checks.
//
//   OT_ASSIGN_OR_RETURN(provider::VendorBases bases, provider::VendorBasesFrom(lookup));
//   models.RegisterVendor(provider::VendorOpenAI, provider::NewOpenAI(http, {.Base = bases.OpenAI}));
//
// The key travels to that address, so only https:// is accepted, or http:// to this machine's
// loopback (a local gateway, a test's fake vendor).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "agentics/workflows/provider/models.h"
#include "agentics/workflows/provider/sse_client.h"
#include "base/errors/error.h"

namespace ot::provider {

// Empty members mean the vendor's public address.
struct VendorBases {
  std::string Anthropic{};
  std::string OpenAI{};
  std::string Gemini{};
};

using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// Fails naming the variable when an address is neither https:// nor http:// to loopback.
ot::Result<VendorBases> VendorBasesFrom(const EnvLookup& env);

// The key validator over the three vendors' key checks at those addresses.
KeyValidator NewKeyValidator(std::shared_ptr<const StreamClient> http, const VendorBases& bases);

}  // namespace ot::provider
