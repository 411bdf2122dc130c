// Where one secret lives: an owner (a user or a lab) and a credential kind.
//
//   secrets::Owner key = secrets::LabAnthropicKey(lab_id);   // "lab/<uuid>/anthropic"
//   OT_RETURN_IF_ERROR(key.Validate());                      // outside input: check first
//
// Plain values; thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "base/context/context.h"
#include "base/errors/status.h"
#include "platform/auth/secrets/secrets.h"

namespace ot::secrets {

// "user" or "lab".
using OwnerKind = std::string;
inline constexpr std::string_view OwnerUser = "user";
inline constexpr std::string_view OwnerLab = "lab";

struct Owner {
  OwnerKind Kind;
  std::string ID;  // a user's id, or a lab's id as its 36-character UUID text
  CredentialKind Credential;

  // Kind, id and credential kind joined by "/".
  std::string Path() const;
  // The kind is "user" or "lab" ("secret store: unknown owner kind %q"); the id is one safe
  // path segment ("secret store: invalid owner id %q"); the credential is one of the six and
  // allowed for the kind ("secret store: credential kind %q is lab-only", "secret store:
  // unknown credential kind %q").
  Status Validate() const;

  friend bool operator==(const Owner&, const Owner&) = default;
};

// A text that is non-empty, neither "." nor "..", and holds no "/" and no "\".
bool SafeSegment(std::string_view text);

Owner LabCredential(std::string_view lab_id, const CredentialKind& kind);
Owner LabAnthropicKey(std::string_view lab_id);
Owner LabGitHubPAT(std::string_view lab_id);
Owner LabGCSServiceAccount(std::string_view lab_id);

// The durable side of the secret store. Get of an owner with nothing stored gives the empty key
// and no error; Delete of an owner with nothing stored succeeds. Implementations must be safe
// for concurrent use and must never put a key's text into an error.
// The failure of a Store whose keeper of secrets cannot be reached at all (no service is
// running), found with Is: callers that read keys on every request say so once, not each time.
inline constexpr Sentinel ErrStoreUnreachable{"the secret store cannot be reached"};

class Store {
 public:
  virtual ~Store() = default;
  virtual Status Delete(const Context& ctx, const Owner& owner) = 0;
  virtual Result<APIKey> Get(const Context& ctx, const Owner& owner) = 0;
  virtual Status Set(const Context& ctx, const Owner& owner, const APIKey& key) = 0;
};

}  // namespace ot::secrets
