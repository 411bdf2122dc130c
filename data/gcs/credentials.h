// Access tokens for the storage service: the metadata server's token of the machine's default
// account, or a token exchanged for a signed assertion of a service-account key document.
// Tokens are cached until a minute before they expire. Tokens and keys never appear in an error.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "base/context/context.h"
#include "base/errors/status.h"

namespace ot::gcs {

class TokenSource {
 public:
  virtual ~TokenSource() = default;
  // A bearer token; thread-safe.
  virtual Result<std::string> Token(const Context& ctx) = 0;
};

// The default account's token from the metadata server at `metadata_base` ("http://host").
std::shared_ptr<TokenSource> MetadataTokens(std::string metadata_base);
// A token for the key document (JSON with client_email, private_key, token_uri); "reading the
// key document: ..." when it lacks one of them or the key does not load.
Result<std::shared_ptr<TokenSource>> ServiceAccountTokens(const std::string& key_document);

}  // namespace ot::gcs
