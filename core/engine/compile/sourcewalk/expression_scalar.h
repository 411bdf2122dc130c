// Source maps of expression scalars: which bytes of the scenario text each byte of an
// expression's decoded value came from.
//
//   auto starts = LineStarts(text);
//   std::optional<provenance::ScalarSource> src = ExpressionScalar(text, starts, key, value);
//
// Pure function of its arguments; thread-safe.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "base/yaml/node.h"
#include "core/engine/model/provenance/scalar_source.h"

namespace ot::sourcewalk {

// The source of the value of the mapping entry (key, value), for the keys that hold
// expressions: "at", "to", "add", "set", "expr", "where", "direction". `text` is the text the
// nodes were parsed from and `line_starts` its LineStarts.
//
// Nothing (nullopt) when the key is another one, the value is not a scalar, the value is an
// empty plain scalar carrying an anchor or tag, or the text does not reproduce the decoded
// value. From is where the content starts (after the opening quote; the first content byte of
// a block scalar's first line, or that line's end for an empty value; the first byte of a
// plain scalar); To where it ends (the closing quote; for a block scalar the end of the line
// or line-break run that completed the value; for a plain scalar the byte after the last
// consumed character). Spans are absent when the value is the text bytes [From, From + Length).
std::optional<provenance::ScalarSource> ExpressionScalar(std::string_view text, const std::vector<size_t>& line_starts,
                                                         const yaml::Node& key, const yaml::Node& value);

}  // namespace ot::sourcewalk
