/*
 * Pins down the manifest's JSON text, its round trip through a folder and a zip archive, the
 * structural rules and the fingerprint comparisons. Two builders supply small manifests, which the
 * tests then change in the fields they are about. Most error messages are compared whole, so
 * rewording one in the code under test means changing it here as well. Tests that use the disk
 * each work in their own scratch directory.
 */
#include "core/engine/store/checkpoint/manifest.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/testing/scratch_dir.h"
#include "base/testing/status_matchers.h"
#include "core/filesystem/fsutil/fsutil.h"

namespace ot::checkpoint {
namespace {

using ot::testing::IsOk;

// Valid as it stands. FormatVersion is not named, so it keeps its default, the current version.
CheckpointManifest flat() {
  return {.ConfigFingerprint = "0123456789abcdef",
          .Layout = "flat",
          .Machines = {{.Name = "Delivery Truck", .ActiveCount = 3, .TotalCount = 5, .NextID = 5}}};
}

// Not valid for all arguments: the caller picks a total and a segment list that fit together or
// deliberately do not. The default shift of 16 makes a segment 65536 rows.
CheckpointManifest segmented(int64_t total, std::vector<SegmentMeta> segments, int64_t shift = 16) {
  return {
      .ConfigFingerprint = "f",
      .Layout = "segmented",
      .Machines = {
          {.Name = "Shop", .ActiveCount = 0, .TotalCount = total, .SegShift = shift, .Segments = std::move(segments)}}};
}

TEST(Manifest, EncodesMembersInOrderAndLeavesOutEmptyOnes) {
  EXPECT_EQ(EncodeManifest(flat()), R"({
  "format_version": 5,
  "config_fingerprint": "0123456789abcdef",
  "layout": "flat",
  "machines": [
    {
      "name": "Delivery Truck",
      "active_count": 3,
      "total_count": 5,
      "next_id": 5
    }
  ]
})");
  CheckpointManifest m = segmented(1, {{.PassiveCount = 1, .Frozen = true}});
  // Given out of order on purpose: the text below has alpha before zeta because std::map sorts its
  // keys.
  m.CatalogFingerprints = {{"zeta", "2"}, {"alpha", "1"}};
  m.ParameterOverrides = {{"rate", "0.5"}};
  // Without machines the text still holds an empty list, whereas the empty file_sha256 map is
  // missing from it.
  m.Machines.clear();
  EXPECT_EQ(EncodeManifest(m), R"({
  "format_version": 5,
  "config_fingerprint": "f",
  "catalog_fingerprints": {
    "alpha": "1",
    "zeta": "2"
  },
  "parameter_overrides": {
    "rate": "0.5"
  },
  "layout": "segmented",
  "machines": []
})");
}

TEST(Manifest, WritesAndReadsBackFromAFolderAndAnArchive) {
  testing::ScratchDir scratch;
  // Two levels below the scratch directory, so writing has to create the parent as well.
  const std::string dir = scratch.path().string() + "/ckpt/inner";
  // At shift 16, 65537 rows need two segments. The first sits at the limits of the rules, with all
  // 65536 rows passive and both flags set; the second keeps its defaults.
  CheckpointManifest m = segmented(65537, {{.PassiveCount = 65536, .Frozen = true, .Dropped = true}, {}});
  m.CatalogFingerprints = {{"menu", "abc"}};
  ASSERT_THAT(WriteManifest(dir, m), IsOk());
  // The mask leaves only the permission bits. They come from an explicit chmod, so the expected
  // value does not depend on the umask.
  EXPECT_EQ(std::filesystem::status(dir + "/manifest.json").permissions() & std::filesystem::perms::all,
            std::filesystem::perms(0644));

  Result<CheckpointManifest> back = ReadManifest(FolderTree(dir));
  ASSERT_THAT(back, IsOk());
  // The defaulted comparison covers all members, down to the flags of each segment.
  EXPECT_EQ(*back, m);

  // The same directory read as an archive has to give an equal manifest, since ReadManifest sees
  // only the FileTree interface.
  const std::string archive = scratch.path().string() + "/ckpt.zip";
  ASSERT_THAT(fsutil::ZipDir(dir, archive), IsOk());
  Result<CheckpointManifest> zipped = ReadManifest(ZipTree(archive));
  ASSERT_THAT(zipped, IsOk());
  EXPECT_EQ(*zipped, m);
}

