// The query operation through which dataset reads of the experiment layer run, and its rows.
//
//   DatasetQuery query = ...;  // bound to a read session or a confined query of one dataset
//   OT_ASSIGN_OR_RETURN(DatasetRows rows, query(ctx, 1, "SELECT count(*) FROM dataset.orders", {}));
//   std::get<int64_t>(rows.Rows[0][0]);
//
// A statement the database refuses comes back as an error carrying a StatementError
// (outcome.h); any other failure (the session, a limit, a cancelled context) as a plain error.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "base/context/context.h"
#include "base/errors/error.h"

namespace ot::model {

// One value of a result row: SQL NULL, a truth value, an integer of any width (as 64 bits), a
// float, or text (every other type arrives in its text form).
using DatasetValue = std::variant<std::monostate, bool, int64_t, double, std::string>;

struct DatasetRows {
  std::vector<std::string> Columns{};
  std::vector<std::vector<DatasetValue>> Rows{};
  bool Truncated = false;  // the row limit cut the result
};

// (context, row limit (0 or less: all rows), SQL, arguments) → rows.
using DatasetQuery = std::function<Result<DatasetRows>(const Context& ctx, int64_t row_limit, const std::string& sql,
                                                       const std::vector<DatasetValue>& args)>;

}  // namespace ot::model
