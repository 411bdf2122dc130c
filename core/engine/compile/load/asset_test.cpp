/*
 * Runs ConvertAssets on small albums built in memory and checks both halves of its result, the
 * kept specs and the finding lines. One test covers input without findings, the other mixes
 * refused albums with a good one.
 */
#include "core/engine/compile/load/asset.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/engine/compile/load/findings_test_util.h"

namespace ot::load {
namespace {

using ::testing::ElementsAre;
using testing::FindingLines;

// An album of `format`; the sizes not given are 0.
authoring::RawAssetSpec Album(std::string format, int count, int width = 0, int height = 0, int duration = 0) {
  authoring::RawAssetSpec spec;
  spec.format = std::move(format);
  spec.count = count;
  spec.width = width;
  spec.height = height;
  spec.duration = duration;
  return spec;
}

// "birds" gives no prefix and falls back to its name, while "calls" keeps its own "call".
TEST(AssetConvert, ValidAlbumsAreKeptWithTheirNameAsDefaultPrefix) {
  auto [albums, err] = ConvertAssets({
      {"birds", Album("png", 120, 64, 48)},
      {"calls",
       {.prefix = "call",
        .format = "wav",
        .width = 0,
        .height = 0,
        .duration = 3,
        .count = 2,
        .base_url = "https://cdn"}},
      {"docs", Album("pdf", 1)},
  });
  ASSERT_FALSE(err.has_value()) << err->message();
  ASSERT_EQ(albums.size(), 3u);
  const model::AssetSpec& birds = albums.at("birds");
  EXPECT_EQ(birds.Name, "birds");
  EXPECT_EQ(birds.Prefix, "birds");
  // The number is padded to three digits in this album of 120; "calls", with a count of 2, expects
  // a bare 1.
  EXPECT_EQ(birds.AssetPath(7), "assets/birds/birds-007.png");
  const model::AssetSpec& calls = albums.at("calls");
  EXPECT_EQ(calls.Prefix, "call");
  EXPECT_EQ(calls.Duration, 3);
  // With a base URL the path has neither the "assets" folder nor the album name.
  EXPECT_EQ(calls.AssetPath(1), "https://cdn/call-1.wav");
}

// "a" also has count 0 but expects its format finding alone, while "b" expects one finding for
// each of the three sizes mp4 needs.
TEST(AssetConvert, AlbumsWithFindingsAreLeftOutAndTheOthersKept) {
  auto [albums, err] = ConvertAssets({
      {"a", Album("PNG", 0)},
      {"b", Album("mp4", 1)},
      {"c", Album("svg", -2, 1, 1)},
      {"d", Album("wav", 1, 1, 1)},
      {"e", Album("wav", 1, 0, 0, 1)},
  });
  EXPECT_THAT(
      FindingLines(err),
      ElementsAre("A0116  | asset album \"a\": unsupported format \"PNG\" (want one of png, svg, mp4, pdf, wav)",
                  "A0118  | asset album \"b\": format \"mp4\" requires a positive width, got 0",
                  "A0118  | asset album \"b\": format \"mp4\" requires a positive height, got 0",
                  "A0118  | asset album \"b\": format \"mp4\" requires a positive duration, got 0",
                  "A0117  | asset album \"c\": count must be > 0, got -2",
                  "A0118  | asset album \"d\": format \"wav\" requires a positive duration, got 0"));
  // "e" has zero width and height and is still kept, because wav needs a duration only.
  EXPECT_THAT(albums, ElementsAre(::testing::Key("e")));
}

}  // namespace
}  // namespace ot::load