// One table for accepted and refused manifests; a refused one must give exactly the listed
// message.
TEST(Manifest, ValidateRules) {
  struct Case {
    const char* name;
    CheckpointManifest manifest;
    const char* error;  // empty: valid
  };
  auto withVersion = [](int64_t v) {
    CheckpointManifest m = flat();
    m.FormatVersion = v;
    return m;
  };
  auto withLayout = [](const char* layout) {
    CheckpointManifest m = flat();
    m.Layout = layout;
    return m;
  };
  // Sets counts, shift and segment number freely under the flat layout, so a case can break one
  // rule while the others hold.
  auto flatWith = [](int64_t active, int64_t total, int64_t shift, size_t segments) {
    CheckpointManifest m = flat();
    m.Machines[0].ActiveCount = active;
    m.Machines[0].TotalCount = total;
    m.Machines[0].SegShift = shift;
    m.Machines[0].Segments.resize(segments);
    return m;
  };
  // Limits are tried from both sides: versions 4 and 6 around 5, shifts 0 and 32 around [1,31],
  // 65536 and 65537 rows around one full segment. The largest total at shift 31 wants (2^63 - 1 +
  // 2^31 - 1) >> 31 = 4294967296 segments, a sum that would overflow in signed arithmetic. The
  // case with 65537 passive rows is also dropped without being frozen; the range is checked first,
  // so its message is the one returned.
  const std::vector<Case> cases = {
      {"flat", flat(), ""},
      {"version 4", withVersion(4), "checkpoint format version 4 is not supported by this reader (want 5)"},
      {"version 6", withVersion(6), "checkpoint format version 6 is not supported by this reader (want 5)"},
      {"layout capital", withLayout("Flat"), R"(checkpoint: unknown layout "Flat" (want "flat" or "segmented"))"},
      {"active above total", flatWith(6, 5, 0, 0),
       R"(checkpoint: machine "Delivery Truck" ActiveCount 6 out of range [0,5])"},
      {"active negative", flatWith(-1, 5, 0, 0),
       R"(checkpoint: machine "Delivery Truck" ActiveCount -1 out of range [0,5])"},
      {"flat with shift", flatWith(0, 5, 16, 0),
       R"(checkpoint: machine "Delivery Truck" carries segmented fields (seg_shift=16, 0 segments) under the flat layout)"},
      {"flat with segments", flatWith(0, 5, 0, 2),
       R"(checkpoint: machine "Delivery Truck" carries segmented fields (seg_shift=0, 2 segments) under the flat layout)"},
      {"shift 0", segmented(0, {}, 0),
       R"(checkpoint: machine "Shop" seg_shift 0 out of range [1,31] for the segmented layout)"},
      {"shift 32", segmented(0, {}, 32),
       R"(checkpoint: machine "Shop" seg_shift 32 out of range [1,31] for the segmented layout)"},
      {"empty store no segments", segmented(0, {}), ""},
      {"one full segment", segmented(65536, {{}}), ""},
      {"65536 rows two segments", segmented(65536, {{}, {}}),
       R"(checkpoint: machine "Shop" lists 2 segments, want 1 for TotalCount 65536 at seg_shift 16)"},
      {"65537 rows two segments", segmented(65537, {{}, {}}), ""},
      {"65537 rows one segment", segmented(65537, {{}}),
       R"(checkpoint: machine "Shop" lists 1 segments, want 2 for TotalCount 65537 at seg_shift 16)"},
      {"largest total", segmented(INT64_MAX, {}, 31),
       R"(checkpoint: machine "Shop" lists 0 segments, want 4294967296 for TotalCount 9223372036854775807 at seg_shift 31)"},
      {"passive full", segmented(1, {{.PassiveCount = 65536}}), ""},
      {"passive above size", segmented(1, {{.PassiveCount = 65537, .Dropped = true}}),
       R"(checkpoint: machine "Shop" segment 0 PassiveCount 65537 out of range [0,65536])"},
      {"dropped not frozen", segmented(1, {{.Dropped = true}}),
       R"(checkpoint: machine "Shop" segment 0 is dropped but not frozen (only a flushed segment can have been dropped))"},
      {"frozen not dropped", segmented(1, {{.Frozen = true}}), ""},
  };
  for (const Case& c : cases) {
    // Names the failing case in the output, since all of them share the same assertions.
    SCOPED_TRACE(c.name);
    Status got = c.manifest.Validate();
    if (std::string(c.error).empty()) {
      EXPECT_THAT(got, IsOk());
    } else {
      // Has to stop the test on failure, because the next line reads the error, which an accepted
      // manifest does not have.
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().message(), c.error);
    }
  }
}

