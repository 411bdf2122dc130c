// Compiling the scenario's `assets` block: albums of generated media files of one format.
//
//   auto [albums, findings] = ConvertAssets(raw.assets);
//   cfg.Assets = std::make_shared<const model::AssetMap>(std::move(albums));
//   errors.Add(findings);   // the build goes on without the refused albums
//
// Findings (A0116..A0118) carry no config path. Thread-safe: no shared state.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>

#include "base/errors/error.h"
#include "core/engine/model/asset.h"
#include "core/engine/model/authoring/blocks.h"

namespace ot::load {

// Every album without findings, in ascending name order, its prefix defaulting to its name,
// and the findings of the others joined (none when there are none): A0116 for a format that is
// not exactly png, svg, mp4, pdf or wav; else A0117 for a count below 1 and one A0118 for each
// size the format needs that is below 1 (width, height, duration, in that order).
std::pair<model::AssetMap, std::optional<Error>> ConvertAssets(
    const std::map<std::string, authoring::RawAssetSpec>& authored);

}  // namespace ot::load
