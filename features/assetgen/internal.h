// The pieces of the placeholder renderers, shared between their files and the tests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/status.h"
#include "core/engine/model/asset.h"

namespace ot::assetgen {

struct RGB {
  uint8_t r = 0, g = 0, b = 0;
  bool operator==(const RGB&) const = default;
};

struct Raster {
  int width = 0, height = 0;
  std::vector<uint8_t> pixels;  // three bytes per pixel, rows from the top
  Raster(int w, int h) : width(w), height(h), pixels(static_cast<size_t>(w) * h * 3) {}
  void FillRect(int x, int y, int w, int h, RGB color);  // clipped to the raster
  RGB At(int x, int y) const;
};

RGB HSV(double hue, double saturation, double value);
double Hue(int64_t number);  // degrees
RGB Tint(int64_t number);
RGB FrameColor(RGB tint);
RGB Ink(RGB tint);
std::string Hex(RGB color);
std::string Label(std::string_view album, int64_t number);  // "PHOTOS 07"
double ToneFrequency(int64_t number);

// The 5x7 glyph of a character (7 rows of 5 cells, '#' for ink), or null when it has none.
const char* const* Glyph(char c);
void DrawText(Raster& raster, std::string_view text, int x, int y, int scale, RGB ink);
void StampTile(Raster& raster, std::string_view text, RGB ink);

std::string RenderSVG(const model::AssetSpec& album, int64_t number);
Raster PaintPNG(const model::AssetSpec& album, int64_t number);
std::string EncodePNG(const Raster& raster);
std::string RenderWAV(const model::AssetSpec& album, int64_t number);
Result<std::string> RenderMP4(const model::AssetSpec& album, int64_t number);
Result<std::string> RenderPDF(const model::AssetSpec& album, int64_t number);

// The argument list ffmpeg gets for a clip written to `output`.
std::vector<std::string> FFmpegArgs(const model::AssetSpec& album, int64_t number, const std::string& output);

}  // namespace ot::assetgen
