// The WAV tone, the MP4 clip (ffmpeg) and the PDF page (typst).
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <numbers>
#include <system_error>

#include "base/context/context.h"
#include "base/files/read_file.h"
#include "base/printfmt/printfmt.h"
#include "base/process/process.h"
#include "base/text/trim.h"
#include "features/assetgen/internal.h"
#include "features/docgen/docgen.h"
#include "features/typst/typst.h"

namespace ot::assetgen {
namespace {

// An encode of a capped clip takes seconds; the deadline only stops a program that hangs.
constexpr std::chrono::seconds kFFmpegTimeout{300};
// The 64-bit type comes before the shift because 4 << 30 does not fit in an int.
constexpr uint64_t kFFmpegMemory = uint64_t{4} << 30;
constexpr uint64_t kMaxClipBytes = uint64_t{512} << 20;

// Writes the lowest byte first, as WAV requires: 44100 (0xac44) in four bytes becomes 44 ac 00 00.
void PutLE(std::string& out, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}

// Shared by the WAV and MP4 renderers, so a missing or negative duration means one second in both.
int64_t Seconds(int64_t duration) { return duration <= 0 ? 1 : duration; }

}  // namespace

// Steps up from 220 Hz in semitones and starts over every twelve numbers: 1 gives about 233 Hz, 12
// gives 220 Hz again.
double ToneFrequency(int64_t number) { return 220.0 * std::pow(2.0, static_cast<double>(number % 12) / 12.0); }

std::string RenderWAV(const model::AssetSpec& album, int64_t number) {
  const uint32_t seconds = static_cast<uint32_t>(Seconds(album.Duration));
  // 44100 mono samples of two bytes make 88200 bytes a second. At the cap of 600 seconds that is
  // 52920000, well within 32 bits.
  const uint32_t data = seconds * 88200;
  std::string out;
  out.reserve(data + 44);
  out += "RIFF";
  // The RIFF size leaves out its own tag and size field, so it is the 44 header bytes less 8, plus
  // the data.
  PutLE(out, data + 36, 4);
  out += "WAVEfmt ";
  PutLE(out, 16, 4);
  PutLE(out, 1, 2);  // PCM
  PutLE(out, 1, 2);  // mono
  PutLE(out, 44100, 4);
  PutLE(out, 88200, 4);
  PutLE(out, 2, 2);
  PutLE(out, 16, 2);
  out += "data";
  PutLE(out, data, 4);
  const double f = ToneFrequency(number);
  for (uint32_t n = 0; n < seconds * 44100; ++n) {
    // The peak is 0.35 * 32767, about 11468, so the cast to int16_t cannot overflow. Negative
    // samples must pass through that signed type, since converting a negative double straight to
    // an unsigned type is undefined.
    double v = 0.35 * std::sin(f * 2 * std::numbers::pi * n / 44100) * 32767;
    PutLE(out, static_cast<uint16_t>(static_cast<int16_t>(v)), 2);
  }
  return out;
}

std::vector<std::string> FFmpegArgs(const model::AssetSpec& album, int64_t number, const std::string& output) {
  // yuv420p halves the colour planes in both directions, so libx264 needs even sides; 321 becomes
  // 320.
  int64_t w = album.Width <= 0 ? 320 : album.Width / 2 * 2;
  int64_t h = album.Height <= 0 ? 240 : album.Height / 2 * 2;
  int64_t d = Seconds(album.Duration);
  return {
      "-nostdin",  "-hide_banner",    "-loglevel", "error",
      "-f",        "lavfi",           "-i",        printfmt::Sprintf("testsrc=size=%dx%d:rate=25:duration=%d", w, h, d),
      "-t",        std::to_string(d), "-vf",       printfmt::Sprintf("hue=h=%d", number * 137 % 360),
      "-pix_fmt",  "yuv420p",         "-c:v",      "libx264",
      "-movflags", "+faststart",      "-y",        output};
}

Result<std::string> RenderMP4(const model::AssetSpec& album, int64_t number) {
  Result<std::string> program = process::LookPath("ffmpeg");
  if (!program) {
    return Fail(printfmt::Errorf("assetgen: %s binary not found on PATH (required for mp4 assets): %w", "ffmpeg",
                              program.error()));
  }
  const char* tmp = std::getenv("TMPDIR");
  std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/ot-ffmpeg-XXXXXX";
  // mkdtemp replaces the XXXXXX inside dir itself, so the guard and the output path below must be
  // built after this call.
  if (::mkdtemp(dir.data()) == nullptr) {
    return Fail(printfmt::Errorf("assetgen: creating temp dir: %w", Error::New(std::strerror(errno))));
  }
  // Deletes the folder on every return below, including the failures. The error_code overload
  // keeps the destructor from throwing.
  struct Remove {
    std::string path;
    ~Remove() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  } remove{dir};
  std::string output = dir + "/clip.mp4";
  auto [ctx, cancel] = Context::WithTimeout(Context::Background(), kFFmpegTimeout);
  process::Outcome run = process::Run(ctx, process::Command{.Program = *program,
                                                            .Args = FFmpegArgs(album, number, output),
                                                            .Env = process::AllowedEnvironment(),
                                                            .MemoryLimit = kFFmpegMemory});
  // Must be read before cancel: afterwards the context would count as ended, and an ordinary
  // ffmpeg failure would be reported as an interruption.
  Status ended = ctx.Err();
  cancel(std::nullopt);
  if (!run.Exit.ok()) {
    if (!ended.ok()) return Fail(printfmt::Errorf("assetgen: ffmpeg interrupted: %w", ended.error()));
    return Fail(printfmt::Errorf("assetgen: ffmpeg failed (%w): %s", run.Exit.error(), text::TrimSpace(run.Stderr)));
  }
  Result<std::string> bytes = files::ReadRegularFile(output, kMaxClipBytes);
  if (!bytes) return Fail(printfmt::Errorf("assetgen: reading encoded mp4: %w", bytes.error()));
  return bytes;
}

Result<std::string> RenderPDF(const model::AssetSpec& album, int64_t number) {
  // The label sits inside a content block, where an unescaped "]" in the album name would close it
  // early.
  std::string source =
      "#set page(width: 210mm, height: 297mm, margin: 2cm)\n"
      "#set text(size: 40pt, weight: \"bold\")\n"
      "#align(center + horizon)[" +
      docgen::TypstMarkupEscape(Label(album.Name, number)) + "]\n";
  return typst::Compile(Context::Background(), source, nullptr);
}

}  // namespace ot::assetgen
