/*
 * Drives Unpack through one good round trip, in which a staged checkpoint is zipped, unpacked and
 * accepted by ReadMeta, and through archives it must refuse with a given message. Fixtures come
 * from two writers: writeArchive goes through libzip, while crafted lays out the bytes itself for
 * directories that repeat a name or share an offset. Where nothing may be written, the output path
 * gets a parent folder that does not exist yet, so its mere presence afterwards shows a write that
 * came too early.
 */
#include "core/engine/checkpointzip/archive.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zip.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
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
  // ASSERT macros return from this helper only, which is why it returns void; the calling test
  // carries on after a failure here.
  ASSERT_NE(z, nullptr);
  for (const auto& [name, content] : entries) {
    // The final 0 leaves the bytes owned by `entries`. libzip reads them in zip_close, so they
    // must stay alive until then.
    zip_source_t* src = zip_source_buffer(z, content.data(), content.size(), 0);
    ASSERT_NE(src, nullptr);
    ASSERT_GE(zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_RAW), 0) << name;
  }
  // Adding only queues the entries; the file is written here, so write errors surface here too.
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
    // The good entry comes first: an unpack that checked names while extracting would already have
    // written manifest.json on meeting the bad one.
    writeArchive(archive, {{"manifest.json", "{}"}, {name, "x"}});
    const std::string out = (scratch.path() / "box" / "out").string();
    Status got = Unpack(archive, out);
    ASSERT_FALSE(got.ok());
    EXPECT_THAT(got.error().message(), HasSubstr("is not a plain file name at the archive's root"));
    EXPECT_FALSE(std::filesystem::exists(scratch.path() / "box"));  // nothing written, not even the folder
  }
  // "a..b" passes because dots are refused only when they are the whole name.
  for (const char* name : {"manifest.json", "delivery_truck.strings.arrow", "config.yaml", "a..b"}) {
    EXPECT_TRUE(PlainRootName(name)) << name;
  }
}

TEST(Unpack, RefusesArchivesThatExpandPastTheBound) {
  testing::ScratchDir scratch;
  const std::string archive = (scratch.path() / "c.zip").string();
  // Two entries of 600 bytes each compress to almost nothing; together they pass 1000 bytes.
  writeArchive(archive, {{"a.arrow", std::string(600, 'a')}, {"b.arrow", std::string(600, 'b')}});
  // Neither entry passes the bound alone, so the sum 600 + 600 = 1200 has to be what is compared
  // with 1000.
  Status got = Unpack(archive, (scratch.path() / "out").string(), {.MaxBytes = 1000, .MaxEntries = 10});
  ASSERT_FALSE(got.ok());
  EXPECT_THAT(got.error().message(), HasSubstr("expands past 1000 bytes"));
  // The byte bound now has ample room, which leaves the entry count as the reason to refuse. Each
  // call gets its own folder because Unpack rejects one that holds files.
  Status many = Unpack(archive, (scratch.path() / "out2").string(), {.MaxBytes = 1 << 20, .MaxEntries = 1});
  ASSERT_FALSE(many.ok());
  EXPECT_THAT(many.error().message(), HasSubstr("has 2 entries, more than 1"));
  // Both bounds are inclusive: exactly 1200 bytes and exactly 2 entries still unpack.
  EXPECT_THAT(Unpack(archive, (scratch.path() / "out3").string(), {.MaxBytes = 1200, .MaxEntries = 2}), IsOk());
}

