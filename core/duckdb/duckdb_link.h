// The DuckDB library as the project links it: the C interface from libduckdb.so, fetched by
// scripts/setup into the dependency cache and found through an rpath. Result datasets will be
// built on it; for now this package only proves that the library loads and answers.
#pragma once

#include <string>

#include "base/errors/error.h"

namespace ot::duckdb {

// The version DuckDB reports for itself (SELECT library_version FROM pragma_version()),
// read from a fresh in-memory database.
Result<std::string> LibraryVersion();

}  // namespace ot::duckdb
