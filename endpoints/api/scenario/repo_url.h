// The checks on a lab's git remote and bucket name that the lab routes run before they resolve
// the caller.
//
//   if (Status s = scenario::validateRepoURL(body.repo_url); !s.ok()) answer 422 with its text;
//   std::string host = scenario::RepoHost("https://github.com/acme/lab.git");   // "github.com"
//
// Pure functions; thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "base/errors/status.h"

namespace ot::scenario {

inline constexpr Sentinel ErrRepoURLNotHTTPS{"repo_url must be an https:// git URL"};
inline constexpr Sentinel ErrRepoURLCredentials{"repo_url must not carry credentials; store the token as github_pat"};
inline constexpr Sentinel ErrBucketName{"bucket is not a valid bucket name"};

// The parts of an absolute URL the lab routes look at.
struct URLParts {
  std::string Scheme;     // lower-cased
  std::string UserInfo;   // the text before "@" in the authority; empty when there is none
  bool HasUserInfo = false;
  std::string Host;       // lower-cased, without port and without IPv6 brackets
};

// "scheme://authority[/...]" split into its parts; false for a text of any other shape (no
// scheme, no "//", a scheme with characters outside letters, digits, "+", "-" and ".").
bool ParseURL(std::string_view text, URLParts& out);

// Empty is valid. Otherwise an https URL with a host (the scheme in any case), and without
// user information, since a token written there would be stored and shown in the clear.
Status validateRepoURL(std::string_view text);

// The host of a valid repository address; empty for the empty one.
std::string RepoHost(std::string_view text);

// Empty is valid; otherwise 3 to 222 lower-case letters, digits, dots, underscores and
// hyphens that begin and end with a letter or digit.
Status validateBucket(std::string_view name);

}  // namespace ot::scenario
