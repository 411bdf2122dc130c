// The kinds of credentials users and labs hand to the system, and the key text that never
// prints in the clear.
//
//   secrets::APIKey key("sk-live-0123456789abcd");
//   log::Info("using key {}", key.String());     // "…abcd"
//   client.SetKey(key.Reveal());                 // the only way to read the text
//
// APIKey has no conversion to a plain text; String, LogValue and the stream and test
// printers all give the masked form. Plain values; safe to share between threads.
#pragma once

#include <array>
#include <compare>
#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>

namespace ot::secrets {

// A named text naming one kind of credential.
class CredentialKind {
 public:
  CredentialKind() = default;
  explicit CredentialKind(std::string text) : text_(std::move(text)) {}
  explicit CredentialKind(const char* text) : text_(text) {}

  const std::string& String() const { return text_; }
  bool empty() const { return text_.empty(); }

  friend bool operator==(const CredentialKind&, const CredentialKind&) = default;
  friend auto operator<=>(const CredentialKind&, const CredentialKind&) = default;

 private:
  std::string text_;
};

// API keys of the three model providers (user and lab owners).
inline const CredentialKind CredentialAnthropic{"anthropic"};
inline const CredentialKind CredentialOpenAI{"openai"};
inline const CredentialKind CredentialGemini{"gemini"};
// The owner's preferred model provider, stored as one of the three kinds above.
inline const CredentialKind CredentialPreferredProvider{"preferred-provider"};
// The git personal access token of a lab's repository (labs only).
inline const CredentialKind CredentialGitHubPAT{"github-pat"};
// The service-account key of a lab's storage bucket (labs only).
inline const CredentialKind CredentialGCSServiceAccount{"gcs-service-account"};

// The model providers in the order every loop over providers takes them.
inline const std::array<CredentialKind, 3> ModelProviderCredentials = {CredentialAnthropic, CredentialOpenAI,
                                                                       CredentialGemini};

// A secret key text.
class APIKey {
 public:
  APIKey() = default;
  explicit APIKey(std::string text) : text_(std::move(text)) {}

  // Empty for an empty key; "…" and the key's last four bytes for a key longer than eight
  // bytes; "…" alone for a key of one to eight bytes.
  std::string String() const;
  // The same masked text, for log fields.
  std::string LogValue() const { return String(); }
  // The key text itself.
  const std::string& Reveal() const { return text_; }
  // The key is not empty.
  bool Set() const { return !text_.empty(); }

  friend bool operator==(const APIKey&, const APIKey&) = default;

 private:
  std::string text_;
};

// `text` with every occurrence of `key` replaced by the key's masked form, for texts that
// may quote a key back (a vendor's error message, a failure that names a request).
std::string WithoutKey(std::string text, std::string_view key);

// Streams and test failures print the masked form too.
std::ostream& operator<<(std::ostream& out, const APIKey& key);
void PrintTo(const APIKey& key, std::ostream* out);

}  // namespace ot::secrets