// A caller must be able to recognise a foreign format by sentinel or by type, even after
// ReadManifest has put its own prefix around the error.
TEST(Manifest, OtherFormatVersionsAreRecognisedThroughEveryWrapping) {
  testing::ScratchDir scratch;
  for (int version : {4, 6}) {
    // Written as raw text because WriteManifest refuses these versions. The stream is a temporary,
    // so the file is flushed and closed at the end of this statement, before it is read.
    std::ofstream(scratch.path().string() + "/manifest.json")
        << R"({"format_version": )" << version << R"(, "layout": "flat", "machines": []})";
    Result<CheckpointManifest> got = ReadManifest(FolderTree(scratch.path().string()));
    ASSERT_FALSE(got.ok());
    EXPECT_TRUE(Is(got.error(), ErrUnsupportedFormat));
    EXPECT_EQ(got.error().message(), "invalid checkpoint manifest manifest.json: checkpoint format version " +
                                         std::to_string(version) + " is not supported by this reader (want 5)");
    const auto* typed = As<FormatVersionMismatchError>(got.error());
    ASSERT_NE(typed, nullptr);
    EXPECT_EQ(typed->Got, version);
  }
}

TEST(Manifest, ReadingRefusesWhatIsNotAManifest) {
  testing::ScratchDir scratch;
  Result<CheckpointManifest> missing = ReadManifest(FolderTree(scratch.path().string()));
  ASSERT_FALSE(missing.ok());
  // Only the prefix is compared; the rest of the message comes from the file tree.
  EXPECT_THAT(missing.error().message(), ::testing::StartsWith("reading checkpoint manifest: "));

  struct Case {
    const char* text;
    const char* error;
  };
  // All but the last case fail while decoding, the last one in Validate. 5.5 is not an integer,
  // and 18446744073709551615 is 2^64 - 1, too large for int64_t; both are refused, not rounded or
  // wrapped.
  const std::vector<Case> cases = {
      {"{", "decoding checkpoint manifest manifest.json: invalid JSON"},
      {"[]", "decoding checkpoint manifest manifest.json: want an object, got a list"},
      {R"({"format_version": "5"})",
       "decoding checkpoint manifest manifest.json: format_version: want an integer, got a string"},
      {R"({"format_version": 5.5})",
       "decoding checkpoint manifest manifest.json: format_version: want an integer, got the number 5.5"},
      {R"({"format_version": 5, "layout": "flat", "machines": [{"total_count": 18446744073709551615}]})",
       "decoding checkpoint manifest manifest.json: total_count: want an integer, got the number "
       "18446744073709551615"},
      {R"({"format_version": 5, "layout": "flat", "machines": [1]})",
       "decoding checkpoint manifest manifest.json: machines: want a list of objects, got the number 1"},
      // Absent members take zero values: no layout is an unknown layout.
      {R"({"format_version": 5})",
       R"(invalid checkpoint manifest manifest.json: checkpoint: unknown layout "" (want "flat" or "segmented"))"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Truncates, so nothing of a longer previous text remains behind a shorter one.
    std::ofstream(scratch.path().string() + "/manifest.json", std::ios::trunc) << c.text;
    Result<CheckpointManifest> got = ReadManifest(FolderTree(scratch.path().string()));
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message(), c.error);
  }

  // Members the reader does not know are ignored.
  std::ofstream(scratch.path().string() + "/manifest.json", std::ios::trunc)
      << R"({"format_version": 5, "layout": "flat", "extra": {"x": [1]}, "machines": [{"name": "A", "more": 1}]})";
  // The unknown members sit at the top level and inside a machine. The machine gives no counts,
  // and zero active of zero total rows is valid under the flat layout.
  Result<CheckpointManifest> extra = ReadManifest(FolderTree(scratch.path().string()));
  ASSERT_THAT(extra, IsOk());
  EXPECT_EQ(extra->Machines.at(0).Name, "A");
}

