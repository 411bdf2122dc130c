/*
 * Pins the exact bytes, mode and error texts of checkpoint-zip.json. One test writes a Meta,
 * compares the text and reads it back; the other overwrites the same path with one bad text after
 * another and checks both the full message and whether a FormatMismatchError is inside it.
 */
#include "core/engine/checkpointzip/meta.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/testing/scratch_dir.h"
#include "base/testing/status_matchers.h"
#include "core/engine/store/checkpoint/errors.h"

namespace ot::checkpointzip {
namespace {

using ot::testing::IsOk;

// Binary mode keeps line breaks as stored. A file that cannot be opened gives an empty string, so
// the comparison fails instead of this helper.
std::string readAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(Meta, WritesEveryMemberInOrderAndReadsItBack) {
  testing::ScratchDir scratch;
  const std::string dir = scratch.path().string();
  // The "&" in the name shows that the encoder writes it as it is, without escaping.
  const Meta meta{.ZipFormatVersion = 1,
                  .ScenarioName = "Shop & Co",
                  .ConfigFingerprint = "0123456789abcdef",
                  .Turn = 12,
                  .ConfigFile = "config.yaml"};
  ASSERT_THAT(WriteMeta(dir, meta), IsOk());
  const std::string first = readAll(scratch.path() / "checkpoint-zip.json");
  EXPECT_EQ(first, R"({
  "zip_format_version": 1,
  "scenario_name": "Shop & Co",
  "config_fingerprint": "0123456789abcdef",
  "turn": 12,
  "config_file": "config.yaml"
})");
  // Writing over the existing file must replace it, not append to it.
  ASSERT_THAT(WriteMeta(dir, meta), IsOk());
  EXPECT_EQ(readAll(scratch.path() / "checkpoint-zip.json"), first);  // byte-identical
  // An exact match holds under any umask because writeInPlace sets the mode with chmod after
  // writing.
  EXPECT_EQ(std::filesystem::status(scratch.path() / "checkpoint-zip.json").permissions() & std::filesystem::perms::all,
            std::filesystem::perms(0644));

  Result<Meta> back = ReadMeta(dir);
  ASSERT_THAT(back, IsOk());
  EXPECT_EQ(*back, meta);

  // Only the version is checked: empty texts and turn 0 are accepted; unknown members ignored.
  std::ofstream(scratch.path() / "checkpoint-zip.json", std::ios::trunc)
      << R"({"zip_format_version": 1, "scenario_name": "", "turn": 0, "extra": true})";
  // config_fingerprint and config_file are absent from this text too, and that is no error either.
  ASSERT_THAT(ReadMeta(dir), IsOk());

  ASSERT_THAT(WriteConfig(dir, "name: shop\n"), IsOk());
  EXPECT_EQ(readAll(scratch.path() / "config.yaml"), "name: shop\n");
}

TEST(Meta, ReadRefusesOtherVersionsAndWhatIsNotAMeta) {
  testing::ScratchDir scratch;
  const std::string dir = scratch.path().string();
  const std::string path = (scratch.path() / "checkpoint-zip.json").string();

  Result<Meta> missing = ReadMeta(dir);
  ASSERT_FALSE(missing.ok());
  // Only the start is compared, since the rest comes from the file reader.
  EXPECT_THAT(missing.error().message(), ::testing::StartsWith("reading checkpoint zip meta \"" + path + "\": "));

  struct Case {
    const char* text;
    int64_t got;  // the version a FormatMismatchError reports; -1 when none
    std::string error;
  };
  // The last text lacks a version as well, yet it reports the turn: decoding stops at the wrong
  // type before the version is compared, so no FormatMismatchError arises.
  const std::vector<Case> cases = {
      {R"({"zip_format_version": 2})", 2,
       "invalid checkpoint zip meta \"" + path +
           "\": checkpoint zip format version 2 is not supported by this "
           "reader (want 1)"},
      {R"({"zip_format_version": 0})", 0,
       "invalid checkpoint zip meta \"" + path +
           "\": checkpoint zip format version 0 is not supported by this "
           "reader (want 1)"},
      {R"({"scenario_name": "x"})", 0,
       "invalid checkpoint zip meta \"" + path +
           "\": checkpoint zip format version 0 is not supported by this "
           "reader (want 1)"},
      {"not json", -1, "decoding checkpoint zip meta \"" + path + "\": invalid JSON"},
      {R"({"turn": "12"})", -1,
       "decoding checkpoint zip meta \"" + path +
           "\": turn: want an integer, got a string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::ofstream(path, std::ios::trunc) << c.text;
    Result<Meta> got = ReadMeta(dir);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message(), c.error);
    const auto* mismatch = As<FormatMismatchError>(got.error());
    // -1 can serve as the "none" marker because no case uses it as a version.
    if (c.got < 0) {
      EXPECT_EQ(mismatch, nullptr);
    } else {
      ASSERT_NE(mismatch, nullptr);
      EXPECT_EQ(mismatch->Got, c.got);
      EXPECT_EQ(mismatch->Want, 1);
      // The archive's version is its own: it is not the manifest's unsupported format.
      EXPECT_FALSE(Is(got.error(), checkpoint::ErrUnsupportedFormat));
    }
  }
}

}  // namespace
}  // namespace ot::checkpointzip
