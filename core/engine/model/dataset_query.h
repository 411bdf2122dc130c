// The query operation through which every read of an experiment's result dataset runs, and the
// rows it hands back.
//
//   model::DatasetQuery query = ...;   // from a read session over the dataset
//   OT_ASSIGN_OR_RETURN(model::DatasetRows rows,
//                       query(ctx, 0, "SELECT count(*) FROM main.herd WHERE age >= ?", {int64_t{3}}));
//   int64_t n = std::any_cast<int64_t>(rows.Rows[0][0]);
//
// Values travel as std::any, as the database session holds them: null is an empty any; booleans,
// 64-bit integers (every integer width), 64-bit floats and texts are bool, int64_t, double and
// std::string; other kinds (times, lists, maps, exact numbers) are the session's own value types.
// Arguments take the same kinds. A statement the database refuses fails with a StatementError
// (outcome.h). Whether a query may be called from several threads is its maker's to say.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/errors/error.h"

namespace ot {
class Context;
}

namespace ot::model {

struct DatasetRows {
  std::vector<std::string> Columns{};
  std::vector<std::vector<std::any>> Rows{};
  bool Truncated = false;  // the row limit cut the result short
};

// (context, row limit (0 or less: all), SQL text, arguments) -> rows.
using DatasetQuery = std::function<Result<DatasetRows>(const Context& ctx, int64_t row_limit, const std::string& sql,
                                                       const std::vector<std::any>& args)>;

}  // namespace ot::model