// A stored (uncompressed) archive written byte by byte, so that its central directory can say
// what libzip would never write: `central` lists (name, local header offset) per entry.
std::string crafted(const std::string& local_name, const std::string& data,
                    const std::vector<std::pair<std::string, uint32_t>>& central) {
  // CRC-32 as ZIP defines it, one bit at a time: start from all ones, fold in each byte, invert at
  // the end.
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char c : data) {
    crc ^= c;
    // `0u - (crc & 1u)` is all ones for a set low bit and 0 otherwise, so the polynomial is XORed
    // in only when a 1 is shifted out.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  crc = ~crc;
  std::string out;
  // ZIP fields are little-endian, low byte first: u16(0x0102) appends 02 01, and u32 sends its low
  // half first.
  auto u16 = [&](uint32_t v) { out += static_cast<char>(v & 0xFF), out += static_cast<char>((v >> 8) & 0xFF); };
  auto u32 = [&](uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); };
  const auto size = static_cast<uint32_t>(data.size());
  // Local header: method 0 means stored, so both sizes are equal; date 0x21 is 1 January 1980
  // (month 1 << 5, plus day 1).
  u32(0x04034b50), u16(20), u16(0), u16(0), u16(0), u16(0x21), u32(crc), u32(size), u32(size);
  u16(static_cast<uint32_t>(local_name.size())), u16(0);
  out += local_name + data;
  // Just one local record exists, at offset 0, however many entries `central` lists.
  const auto directory = static_cast<uint32_t>(out.size());
  for (const auto& [name, offset] : central) {
    u32(0x02014b50), u16(20), u16(20), u16(0), u16(0), u16(0), u16(0x21), u32(crc), u32(size), u32(size);
    // The last field points back to a local header; two entries that both give 0 claim the same
    // stored bytes.
    u16(static_cast<uint32_t>(name.size())), u16(0), u16(0), u16(0), u16(0), u32(0), u32(offset);
    out += name;
  }
  const auto length = static_cast<uint32_t>(out.size()) - directory;
  // The end record gives the entry count twice, for this disk and in total, then the directory's
  // length and start.
  u32(0x06054b50), u16(0), u16(0), u16(static_cast<uint32_t>(central.size()));
  u16(static_cast<uint32_t>(central.size())), u32(length), u32(directory), u16(0);
  return out;
}

// Archives that name one file twice, point two entries at one stored stream, or hold a folder
// entry without a slash are refused whole, before anything is written.
TEST(Unpack, RefusesDuplicateOverlappingAndFolderEntries) {
  testing::ScratchDir scratch;
  const std::string data(4096, 'z');
  struct Case {
    std::string what;
    std::function<void(const std::string&)> write;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"duplicate",
       [&](const std::string& path) {
         // These entries share an offset as well, but Unpack compares names before it calls
         // UnzipToDir, so the duplicate is reported first.
         std::ofstream(path, std::ios::binary)
             << crafted("manifest.json", "{}", {{"manifest.json", 0}, {"manifest.json", 0}});
       },
       "entry \"manifest.json\" appears twice"},
      {"overlapping",
       [&](const std::string& path) {
         // Distinct plain names pass Unpack's own loop; this refusal comes from
         // fsutil::UnzipToDir.
         std::ofstream(path, std::ios::binary) << crafted("a.arrow", data, {{"a.arrow", 0}, {"b.arrow", 0}});
       },
       "has overlapping entries"},
      {"folder",
       [&](const std::string& path) {
         int code = 0;
         zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
         ASSERT_NE(z, nullptr);
         zip_source_t* src = zip_source_buffer(z, "", 0, 0);
         zip_int64_t index = zip_file_add(z, "plain", src, ZIP_FL_ENC_RAW);
         ASSERT_GE(index, 0);
         // Unpack reads the Unix mode from the upper 16 bits. The name "plain" passes
         // PlainRootName, so the mode alone marks this entry as a folder.
         ASSERT_EQ(zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                                    (S_IFDIR | 0755u) << 16),
                   0);
         ASSERT_EQ(zip_close(z), 0);
       },
       "entry \"plain\" is a folder or link, not a file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string archive = (scratch.path() / (c.what + ".zip")).string();
    c.write(archive);
    const std::string out = (scratch.path() / ("box-" + c.what) / "out").string();
    Status got = Unpack(archive, out);
    ASSERT_FALSE(got.ok());
    EXPECT_THAT(got.error().message(), HasSubstr(c.message));
    EXPECT_FALSE(std::filesystem::exists(scratch.path() / ("box-" + c.what)));
  }
  // The same overlap read in place is refused too.
  const std::string overlapping = (scratch.path() / "overlapping.zip").string();
  auto read = fsutil::ReadZipEntry(overlapping, "b.arrow", 1 << 20);
  ASSERT_FALSE(read.ok());
  EXPECT_THAT(read.error().message(), HasSubstr("has overlapping entries"));
}

TEST(Unpack, RefusesAFolderThatHoldsFiles) {
  testing::ScratchDir scratch;
  const std::string archive = (scratch.path() / "c.zip").string();
  writeArchive(archive, {{"manifest.json", "{}"}});
  const std::string out = (scratch.path() / "out").string();
  std::filesystem::create_directories(out);
  // This first unpack leaves manifest.json behind, which is what makes the second one fail.
  ASSERT_THAT(Unpack(archive, out), IsOk()) << "an empty folder is fine";
  Status again = Unpack(archive, out);
  ASSERT_FALSE(again.ok());
  EXPECT_THAT(again.error().message(), HasSubstr("is not empty"));
}

}  // namespace
}  // namespace ot::checkpointzip
