/*
 * Names the alternative a column value holds, for error messages such as the one Slug::Scan
 * builds.
 */
#include "data/models/sql_value.h"

namespace ot::models {

std::string ColumnTypeName(const ColumnValue& value) {
  // std::visit needs a result for each alternative, NULL included.
  struct Namer {
    std::string operator()(std::monostate) const { return "<nil>"; }
    std::string operator()(const std::string&) const { return "string"; }
    std::string operator()(const ColumnBytes&) const { return "[]uint8"; }
    std::string operator()(int64_t) const { return "int64"; }
    std::string operator()(double) const { return "float64"; }
    std::string operator()(bool) const { return "bool"; }
  };
  return std::visit(Namer{}, value);
}

}  // namespace ot::models
