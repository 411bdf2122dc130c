#include "core/engine/checkpointzip/archive.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <utility>
#include <vector>

#include "base/testing/scratch_dir.h"
#include "base/testing/status_matchers.h"
#include "core/engine/checkpointzip/meta.h"
#include "core/filesystem/fsutil/fsutil.h"

namespace ot::checkpointzip {
namespace {

using ot::testing::IsOk;
using ::testing::HasSubstr;

// An archive holding the entries as given (names stored as they are, no checks).
void writeArchive(const std::string& path, const std::vector<std::pair<std::string, std::string>>& entries) {
  int code = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  ASSERT_NE(z, nullptr);
  for (const auto& [name, content] : entries) {
    zip_source_t* src = zip_source_buffer(z, content.data(), content.size(), 0);
    ASSERT_NE(src, nullptr);
    ASSERT_GE(zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_RAW), 0) << name;
  }
  ASSERT_EQ(zip_close(z), 0);
}

TEST(Unpack, ACheckpointArchiveUnpacksAndPassesTheGate) {
  testing::ScratchDir scratch;
  const std::string staging = (scratch.path() / "staging").string();
  std::filesystem::create_directories(staging);
  std::ofstream(staging + "/manifest.json") << "{}";
  ASSERT_THAT(WriteConfig(staging, "type: ostrel_scenario\n"), IsOk());
  ASSERT_THAT(WriteMeta(staging, {.ZipFormatVersion = 1, .ConfigFile = "config.yaml"}), IsOk());
  const std::string archive = (scratch.path() / "c.zip").string();
  ASSERT_THAT(fsutil::ZipDir(staging, archive), IsOk());

  const std::string out = (scratch.path() / "out").string();
  ASSERT_THAT(Unpack(archive, out), IsOk());
  EXPECT_THAT(ReadMeta(out), IsOk());
  EXPECT_TRUE(std::filesystem::exists(out + "/manifest.json"));
}

TEST(Unpack, RefusesEntriesThatAreNotPlainRootNamesBeforeWritingAnything) {
  for (const char* name : {"sub/manifest.json", "../manifest.json", "/etc/x", "C:x", "x\\y", "..", ".", "dir/"}) {
    SCOPED_TRACE(name);
    testing::ScratchDir scratch;
    const std::string archive = (scratch.path() / "c.zip").string();
    writeArchive(archive, {{"manifest.json", "{}"}, {name, "x"}});
    const std::string out = (scratch.path() / "box" / "out").string();
    Status got = Unpack(archive, out);
    ASSERT_FALSE(got.ok());
    EXPECT_THAT(got.error().message(), HasSubstr("is not a plain file name at the archive's root"));
    EXPECT_FALSE(std::filesystem::exists(scratch.path() / "box"));  // nothing written, not even the folder
  }
  for (const char* name : {"manifest.json", "delivery_truck.strings.arrow", "config.yaml", "a..b"}) {
    EXPECT_TRUE(PlainRootName(name)) << name;
  }
}

TEST(Unpack, RefusesArchivesThatExpandPastTheBound) {
  testing::ScratchDir scratch;
  const std::string archive = (scratch.path() / "c.zip").string();
  // Two entries of 600 bytes each compress to almost nothing; together they pass 1000 bytes.
  writeArchive(archive, {{"a.arrow", std::string(600, 'a')}, {"b.arrow", std::string(600, 'b')}});
  Status got = Unpack(archive, (scratch.path() / "out").string(), {.MaxBytes = 1000, .MaxEntries = 10});
  ASSERT_FALSE(got.ok());
  EXPECT_THAT(got.error().message(), HasSubstr("expands past 1000 bytes"));
  Status many = Unpack(archive, (scratch.path() / "out2").string(), {.MaxBytes = 1 << 20, .MaxEntries = 1});
  ASSERT_FALSE(many.ok());
  EXPECT_THAT(many.error().message(), HasSubstr("has 2 entries, more than 1"));
  EXPECT_THAT(Unpack(archive, (scratch.path() / "out3").string(), {.MaxBytes = 1200, .MaxEntries = 2}), IsOk());
}

}  // namespace
}  // namespace ot::checkpointzip
