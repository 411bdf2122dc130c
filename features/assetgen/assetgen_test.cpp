/*
 * Checks the placeholder generator from its smallest pieces up to files on disk: first colours,
 * font and raster, then the renderer of each format, then EnsureAsset and EnsureAll in scratch
 * folders. Expected values are worked out by hand, recomputed through the internal renderers or
 * kept in golden files. The PNG is also decoded again, the clip is probed and the PDF's text is
 * read back, so a file has to be usable and not just repeatable. The MP4 test needs ffmpeg and
 * ffprobe on PATH. Tests share no mutable state and may run in any order.
 */
#include "features/assetgen/assetgen.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/testing/golden.h"
#include "base/testing/scratch_dir.h"
#include "features/assetgen/internal.h"
#include "features/typst/typst_testing.h"

namespace ot::assetgen {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using typst::testing::ReadAll;

const std::string kGolden = std::string(OT_TESTDATA_DIR) + "/";

// A size left at 0 selects the renderer's default: 256x256 for pictures, 320x240 for clips. The
// count of 12 makes 13 the first number out of range and gives file numbers two digits.
model::AssetSpec Album(std::string format, int64_t w = 0, int64_t h = 0) {
  return model::AssetSpec{
      .Name = "photos", .Prefix = "photo", .Format = std::move(format), .Width = w, .Height = h, .Count = 12};
}

TEST(Colours, TintFrameAndInk) {
  EXPECT_DOUBLE_EQ(Hue(1), 137.508);
  EXPECT_NEAR(Hue(3), std::fmod(3 * 137.508, 360), 1e-9);
  struct Case {
    double hue;
    RGB want;
  } cases[] = {{0, {209, 115, 115}},   {60, {209, 209, 115}},  {120, {115, 209, 115}},
               {180, {115, 209, 209}}, {240, {115, 115, 209}}, {300, {209, 115, 209}}};
  // At value 0.82 and saturation 0.45 the strongest channel is 0.82 * 255, rounded to 209, and the
  // weakest is (0.82 - 0.369) * 255, rounded to 115. Multiples of 60 degrees enter each of the six
  // branches of HSV at its edge, where the middle channel equals one of these two.
  for (const Case& c : cases) EXPECT_EQ(HSV(c.hue, 0.45, 0.82), c.want) << c.hue;
  // Each channel drops by 45 and stops at zero: 40 becomes 0 instead of wrapping round to 251, and
  // 46 becomes 1.
  EXPECT_EQ(FrameColor({209, 40, 46}), (RGB{164, 0, 1}));
  EXPECT_EQ(Ink({209, 209, 115}), (RGB{20, 20, 24}));     // light tint, dark ink
  EXPECT_EQ(Ink({115, 115, 209}), (RGB{245, 245, 248}));  // dark tint, light ink
  EXPECT_EQ(Hex({1, 171, 255}), "#01abff");
  // Two digits are a minimum width, so 123 keeps all three.
  EXPECT_EQ(Label("photos", 7), "PHOTOS 07");
  EXPECT_EQ(Label("photos", 123), "PHOTOS 123");
}

TEST(Font, GlyphsAsDrawn) {
  const char* const* zero = Glyph('0');
  ASSERT_NE(zero, nullptr);
  const char* want[] = {" ### ", "#   #", "#  ##", "# # #", "##  #", "#   #", " ### "};
  for (int r = 0; r < 7; ++r) EXPECT_STREQ(zero[r], want[r]);
  for (char c : std::string(" -0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ")) {
    const char* const* g = Glyph(c);
    ASSERT_NE(g, nullptr) << c;
    for (int r = 0; r < 7; ++r) EXPECT_EQ(std::strlen(g[r]), 5u) << c;
  }
  // Lower case has no glyphs; card text gets its capitals from Label before it is drawn.
  EXPECT_EQ(Glyph('a'), nullptr);
  // "-" inks only its fourth row; a character without a glyph leaves its place empty.
  Raster r(12, 7);
  // A character takes six columns, five cells and a gap. The skipped "?" still uses up columns 0
  // to 5, so the dash covers 6 to 10.
  DrawText(r, "?-", 0, 0, 1, {9, 9, 9});
  for (int y = 0; y < 7; ++y) {
    for (int x = 0; x < 12; ++x) {
      bool inked = r.At(x, y) == RGB{9, 9, 9};
      EXPECT_EQ(inked, y == 3 && x >= 6 && x < 11) << x << "," << y;
    }
  }
}

TEST(PNG, FrameBandsFollowTheSize) {
  // The band is a thirty-second of the shorter side but at least 2: 20 / 32 gives 0 and is raised
  // to 2, 100 / 32 gives 3, and the 0x0 album falls back to 256 and so to 8.
  struct Case {
    int w, h, band;
  } cases[] = {{256, 256, 8}, {40, 20, 2}, {0, 0, 8}, {640, 100, 3}};
  for (const Case& c : cases) {
    Raster r = PaintPNG(Album("png", c.w, c.h), 1);
    RGB tint = Tint(1), frame = FrameColor(tint);
    int mid = c.band;  // the row below the top band, clear of the label
    EXPECT_EQ(r.At(c.band - 1, mid), frame) << c.w << "x" << c.h;
    EXPECT_EQ(r.At(c.band, mid), tint) << c.w << "x" << c.h;
    EXPECT_EQ(r.At(r.width - c.band, mid), frame) << c.w << "x" << c.h;
    EXPECT_EQ(r.At(r.width - c.band - 1, mid), tint) << c.w << "x" << c.h;
    EXPECT_EQ(r.At(1, c.band - 1), frame);
    EXPECT_EQ(r.At(1, r.height - c.band), frame);
  }
}

TEST(PNG, EncodedFileDecodesToTheRaster) {
  model::AssetSpec album = Album("png", 40, 20);
  Result<std::string> png = Render(album, 3);
  ASSERT_TRUE(png.ok());
  typst::testing::Image image;
  ASSERT_TRUE(typst::testing::DecodePNG(*png, image));
  EXPECT_EQ(image.width, 40u);
  EXPECT_EQ(image.height, 20u);
  // Comparing decoded pixels checks row length and filter bytes without depending on how zlib
  // packs the data.
  EXPECT_EQ(image.pixels, PaintPNG(album, 3).pixels);
  ot::testing::ExpectGolden(kGolden + "photo-03-40x20.png", *png);
}

TEST(SVG, CardText) {
  std::string svg = RenderSVG(Album("svg", 100, 30), 1);
  // A sixth of the shorter side would be 30 / 6 = 5, below the minimum font size of 8.
  EXPECT_THAT(svg, HasSubstr("font-size=\"8\""));
  EXPECT_THAT(svg, HasSubstr(">PHOTOS 01</text>\n"));
  ot::testing::ExpectGolden(kGolden + "photo-01-100x30.svg", svg);
  model::AssetSpec odd = Album("svg");
  odd.Name = "a&b<c>";
  // The label is capitalised first and escaped afterwards. In the other order the entity itself
  // would be capitalised to "&AMP;", which XML does not define.
  EXPECT_THAT(RenderSVG(odd, 2), HasSubstr(">A&amp;B&lt;C&gt; 02</text>"));
}

TEST(WAV, OneSecondToneByDefault) {
  std::string wav = RenderWAV(Album("wav"), 1);
  // 44 header bytes plus 44100 samples of two bytes each.
  ASSERT_EQ(wav.size(), 88244u);
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(wav.substr(36, 4), "data");
  ot::testing::ExpectGolden(kGolden + "tone-01.wav", wav);
  // The tone repeats every twelve numbers; neighbours differ.
  EXPECT_DOUBLE_EQ(ToneFrequency(1), ToneFrequency(13));
  EXPECT_EQ(RenderWAV(Album("wav"), 13), wav);
  EXPECT_NE(RenderWAV(Album("wav"), 2), wav);
  model::AssetSpec three = Album("wav");
  three.Duration = 3;
  EXPECT_EQ(RenderWAV(three, 1).size(), 3u * 88200 + 44);
}

TEST(MP4, EncodedByFFmpegAtEvenSize) {
  model::AssetSpec album = Album("mp4", 321, 0);
  album.Duration = 2;
  // Odd width 321 is rounded down to 320, height 0 becomes 240, and the hue shift is 2 * 137 = 274
  // degrees.
  std::vector<std::string> want{"-nostdin",  "-hide_banner",
                                "-loglevel", "error",
                                "-f",        "lavfi",
                                "-i",        "testsrc=size=320x240:rate=25:duration=2",
                                "-t",        "2",
                                "-vf",       "hue=h=274",
                                "-pix_fmt",  "yuv420p",
                                "-c:v",      "libx264",
                                "-movflags", "+faststart",
                                "-y",        "/o.mp4"};
  EXPECT_EQ(FFmpegArgs(album, 2, "/o.mp4"), want);

  Result<std::string> clip = Render(album, 2);
  ASSERT_TRUE(clip.ok()) << clip.error().message();
  ot::testing::ScratchDir dir("ot-mp4");
  std::string file = dir.Write("clip.mp4", *clip).string();
  Result<std::string> ffprobe = process::LookPath("ffprobe");
  ASSERT_TRUE(ffprobe.ok());
  // The report goes to a file through ffprobe's -o option and is read from there; the outcome
  // itself only serves for the exit status and the error text.
  process::Outcome probe =
      process::Run(Context::Background(),
                   process::Command{.Program = *ffprobe,
                                    .Args = {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                             "stream=codec_name,pix_fmt,width,height:format=duration", "-of",
                                             "default=noprint_wrappers=1", "-o", dir.path().string() + "/probe", file},
                                    .Env = process::AllowedEnvironment()});
  ASSERT_TRUE(probe.Exit.ok()) << probe.Stderr;
  std::string report = ReadAll(dir.path().string() + "/probe");
  EXPECT_THAT(report, HasSubstr("codec_name=h264"));
  EXPECT_THAT(report, HasSubstr("pix_fmt=yuv420p"));
  EXPECT_THAT(report, HasSubstr("width=320"));
  EXPECT_THAT(report, HasSubstr("height=240"));
  // Matches the leading part only, so further decimals do not matter but a clip of another length
  // fails.
  EXPECT_THAT(report, HasSubstr("duration=2.0"));
}

TEST(PDF, PageIsNonBlank) {
  Result<std::string> pdf = Render(Album("pdf"), 4);
  ASSERT_TRUE(pdf.ok()) << pdf.error().message();
  EXPECT_TRUE(typst::testing::PDFIsNonBlank(*pdf));
  EXPECT_THAT(typst::testing::PDFText(*pdf), HasSubstr("PHOTOS 04"));
}

TEST(EnsureAsset, RefusesBadAlbumsBeforeAnyFile) {
  ot::testing::ScratchDir dir("ot-assets");
  // Each case breaks one rule. A duration of 48696 seconds is the first whole number whose WAV
  // data, 48696 * 88200 = 4294987200 bytes, no longer fits in 32 bits; the cap of 600 refuses it
  // long before.
  struct Case {
    std::string what;
    model::AssetSpec album;
    int64_t number;
    std::string message;
  } cases[] = {
      {"gif", Album("gif"), 1, "assetgen: unsupported asset format \"gif\" for album \"photos\""},
      {"format with a path", Album("png/../../x"), 1, "assetgen: unsupported asset format"},
      {"name ..", {.Name = "..", .Format = "png", .Count = 2}, 1, "assetgen: album name \"..\""},
      {"name with slash", {.Name = "a/../../b", .Format = "png", .Count = 2}, 1, "assetgen: album name"},
      {"prefix with slash",
       {.Name = "a", .Prefix = "../../x", .Format = "png", .Count = 2},
       1,
       "assetgen: file prefix"},
      {"wide", Album("png", 5000, 10), 1, "assetgen: album \"photos\": width 5000 is above the limit"},
      {"long", {.Name = "a", .Format = "wav", .Duration = 48696, .Count = 1}, 1, "assetgen: album \"a\": duration"},
      {"many", {.Name = "a", .Format = "png", .Count = 1'000'000'000}, 1, "assetgen: album \"a\": count"},
      {"number 0", Album("png"), 0, "assetgen: asset number 0 is outside album \"photos\" (1 to 12)"},
      {"number above count", Album("png"), 13, "assetgen: asset number 13 is outside"},
  };
  for (const Case& c : cases) {
    Result<std::string> got = EnsureAsset(c.album, c.number, dir.path().string());
    ASSERT_FALSE(got.ok()) << c.what;
    EXPECT_THAT(got.error().message(), StartsWith(c.message)) << c.what;
  }
  // A folder left behind by any case would show up here, so the checks have to come before the
  // first directory is created.
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(EnsureAsset, WritesOnceAndNeverTouchesAnExistingFile) {
  ot::testing::ScratchDir dir("ot-assets");
  model::AssetSpec album = Album("png", 64, 64);
  std::vector<Result<std::string>> got(8);
  {
    // The inner block ends the lifetime of the jthreads, whose destructors join. Only after that
    // may the results be read. Each thread writes its own element of a vector that is not resized,
    // so no lock is needed.
    std::vector<std::jthread> writers;
    for (auto& g : got) writers.emplace_back([&] { g = EnsureAsset(album, 7, dir.path().string()); });
  }
  const std::string want = dir.path().string() + "/assets/photos/photo-07.png";
  for (const auto& g : got) {
    ASSERT_TRUE(g.ok()) << g.error().message();
    EXPECT_EQ(*g, want);
  }
  // Rendering the same number again gives the same bytes, so it does not matter which of the eight
  // writers won.
  EXPECT_EQ(ReadAll(want), EncodePNG(PaintPNG(album, 7)));
  // Only the file itself: no partial file is left behind.
  int entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir / "assets/photos")) ++entries;
  EXPECT_EQ(entries, 1);

  std::string custom = dir.Write("assets/photos/photo-08.png", "mine").string();
  struct stat before {};
  ::stat(custom.c_str(), &before);
  ASSERT_TRUE(EnsureAsset(album, 8, dir.path().string()).ok());
  struct stat after {};
  ::stat(custom.c_str(), &after);
  EXPECT_EQ(ReadAll(custom), "mine");
  // Equal content alone would not prove the file was left alone: rewriting in place would change
  // the modification time, and replacing it by a new file would change the inode.
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
  EXPECT_EQ(before.st_ino, after.st_ino);
}

TEST(EnsureAsset, NeverWritesThroughALink) {
  ot::testing::ScratchDir dir("ot-assets"), outside("ot-outside");
  fs::create_directories(dir / "assets");
  // The album folder itself is the link here, so following it would put the card into the outside
  // folder.
  fs::create_directory_symlink(outside.path(), dir / "assets/photos");
  Result<std::string> got = EnsureAsset(Album("svg"), 1, dir.path().string());
  ASSERT_FALSE(got.ok());
  EXPECT_THAT(got.error().message(), StartsWith("assetgen: creating "));
  EXPECT_TRUE(fs::is_empty(outside.path()));
}

TEST(EnsureAll, FillsAlbumsWithoutBaseURL) {
  ot::testing::ScratchDir dir("ot-assets");
  // An album with a base URL is skipped successfully, and not even its folder is created.
  model::AssetSpec remote{.Name = "photos", .Format = "png", .Count = 3, .BaseURL = "https://cdn.example/p"};
  ASSERT_TRUE(EnsureAll(remote, dir.path().string()).ok());
  EXPECT_TRUE(fs::is_empty(dir.path()));

  // Without a prefix the files are named after the album. With a count of 3 the number has one
  // digit, unlike photo-07 in the album of twelve.
  model::AssetSpec local{.Name = "photos", .Format = "svg", .Count = 3};
  ASSERT_TRUE(EnsureAll(local, dir.path().string()).ok());
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir / "assets/photos")) names.push_back(e.path().filename().string());
  // Directory iteration has no defined order.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"photos-1.svg", "photos-2.svg", "photos-3.svg"}));
  EXPECT_EQ(ReadAll((dir / "assets/photos/photos-2.svg").string()), RenderSVG(local, 2));

  model::AssetSpec gif{.Name = "clips", .Format = "gif", .Count = 3};
  EXPECT_FALSE(EnsureAll(gif, dir.path().string()).ok());
}

}  // namespace
}  // namespace ot::assetgen
