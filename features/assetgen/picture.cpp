// Colours, the 5x7 font and the SVG and PNG cards.
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "base/printfmt/printfmt.h"
#include "features/assetgen/assetgen.h"
#include "features/assetgen/internal.h"

namespace ot::assetgen {
namespace {

// One character and its picture, top row first, with '#' for an inked cell. DrawText reads exactly
// seven rows of five cells, so a new entry needs all of them, padded with spaces.
struct GlyphRow {
  char c;
  const char* rows[7];
};

// Space, "-", the digits and the capital letters.
constexpr GlyphRow kFont[] = {
    {' ', {"     ", "     ", "     ", "     ", "     ", "     ", "     "}},
    {'-', {"     ", "     ", "     ", "#####", "     ", "     ", "     "}},
    {'0', {" ### ", "#   #", "#  ##", "# # #", "##  #", "#   #", " ### "}},
    {'1', {"  #  ", " ##  ", "  #  ", "  #  ", "  #  ", "  #  ", " ### "}},
    {'2', {" ### ", "#   #", "    #", "   # ", "  #  ", " #   ", "#####"}},
    {'3', {"#####", "   # ", "  #  ", "   # ", "    #", "#   #", " ### "}},
    {'4', {"   # ", "  ## ", " # # ", "#  # ", "#####", "   # ", "   # "}},
    {'5', {"#####", "#    ", "#### ", "    #", "    #", "#   #", " ### "}},
    {'6', {"  ## ", " #   ", "#    ", "#### ", "#   #", "#   #", " ### "}},
    {'7', {"#####", "    #", "   # ", "  #  ", " #   ", " #   ", " #   "}},
    {'8', {" ### ", "#   #", "#   #", " ### ", "#   #", "#   #", " ### "}},
    {'9', {" ### ", "#   #", "#   #", " ####", "    #", "   # ", " ##  "}},
    {'A', {" ### ", "#   #", "#   #", "#####", "#   #", "#   #", "#   #"}},
    {'B', {"#### ", "#   #", "#   #", "#### ", "#   #", "#   #", "#### "}},
    {'C', {" ### ", "#   #", "#    ", "#    ", "#    ", "#   #", " ### "}},
    {'D', {"###  ", "#  # ", "#   #", "#   #", "#   #", "#  # ", "###  "}},
    {'E', {"#####", "#    ", "#    ", "#### ", "#    ", "#    ", "#####"}},
    {'F', {"#####", "#    ", "#    ", "#### ", "#    ", "#    ", "#    "}},
    {'G', {" ### ", "#   #", "#    ", "# ###", "#   #", "#   #", " ####"}},
    {'H', {"#   #", "#   #", "#   #", "#####", "#   #", "#   #", "#   #"}},
    {'I', {" ### ", "  #  ", "  #  ", "  #  ", "  #  ", "  #  ", " ### "}},
    {'J', {"  ###", "   # ", "   # ", "   # ", "   # ", "#  # ", " ##  "}},
    {'K', {"#   #", "#  # ", "# #  ", "##   ", "# #  ", "#  # ", "#   #"}},
    {'L', {"#    ", "#    ", "#    ", "#    ", "#    ", "#    ", "#####"}},
    {'M', {"#   #", "## ##", "# # #", "# # #", "#   #", "#   #", "#   #"}},
    {'N', {"#   #", "#   #", "##  #", "# # #", "#  ##", "#   #", "#   #"}},
    {'O', {" ### ", "#   #", "#   #", "#   #", "#   #", "#   #", " ### "}},
    {'P', {"#### ", "#   #", "#   #", "#### ", "#    ", "#    ", "#    "}},
    {'Q', {" ### ", "#   #", "#   #", "#   #", "# # #", "#  # ", " ## #"}},
    {'R', {"#### ", "#   #", "#   #", "#### ", "# #  ", "#  # ", "#   #"}},
    {'S', {" ####", "#    ", "#    ", " ### ", "    #", "    #", "#### "}},
    {'T', {"#####", "  #  ", "  #  ", "  #  ", "  #  ", "  #  ", "  #  "}},
    {'U', {"#   #", "#   #", "#   #", "#   #", "#   #", "#   #", " ### "}},
    {'V', {"#   #", "#   #", "#   #", "#   #", "#   #", " # # ", "  #  "}},
    {'W', {"#   #", "#   #", "#   #", "# # #", "# # #", "# # #", " # # "}},
    {'X', {"#   #", "#   #", " # # ", "  #  ", " # # ", "#   #", "#   #"}},
    {'Y', {"#   #", "#   #", " # # ", "  #  ", "  #  ", "  #  ", "  #  "}},
    {'Z', {"#####", "    #", "   # ", "  #  ", " #   ", "#    ", "#####"}},
};

// Turns a 0..1 level into a byte. Clamping comes before the cast because converting a double
// outside the byte's range is undefined.
uint8_t Channel(double v) { return static_cast<uint8_t>(std::clamp(std::round(v * 255), 0.0, 255.0)); }

// A missing size becomes 256. The narrowing to int relies on sizes already held to kMaxSide.
int Side(int64_t v) { return v < 1 ? 256 : static_cast<int>(v); }
// A thirty-second of the shorter side, never thinner than 2: 256x256 gives 8, 640x100 gives 3.
int Border(int w, int h) { return std::max(std::min(w, h) / 32, 2); }

// Escapes what matters in element content. Quotes pass through unchanged, so the result is not
// meant for attribute values.
std::string XMLText(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '&') {
      out += "&amp;";
    } else if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else {
      out += c;
    }
  }
  return out;
}