// The missing directory at the end is the real check: validation has to run before the directory
// is created.
TEST(Manifest, WriteRefusesAnInvalidManifestBeforeTouchingTheDisk) {
  testing::ScratchDir scratch;
  CheckpointManifest m = flat();
  m.Layout = "Flat";
  Status got = WriteManifest(scratch.path().string() + "/new", m);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(
      got.error().message(),
      R"(checkpoint: refusing to write invalid manifest: checkpoint: unknown layout "Flat" (want "flat" or "segmented"))");
  EXPECT_FALSE(std::filesystem::exists(scratch.path().string() + "/new"));
}

TEST(Manifest, Fingerprints) {
  CheckpointManifest m = flat();
  EXPECT_THAT(m.VerifyFingerprint("0123456789abcdef"), IsOk());
  Status other = m.VerifyFingerprint("fedcba9876543210");
  ASSERT_FALSE(other.ok());
  EXPECT_EQ(other.error().message(),
            R"(checkpoint config fingerprint "0123456789abcdef" does not match scenario "fedcba9876543210")");
  ASSERT_NE(As<FingerprintMismatchError>(other.error()), nullptr);
  // Both sides are now empty and therefore equal, yet the comparison must still fail.
  m.ConfigFingerprint.clear();
  EXPECT_FALSE(m.VerifyFingerprint("").ok());  // an empty expectation never matches

  m.CatalogFingerprints = {{"menu", "aaa"}, {"prices", "ppp"}};
  EXPECT_THAT(m.VerifyCatalogFingerprints({{"menu", "aaa"}, {"prices", "ppp"}}), IsOk());
  // One call shows the three kinds of difference: menu has another value, prices is only in the
  // manifest and stock only in the scenario. They are reported together, one indented line each,
  // not just the first.
  Status diff = m.VerifyCatalogFingerprints({{"menu", "bbb"}, {"stock", "sss"}});
  ASSERT_FALSE(diff.ok());
  EXPECT_EQ(diff.error().message(),
            "catalog fingerprint mismatch:\n"
            "  catalog \"menu\" fingerprint \"aaa\" in checkpoint manifest does not match \"bbb\" in scenario\n"
            "  catalog \"prices\" present in checkpoint manifest but absent from scenario\n"
            "  catalog \"stock\" present in scenario but absent from checkpoint manifest");
}

// Upper case becomes lower case and the space an underscore; a name already in that form stays as
// it is.
TEST(Manifest, FileNamesFollowTheMachinesTableName) {
  EXPECT_EQ(MachineFileName("Delivery Truck"), "delivery_truck.arrow");
  EXPECT_EQ(StringsFileName("Delivery Truck"), "delivery_truck.strings.arrow");
  EXPECT_EQ(MachineFileName("shop"), "shop.arrow");
}

}  // namespace
}  // namespace ot::checkpoint
