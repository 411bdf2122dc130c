// Placeholder files for asset albums that have no base URL: coloured SVG and PNG cards with the
// album's name and number, WAV tones, MP4 test-pattern clips (by the outside ffmpeg) and PDF
// pages (by typst).
//
//   OT_RETURN_IF_ERROR(assetgen::EnsureAll(album, scenario_dir));      // every number, in order
//   OT_ASSIGN_OR_RETURN(std::string path, assetgen::EnsureAsset(album, 7, scenario_dir));
//
// The file of number i lies at the album's asset path without its base URL below the scenario
// folder (assets/photos/photo-07.png). An existing file is never regenerated or examined. Album
// definitions come from scenario files, so the name and prefix must be single plain path
// segments, the format one of the five, sizes, durations and counts within caps, and the number
// within 1..Count; folders are created without following links and a new file is written whole
// to a temporary name and linked into place, so of concurrent writers exactly one wins and a
// reader never sees half a file.
//
// Thread-safe; calls on one album may run concurrently.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/errors/status.h"
#include "core/engine/model/asset.h"

namespace ot::assetgen {

// Caps on album definitions: beyond them a file would take unreasonable memory or time, and a
// WAV's 32-bit sizes would overflow.
inline constexpr int64_t kMaxSide = 4096;
inline constexpr int64_t kMaxDuration = 600;  // seconds
inline constexpr int64_t kMaxCount = 100000;

Status EnsureAll(const model::AssetSpec& album, const std::string& scenario_dir);

// The file's full path once it exists.
Result<std::string> EnsureAsset(const model::AssetSpec& album, int64_t number, const std::string& scenario_dir);

// The file's path relative to the scenario folder, after every check on the album and number.
Result<std::string> AssetRelPath(const model::AssetSpec& album, int64_t number);

// The file content of number `number` in the album's format.
Result<std::string> Render(const model::AssetSpec& album, int64_t number);

// A PNG of one colour (red, green, blue), for pictures that stand in for a missing one.
std::string SolidPNG(int width, int height, uint8_t red, uint8_t green, uint8_t blue);

}  // namespace ot::assetgen