// Highest byte first, the order PNG uses, unlike the WAV writer.
void Put32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xff);
}

// The length counts the data alone, while the checksum covers type and data together, which is why
// the two are joined first. An empty chunk such as IEND has length 0 but still carries a checksum.
void WriteChunk(std::string& out, const char* type, std::string_view data) {
  Put32(out, static_cast<uint32_t>(data.size()));
  std::string body = std::string(type, 4) + std::string(data);
  out += body;
  Put32(out, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
}

}  // namespace

void Raster::FillRect(int x, int y, int w, int h, RGB color) {
  // Clipping lets callers pass rectangles that stick out: x = -3 with w = 5 fills columns 0 and 1.
  // Label text wider than its card depends on this.
  int x0 = std::max(x, 0), y0 = std::max(y, 0), x1 = std::min(x + w, width), y1 = std::min(y + h, height);
  for (int yy = y0; yy < y1; ++yy) {
    for (int xx = x0; xx < x1; ++xx) {
      uint8_t* p = &pixels[(static_cast<size_t>(yy) * width + xx) * 3];
      p[0] = color.r, p[1] = color.g, p[2] = color.b;
    }
  }
}

// Does not clip as FillRect does; the coordinates must lie inside the raster.
RGB Raster::At(int x, int y) const {
  const uint8_t* p = &pixels[(static_cast<size_t>(y) * width + x) * 3];
  return {p[0], p[1], p[2]};
}

// Expects a hue that is not negative. c is the spread between the strongest and weakest channel, x
// the middle channel's share, and m lifts all three to the wanted value. For number 1 the hue
// 137.508 lies in sector 2, with c = 0.369, x = 0.108 and m = 0.451, giving (115, 209, 142).
RGB HSV(double hue, double saturation, double value) {
  double c = value * saturation;
  double hp = std::fmod(hue, 360.0) / 60.0;
  double x = c * (1 - std::fabs(std::fmod(hp, 2.0) - 1));
  double r = 0, g = 0, b = 0;
  switch (static_cast<int>(hp)) {
    case 0:
      r = c, g = x;
      break;
    case 1:
      r = x, g = c;
      break;
    case 2:
      g = c, b = x;
      break;
    case 3:
      g = x, b = c;
      break;
    case 4:
      r = x, b = c;
      break;
    default:
      r = c, b = x;
      break;
  }
  double m = value - c;
  return {Channel(r + m), Channel(g + m), Channel(b + m)};
}

// The step is close to the golden angle, so neighbouring numbers get clearly different hues:
// 137.5, 275.0, then 52.5 after wrapping.
double Hue(int64_t number) { return std::fmod(static_cast<double>(number) * 137.508, 360.0); }
RGB Tint(int64_t number) { return HSV(Hue(number), 0.45, 0.82); }

RGB FrameColor(RGB t) {
  // Without the floor at zero a dark channel would wrap round to a bright one.
  auto less = [](uint8_t v) { return static_cast<uint8_t>(v > 45 ? v - 45 : 0); };
  return {less(t.r), less(t.g), less(t.b)};
}

RGB Ink(RGB t) {
  // Weighs the channels by how bright they look to the eye, green most. The tint of number 1,
  // (115, 209, 142), comes to about 173 and gets dark ink.
  double luma = 0.299 * t.r + 0.587 * t.g + 0.114 * t.b;
  return luma > 140 ? RGB{20, 20, 24} : RGB{245, 245, 248};
}

std::string Hex(RGB c) { return printfmt::Sprintf("#%02x%02x%02x", c.r, c.g, c.b); }

