// Pieces shared by the files of the package; not for callers.
#pragma once

#include <any>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/errors/error.h"
#include "base/canonjson/json.h"
#include "features/animation/animation.h"

namespace ot::animation {

inline constexpr int kMaxRefHops = 8;
inline constexpr int64_t kMaxSnapshotDistinct = 13;

// An error wrapping the sentinel: "invalid projection spec: " and the formatted reason.
template <class... A>
Error Invalid(std::string_view format, A&&... args);

// ^[A-Za-z_][A-Za-z0-9_ ]*$
bool IsProjIdent(std::string_view name);
bool ValidFromPath(std::string_view from);

struct RefPath {
  std::vector<std::string> Hops{};
  std::string Field{};
};
// The parsers' messages do not wrap the sentinel; their callers do.
ot::Result<RefPath> ParseRefPath(std::string_view from);
ot::Result<std::string> ParseEpisodeBoundary(std::string_view boundary);  // wraps the sentinel
ot::Result<std::pair<std::string, std::string>> ParseAggFilter(std::string_view filter);
ot::Status ValidateFoldPath(std::string_view path);
ot::Status ValidateSnapshotOf(std::string_view of);
ot::Status ValidateSnapshotWindow(const SnapshotWindow& window);

// SQL builders (blocks.cpp, shapes.cpp, aggregates.cpp).
ot::Result<std::string> CompileGlobalSnapshotSQL(const Spec& spec);
ot::Result<std::string> CompileEntityTimelineSQL(const Spec& spec);
ot::Result<std::string> CompileEpisodesSQL(const Spec& spec);
ot::Result<std::string> CompileAggregatesSQL(const Spec& spec);

// Snapshot reads (snapshot.cpp).
ot::Result<SnapshotResult> ProjectSnapshotIndex(const ProjectionDataset& dataset, const SnapshotIndex& index);
ot::Result<SnapshotResult> ProjectSnapshotWindow(const ProjectionDataset& dataset, const SnapshotWindow& window);
std::string SnapshotTable(std::string_view of);
std::string SnapshotType(std::string_view data_type);

// Cell readers (cells.cpp). A cell is one value of a model::DatasetRows row.
ot::Result<int64_t> CellInt(const std::any& cell);
std::optional<double> CellFloat(const std::any& cell);
bool CellIsNull(const std::any& cell);
const std::string* CellText(const std::any& cell);
// A JSON text cell decoded into a JSON value (numbers as 64-bit floats); NULL gives null.
ot::Result<canonjson::Value> DecodeJSONCell(const std::any& cell);
// Decodes JSON text into a JSON value, numbers as 64-bit floats.
ot::Result<canonjson::Value> ParseJSONText(std::string_view text);
// The cell's fixed JSON encoding for a raw table.
std::string CellJSON(const std::any& cell);
// "%T" of a cell: the Go-style type name of its value.
std::string CellTypeName(const std::any& cell);
std::string CellDefaultForm(const std::any& cell);

}  // namespace ot::animation

#include "base/printfmt/printfmt.h"

namespace ot::animation {
template <class... A>
Error Invalid(std::string_view format, A&&... args) {
  return Error::WithCause(
      std::string(ErrInvalidProjectionSpec.message()) + ": " + printfmt::Sprintf(format, std::forward<A>(args)...),
      Error::From(ErrInvalidProjectionSpec));
}
}  // namespace ot::animation
