/*
 * Checks ZipFiles by parsing the raw bytes of the archive it writes, because the zeroed time
 * fields must hold in both the central directory and the local headers. Entries pairs the two
 * records for each file, and the system's unzip then confirms that the archive still reads. The
 * failure test covers inputs that cannot be opened.
 */
#include "endpoints/api/dataset/zip_files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/testing/scratch_dir.h"
#include "base/testing/status_matchers.h"

namespace ot::datasetapi {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::IsOk;
using testing::StatusIs;

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The cast to unsigned char matters: a plain char of 0x80 or more could sign-extend and set all
// the higher bits.
uint32_t Le(const std::string& b, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<size_t>(i)]);
  return v;
}

// One entry as the central directory and its local header describe it.
struct Entry {
  std::string name;
  uint32_t method, central_time, central_date, central_extra, local_time, local_date, local_extra;
};

// Finds directory entries by scanning for their signature instead of following the end record, so
// file content holding those four bytes would be taken for an entry. The local offset is read as
// 32 bits, which suits small archives without zip64.
std::vector<Entry> Entries(const std::string& zip) {
  std::vector<Entry> out;
  for (size_t at = zip.find("PK\x01\x02"); at != std::string::npos; at = zip.find("PK\x01\x02", at + 4)) {
    const uint32_t name_len = Le(zip, at + 28, 2);
    const uint32_t local = Le(zip, at + 42, 4);
    out.push_back({zip.substr(at + 46, name_len), Le(zip, at + 10, 2), Le(zip, at + 12, 2), Le(zip, at + 14, 2),
                   Le(zip, at + 30, 2), Le(zip, local + 10, 2), Le(zip, local + 12, 2), Le(zip, local + 28, 2)});
  }
  return out;
}

TEST(ZipFiles, DeflateEntriesInOrderWithoutATime) {
  testing::ScratchDir dir{"ot-zip-files"};
  const fs::path db = dir.Write("shop.duckdb", std::string(200000, 'd'));
  const fs::path model = dir.Write("shop.osi.yaml", "version: 0.1.1\n");
  const fs::path zip = dir / "shop.zip";
  ASSERT_THAT(ZipFiles({db.string(), model.string()}, zip.string()), IsOk());
  const std::string bytes = ReadAll(zip);
  std::vector<std::string> names;
  for (const Entry& e : Entries(bytes)) {
    names.push_back(e.name);
    EXPECT_EQ(e.method, 8u) << e.name;  // Deflate
    EXPECT_EQ(e.central_time, 0u) << e.name;
    EXPECT_EQ(e.central_date, 0u) << e.name;
    EXPECT_EQ(e.local_time, 0u) << e.name;
    EXPECT_EQ(e.local_date, 0u) << e.name;
    EXPECT_EQ(e.central_extra, 0u) << e.name;  // no extended timestamp
    EXPECT_EQ(e.local_extra, 0u) << e.name;
  }
  EXPECT_THAT(names, ElementsAre("shop.duckdb", "shop.osi.yaml"));
  // unzip -t unpacks every entry and checks its CRC, so exit code 0 shows that clearing the times
  // left the structure and data intact. The test needs unzip on the path.
  const std::string check = "unzip -tq '" + zip.string() + "' >/dev/null";
  EXPECT_EQ(std::system(check.c_str()), 0);
}

// The good file comes first, so the failure arrives when the archive already has an entry. The
// link points to a readable file, so it can fail only for being a link.
TEST(ZipFiles, AMissingFileOrALinkFailsAndLeavesNoArchive) {
  testing::ScratchDir dir{"ot-zip-files"};
  const fs::path real = dir.Write("real.txt", "x");
  fs::create_symlink(real, dir / "link.txt");
  for (const char* name : {"missing.txt", "link.txt"}) {
    const fs::path zip = dir / "out.zip";
    EXPECT_THAT(ZipFiles({real.string(), (dir / name).string()}, zip.string()), StatusIs(HasSubstr(name)));
    EXPECT_FALSE(fs::exists(zip)) << name;
  }
}

}  // namespace
}  // namespace ot::datasetapi
