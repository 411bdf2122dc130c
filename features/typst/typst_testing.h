// Test helpers for code that produces PDFs: put the fetched typst on PATH, and look at a PDF the
// way a reader would, through poppler's pdftoppm (pixels) and pdftotext (text).
//
// Test binaries that include this define OT_DEPS_BIN (the setup's folder of fetched programs).
#pragma once

#include <sys/stat.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/process/process.h"
#include "base/testing/scratch_dir.h"

namespace ot::typst::testing {

// Runs before main, while the process has one thread: the fetched programs come first on PATH.
inline const bool kDepsOnPath = [] {
#ifdef OT_DEPS_BIN
  const char* path = std::getenv("PATH");
  std::string value = std::string(OT_DEPS_BIN) + ":" + (path ? path : "/usr/bin:/bin");
  ::setenv("PATH", value.c_str(), 1);
#endif
  return true;
}();

inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline uint32_t BigEndian32(const std::string& b, size_t at) {
  return (uint32_t{static_cast<uint8_t>(b[at])} << 24) | (uint32_t{static_cast<uint8_t>(b[at + 1])} << 16) |
         (uint32_t{static_cast<uint8_t>(b[at + 2])} << 8) | uint32_t{static_cast<uint8_t>(b[at + 3])};
}

struct Image {
  uint32_t width = 0, height = 0, channels = 0;
  std::vector<uint8_t> pixels;  // rows of width * channels bytes
};

// Decodes an 8-bit, non-interlaced greyscale, RGB or RGBA PNG (what pdftoppm and our writer make).
inline bool DecodePNG(const std::string& png, Image& out) {
  if (png.size() < 8 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return false;
  std::string idat;
  uint8_t depth = 0, color = 0;
  for (size_t at = 8; at + 12 <= png.size();) {
    uint32_t len = BigEndian32(png, at);
    std::string type = png.substr(at + 4, 4);
    if (at + 12 + len > png.size()) return false;
    std::string data = png.substr(at + 8, len);
    if (type == "IHDR") {
      out.width = BigEndian32(data, 0);
      out.height = BigEndian32(data, 4);
      depth = static_cast<uint8_t>(data[8]);
      color = static_cast<uint8_t>(data[9]);
    } else if (type == "IDAT") {
      idat += data;
    }
    at += 12 + len;
  }
  if (depth != 8) return false;
  out.channels = color == 0 ? 1 : color == 2 ? 3 : color == 6 ? 4 : 0;
  if (out.channels == 0) return false;
  size_t stride = size_t{out.width} * out.channels;
  std::vector<uint8_t> raw((stride + 1) * out.height);
  uLongf raw_len = raw.size();
  if (uncompress(raw.data(), &raw_len, reinterpret_cast<const Bytef*>(idat.data()), idat.size()) != Z_OK) return false;
  out.pixels.assign(stride * out.height, 0);
  for (uint32_t y = 0; y < out.height; ++y) {
    uint8_t filter = raw[y * (stride + 1)];
    const uint8_t* in = &raw[y * (stride + 1) + 1];
    uint8_t* row = &out.pixels[y * stride];
    const uint8_t* up = y ? &out.pixels[(y - 1) * stride] : nullptr;
    for (size_t x = 0; x < stride; ++x) {
      int a = x >= out.channels ? row[x - out.channels] : 0;
      int b = up ? up[x] : 0;
      int c = up && x >= out.channels ? up[x - out.channels] : 0;
      int pred = 0;
      switch (filter) {
        case 1:
          pred = a;
          break;
        case 2:
          pred = b;
          break;
        case 3:
          pred = (a + b) / 2;
          break;
        case 4: {
          int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
          pred = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
          break;
        }
        default:
          break;
      }
      row[x] = static_cast<uint8_t>(in[x] + pred);
    }
  }
  return true;
}

// Runs a poppler tool on the PDF's first page and returns what it wrote.
inline std::string Poppler(const std::string& pdf, const std::string& tool, std::vector<std::string> args,
                           const std::string& output_suffix) {
  ot::testing::ScratchDir dir("ot-pdf-check");
  std::string in = dir.Write("in.pdf", pdf).string();
  std::string out = (dir / "out").string();
  Result<std::string> program = process::LookPath(tool);
  if (!program) return {};
  args.push_back(in);
  args.push_back(out);
  process::Outcome run = process::Run(
      Context::Background(),
      process::Command{.Program = *program, .Args = std::move(args), .Env = process::AllowedEnvironment()});
  if (!run.Exit.ok()) return {};
  return ReadAll(out + output_suffix);
}

// Whether the PDF's first page, rendered, has some pixel that is not white.
inline bool PDFIsNonBlank(const std::string& pdf) {
  std::string png = Poppler(pdf, "pdftoppm", {"-png", "-r", "30", "-f", "1", "-l", "1", "-singlefile"}, ".png");
  Image image;
  if (!DecodePNG(png, image)) return false;
  for (uint8_t v : image.pixels) {
    if (v != 255) return true;
  }
  return false;
}

// The PDF's text as pdftotext reads it.
inline std::string PDFText(const std::string& pdf) { return Poppler(pdf, "pdftotext", {"-layout"}, ""); }

}  // namespace ot::typst::testing
