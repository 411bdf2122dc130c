// Sizing a grid from its size: list or its character map.
#include <cstdint>

#include "base/errors/error_list.h"
#include "base/printfmt/printfmt.h"
#include "base/text/split.h"
#include "core/engine/compile/load/environment/capped_problems.h"
#include "core/engine/compile/load/environment/grid.h"
#include "core/engine/compile/load/environment/rules.h"
#include "core/engine/issue/rule.h"
#include "core/engine/model/provenance/config_path.h"

namespace ot::environment {
namespace {

using provenance::ConfigPath;

Error MapViolation(const ConfigPath& path, std::string text) {
  return issue::Violation{ruleEnvMap, path, {std::move(text)}}.AsError();
}

// The size list as %v prints it: [5 5].
printfmt::Arg SizeArg(const std::vector<yaml::Int>& size) {
  printfmt::Arg::List items;
  for (int64_t n : size) items.emplace_back(n);
  return printfmt::Arg(std::move(items));
}

// Rows and Cols from the map; each row of another width is refused.
Status MeasureMap(const std::vector<std::string_view>& lines, spatial::Environment& env) {
  // Needs at least one line, because front() is read below. MapLines meets this even for an empty
  // text, which gives one empty row.
  const ConfigPath grid = ConfigPath::Environment().Map().Property("grid");
  CappedProblems rows("rows", grid);
  env.Rows = static_cast<int64_t>(lines.size());
  env.Cols = static_cast<int64_t>(lines.front().size());
  for (size_t r = 0; r < lines.size(); ++r) {
    const auto width = static_cast<int64_t>(lines[r].size());
    // Row 0 sets the width for the whole map, so it never reports itself. Rows of 3, 2 and 3
    // characters give Cols = 3 and one problem, at row 1.
    if (width == env.Cols) continue;
    rows.Add(MapViolation(
        ConfigPath::Environment().Map().Grid(static_cast<int>(r)),
        printfmt::Sprintf("row %d is %d characters wide, row 0 is %d: the map must be rectangular", r, width, env.Cols)));
  }
  if (env.Cols == 0) rows.Add(MapViolation(grid, "the grid must contain at least one column"));
  return rows.Join();
}

}  // namespace

std::vector<std::string_view> MapLines(std::string_view grid) {
  while (!grid.empty() && grid.back() == '\n') grid.remove_suffix(1);
  // Only line feeds are trimmed, so a carriage return stays part of its row. The views point into
  // the caller's text, which must outlive them.
  return text::Split(grid, '\n');
}

Status SizeGrid(const std::optional<std::vector<yaml::Int>>& size,
                const std::optional<std::vector<std::string_view>>& lines, spatial::Environment& env) {
  ErrorList errors;
  const bool size_given = size.has_value();
  // The map is measured first because the size list is then compared with env.Rows and env.Cols,
  // and the map's measure stands if they disagree.
  if (lines.has_value()) errors.Add(MeasureMap(*lines, env));

  const ConfigPath size_path = ConfigPath::Environment().Property("size");
  if (!size_given && !lines.has_value()) {
    errors.Add(MapViolation(ConfigPath::Environment(), "the environment needs a map or a size: [rows, cols]"));
  } else if (size_given) {
    const std::vector<yaml::Int>& rc = *size;
    // The length is tested first, so rc[0] and rc[1] are read only from a list of two.
    const bool valid = rc.size() == 2 && rc[0] >= 1 && rc[1] >= 1;
    if (!valid) {
      errors.Add(MapViolation(size_path, printfmt::Sprintf("size %v must be [rows, cols], both at least 1", SizeArg(rc))));
    } else if (!lines.has_value()) {
      env.Rows = rc[0];
      env.Cols = rc[1];
    } else if (rc[0] != env.Rows || rc[1] != env.Cols) {
      errors.Add(MapViolation(
          size_path, printfmt::Sprintf("size %v disagrees with the %d\u00d7%d map", SizeArg(rc), env.Rows, env.Cols)));
    }
  }

  // Dividing the limit avoids a product that could overflow: for 1×INT64_MAX the quotient is 0,
  // and 1 > 0 refuses it. With 4096 columns the quotient is 4096, so 4096 rows pass and 4097 do
  // not. The first condition prevents a division by zero.
  if (env.Cols > 0 && env.Rows > kMaxGridCells / env.Cols) {
    const ConfigPath at = size_given ? size_path : ConfigPath::Environment().Map().Property("grid");
    errors.Add(MapViolation(at, printfmt::Sprintf("a %d\u00d7%d grid has more than the %d cells an environment may hold",
                                               env.Rows, env.Cols, kMaxGridCells)));
  }
  return errors.Join();
}

}  // namespace ot::environment
