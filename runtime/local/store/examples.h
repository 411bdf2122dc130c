// The shipped examples in the lab's published workbench: first install, staleness, reinstall.
#pragma once

#include <memory>
#include <string>

#include "base/context/context.h"
#include "base/errors/error.h"
#include "manage/laboratory/registry/registry.h"
#include "runtime/local/store/store.h"

namespace ot::localstore {

// <root>/local/published.
std::string PublishedFolder(const std::string& root);

// Copies the examples into the published folder, then records their fingerprint (only after
// the whole copy, so a failed install is retried at the next start). Nothing without an
// installer. "installing the bundled examples: %w".
Status Install(const Examples& examples, const std::string& root);

// Whether the installed examples differ from the shipped ones: never without a fingerprint;
// always when no fingerprint file is there. "reading the installed examples' fingerprint: %w".
Result<bool> Stale(const Examples& examples, const std::string& root);

// Copies the shipped examples beside the published folder, deletes the published scenarios
// whose slugs are example folders, moves the new folders in, rewrites the fingerprint and
// reconciles the lab's rows. Scenarios of other slugs stay. Nothing is deleted when the copy
// fails. Errors wrapped "replacing the bundled examples: %w".
Status Replace(const Context& ctx, registry::Registry& reg, const Examples& examples);

}  // namespace ot::localstore
