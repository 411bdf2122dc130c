// The deployment a process belongs to, from the environment variable OT_ENV, and what is
// derived from it: the git branch lab sync commits to and the prefix of a lab's objects in its
// bucket, so that several deployments share one repository and one bucket per lab.
//
//   OT_RETURN_IF_ERROR(labenv::Validate());         // first step of the registry's start
//   std::string env = labenv::Environment();         // "dev" when OT_ENV is unset or empty
//   labenv::SyncBranch();                            // "main" for prod, else the name
//   labenv::BucketPrefixFor(env, lab.Slug);          // "dev-acme"
//
// The variable is read at every call through the lookup (getenv by default), never cached and
// never written: nothing here calls setenv, so reading is safe from any thread. Tests pass a
// lookup of their own instead of changing the process environment.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/errors/error.h"
#include "data/models/slug.h"

namespace ot::labenv {

inline constexpr std::string_view kVariable = "OT_ENV";
inline constexpr std::string_view kDefaultEnvironment = "dev";

// The value of an environment variable, or nothing when it is unset.
using Lookup = std::function<std::optional<std::string>(std::string_view name)>;
// The process environment (getenv).
std::optional<std::string> ProcessLookup(std::string_view name);

// OT_ENV, or "dev" when it is unset or empty.
std::string Environment(const Lookup& lookup = ProcessLookup);
// Nothing when the name is 1 to 16 characters of a lowercase letter followed by lowercase
// letters, digits or hyphens; else `OT_ENV="...": must be a short lowercase slug (dev,
// staging, prod, ...)`.
Status Validate(const Lookup& lookup = ProcessLookup);
Status ValidateName(std::string_view environment);
// "main" for the environment "prod", else the environment's name. Not validated.
std::string SyncBranch(const Lookup& lookup = ProcessLookup);
// The environment's name, "-" and the lab slug ("dev-acme"), without a slash. Not validated.
std::string BucketPrefix(const models::Slug& lab, const Lookup& lookup = ProcessLookup);
std::string BucketPrefixFor(std::string_view environment, const models::Slug& lab);

}  // namespace ot::labenv
