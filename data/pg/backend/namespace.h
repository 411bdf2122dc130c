// From a store namespace to the schema that holds its records, and to the schema's migration
// lock.
//
//   SchemaName("team-a")        -> "ot_team_a"
//   SchemaName("Team")          -> error "postgres: invalid store namespace \"Team\" (want ...)"
//   MigrationLockID("ot_local") -> the signed 64-bit advisory lock id of that schema
//
// Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/errors/error.h"

namespace ot::backend {

// A namespace is 1 to 31 characters of lowercase letters, digits and hyphens, not starting with
// a hyphen; fails with "invalid store namespace %q (want lowercase [a-z0-9-], 1-31 chars)".
Status ValidateNamespace(std::string_view ns);

// "ot_" and the namespace with every hyphen replaced by an underscore; a namespace that fails
// validation gives "postgres: %w" wrapping the validation error.
Result<std::string> SchemaName(std::string_view ns);

// The namespace a schema name stands for (hyphens restored), or empty when the name does not
// start with "ot_".
std::string NamespaceOfSchema(std::string_view schema);

// CRC-64/XZ of the bytes (reflected ECMA-182 polynomial, initial and final value all ones).
uint64_t Crc64XZ(std::string_view bytes);

// The advisory lock id that serialises migrations of one schema: CRC-64/XZ of its name, its 64
// bits read as a signed integer.
int64_t MigrationLockID(std::string_view schema);

}  // namespace ot::backend