std::string Label(std::string_view album, int64_t number) {
  std::string upper(album);
  for (char& c : upper) {
    // Only ASCII letters change, whatever the locale; the bytes of other UTF-8 characters stay
    // intact.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return printfmt::Sprintf("%s %02d", upper, number);
}

// The returned rows belong to the constant font table, so they stay valid and are not to be freed.
const char* const* Glyph(char c) {
  for (const GlyphRow& g : kFont) {
    if (g.c == c) return g.rows;
  }
  return nullptr;
}

void DrawText(Raster& raster, std::string_view text, int x, int y, int scale, RGB ink) {
  for (size_t p = 0; p < text.size(); ++p) {
    const char* const* glyph = Glyph(text[p]);
    if (!glyph) continue;
    // The position follows the byte index and not the glyphs drawn, so a character without a glyph
    // leaves a gap, one per byte if it is multi-byte UTF-8.
    int left = x + scale * 6 * static_cast<int>(p);
    for (int r = 0; r < 7; ++r) {
      for (int c = 0; c < 5; ++c) {
        if (glyph[r][c] == '#') raster.FillRect(left + scale * c, y + scale * r, scale, scale, ink);
      }
    }
  }
}

void StampTile(Raster& raster, std::string_view text, RGB ink) {
  if (text.empty()) return;
  // Width of the text in cells: six per character, less the gap after the last. Empty text would
  // give -1, hence the return above.
  int u = 6 * static_cast<int>(text.size()) - 1;
  // The largest whole scale that keeps the text within 80% of the width and half the height, but
  // at least 1. "PHOTOS 07" is 53 cells wide: on a 256x256 card the width allows 204 / 53 = 3 and
  // the height 18, so it is drawn at 3. On a 40x20 card the minimum applies and the text overhangs
  // both sides.
  int scale = std::max(std::min((raster.width * 8 / 10) / u, raster.height * 5 / 70), 1);
  DrawText(raster, text, (raster.width - u * scale) / 2, (raster.height - 7 * scale) / 2, scale, ink);
}

std::string RenderSVG(const model::AssetSpec& album, int64_t number) {
  int w = Side(album.Width), h = Side(album.Height), s = Border(w, h);
  RGB tint = Tint(number);
  int font = std::max(std::min(w, h) / 6, 8);
  std::string out;
  out += printfmt::Sprintf("<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 %d %d\" width=\"%d\" height=\"%d\">\n",
                        w, h, w, h);
  out += printfmt::Sprintf("<rect width=\"%d\" height=\"%d\" fill=\"%s\"/>\n", w, h, Hex(tint));
  // SVG centres a stroke on the edge of its shape, so the rectangle is moved in by half the band
  // and shrunk by a whole one. With a band of 8 on a 256 card it starts at 4 and is 248 wide, and
  // the stroke covers 0 to 8.
  out += printfmt::Sprintf(
      "<rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" fill=\"none\" stroke=\"%s\" stroke-width=\"%d\"/>\n", s / 2,
      s / 2, w - s, h - s, Hex(FrameColor(tint)), s);
  out += printfmt::Sprintf(
      "<text x=\"%d\" y=\"%d\" text-anchor=\"middle\" dominant-baseline=\"central\" "
      "font-family=\"Helvetica, Arial, sans-serif\" font-size=\"%d\" font-weight=\"700\" fill=\"%s\">%s</text>\n",
      w / 2, h / 2, font, Hex(Ink(tint)), XMLText(Label(album.Name, number)));
  out += "</svg>\n";
  return out;
}

Raster PaintPNG(const model::AssetSpec& album, int64_t number) {
  int w = Side(album.Width), h = Side(album.Height), s = Border(w, h);
  RGB tint = Tint(number), frame = FrameColor(tint);
  Raster raster(w, h);
  // Later fills cover earlier ones: the tint first, the four bands over it, and the label last so
  // that it stays readable where a small card makes it cross the frame.
  raster.FillRect(0, 0, w, h, tint);
  raster.FillRect(0, 0, w, s, frame);
  raster.FillRect(0, h - s, w, s, frame);
  raster.FillRect(0, 0, s, h, frame);
  raster.FillRect(w - s, 0, s, h, frame);
  StampTile(raster, Label(album.Name, number), Ink(tint));
  return raster;
}

std::string EncodePNG(const Raster& raster) {
  std::string out = "\x89PNG\r\n\x1a\n";
  std::string header;
  Put32(header, static_cast<uint32_t>(raster.width));
  Put32(header, static_cast<uint32_t>(raster.height));
  // Eight bits per channel, colour type 2 (RGB), then default compression and filtering and no
  // interlacing. The explicit length is needed because the literal contains zero bytes.
  header += std::string("\x08\x02\x00\x00\x00", 5);
  WriteChunk(out, "IHDR", header);
  size_t stride = static_cast<size_t>(raster.width) * 3;
  std::string rows;
  rows.reserve((stride + 1) * raster.height);
  for (int y = 0; y < raster.height; ++y) {
    // PNG puts a filter type before each row; 0 means the bytes follow unfiltered. It accounts for
    // the extra byte per row in the reservation.
    rows += '\0';
    rows.append(reinterpret_cast<const char*>(&raster.pixels[y * stride]), stride);
  }
  // compressBound gives the worst case, so the buffer is large enough for any input. compress2
  // then overwrites size with the length really used, and the string is cut to it.
  uLongf size = compressBound(rows.size());
  std::string packed(size, '\0');
  compress2(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(rows.data()), rows.size(),
            Z_DEFAULT_COMPRESSION);
  packed.resize(size);
  WriteChunk(out, "IDAT", packed);
  WriteChunk(out, "IEND", "");
  return out;
}

// Uses the sizes as given, without the 256 default of album cards, so both must be at least 1.
std::string SolidPNG(int width, int height, uint8_t red, uint8_t green, uint8_t blue) {
  Raster raster(width, height);
  raster.FillRect(0, 0, width, height, {red, green, blue});
  return EncodePNG(raster);
}

}  // namespace ot::assetgen
