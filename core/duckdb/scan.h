// Reading one value out of a DuckDB vector of a result chunk.
#pragma once

#include <duckdb.h>

#include "base/errors/error.h"
#include "core/duckdb/value.h"

namespace ot::duckdb {

// The value at `row` of `vector`, whose type is `type`, as Value::Data describes.
Result<Value> ReadValue(duckdb_vector vector, duckdb_logical_type type, idx_t row);

}  // namespace ot::duckdb
