// Helpers shared by the service's files; not part of the package's interface.
#pragma once
#include <string>
#include <string_view>

#include "base/errors/error.h"
#include "data/models/actor.h"
#include "data/models/records.h"
#include "platform/auth/principal.h"

namespace ot::lab {

// A signed-in caller whose root domain equals the lab's, letter case aside.
bool SameRootDomain(const auth::Principal& principal, const models::Lab& record);
// Tier free or above: "authentication required" for an anonymous caller, "insufficient tier"
// for any other below it.
Status RequireSignedIn(const models::Actor& a);
// Lower-cased ASCII letters; other bytes as they are.
std::string LowerASCII(std::string_view text);
// White space trimmed from both ends.
std::string Trimmed(std::string_view text);
// A leading "gs://" removed; nothing else.
std::string_view WithoutBucketScheme(std::string_view bucket);

}  // namespace ot::lab
