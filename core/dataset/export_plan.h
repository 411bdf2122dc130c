// How a table export is planned: which relations, and in what row order. Pure functions of the
// catalog listing, so that the order rules can be checked without a database.
#pragma once

#include <string>
#include <vector>

#include "base/errors/error.h"

namespace ot::dataset {

// The columns of one table or view of schema main, in column order.
struct RelationColumns {
  std::vector<std::string> columns;
  std::vector<std::string> variants;  // its VARIANT columns, in column order
  bool table = false;                 // false for a view
};

// The columns that order an exported relation, by which columns it has (names compared exactly):
//   ID                                          -> turn, ID (or ID without turn)
//   turn, partition, seq                        -> turn, partition, seq
//   turn, partition, entity_type, instance_id,
//     and it is a table                         -> those four and rowid
//   row, col                                    -> turn, row, col (or row, col without turn)
//   node                                        -> turn, node (or node without turn)
//   from, to                                    -> from, to
// The first rule that applies wins; none: no order.
std::vector<std::string> ExportOrder(const RelationColumns& relation);

// " ORDER BY " and the columns through QuoteColumn (rowid bare); empty text for no columns.
std::string OrderBy(const std::vector<std::string>& columns);

// The asked names, each of which must be among `all` ("the dataset has no table %q; its tables
// are %s"), without repeats and in ascending byte order; all of `all` when none are asked.
Result<std::vector<std::string>> SelectTables(const std::vector<std::string>& all,
                                              const std::vector<std::string>& asked);

}  // namespace ot::dataset
