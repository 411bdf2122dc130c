/*
 * Checks the pieces a download is built from: choosing a format, naming a content type, packing
 * one file into a zip and running an export in a staging folder. The zip tests read header fields
 * at their fixed offsets and then unpack the archive again, so both layout and content are held.
 * The exportOne tests pass lambdas that stand for the export, each writing the files its case
 * needs. Afterwards they count the staging folders left under a scratch root, which must be none
 * on success and on failure alike.
 */
#include "endpoints/api/experiment/download.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "base/testing/scratch_dir.h"
#include "core/filesystem/fsutil/fsutil.h"

namespace ot::experimentapi {
namespace {

using ::testing::HasSubstr;
namespace fs = std::filesystem;

TEST(ParseDownloadFormat, ComparesExactly) {
  struct Case {
    std::string value;
    bool events;
    std::optional<DownloadFormat> want;
  };
  const DownloadFormat parquet{"parquet", "parquet", false}, csv{"csv", "csv", true}, jsonl{"jsonl", "jsonl", true};
  // "jsonl" is accepted with the events flag and refused without it. Case and blanks count: "CSV"
  // and " csv" are both refused.
  for (const Case& c : std::vector<Case>{{"parquet", false, parquet},
                                         {"csv", false, csv},
                                         {"csv", true, csv},
                                         {"jsonl", true, jsonl},
                                         {"jsonl", false, std::nullopt},
                                         {"CSV", true, std::nullopt},
                                         {" csv", true, std::nullopt},
                                         {"", false, std::nullopt}}) {
    Result<DownloadFormat> got = ParseDownloadFormat(c.value, c.events);
    if (c.want) {
      ASSERT_TRUE(got.ok()) << c.value;
      EXPECT_EQ(*got, *c.want);
      continue;
    }
    // The refusal quotes the value as given and offers jsonl only for events, so "CSV" with the
    // flag set ends in "want parquet, csv, or jsonl".
    ASSERT_FALSE(got.ok()) << c.value;
    EXPECT_EQ(got.error().message(), "invalid or missing export format \"" + c.value + "\": want " +
                                         (c.events ? "parquet, csv, or jsonl" : "parquet or csv"));
  }
}

TEST(DownloadContentType, ByExtension) {
  EXPECT_EQ(downloadContentType("parquet"), "application/vnd.apache.parquet");
  EXPECT_EQ(downloadContentType("csv"), "text/csv; charset=utf-8");
  EXPECT_EQ(downloadContentType("jsonl"), "application/x-ndjson");
  // An extension outside the table falls back to plain bytes instead of failing. Download names
  // application/zip itself and does not ask here.
  EXPECT_EQ(downloadContentType("zip"), "application/octet-stream");
}

// Joins two bytes, low one first, as zip headers store numbers: 0x21 0x00 gives 0x21. The casts to
// unsigned char matter where char is signed, since a byte of 0x80 or more would otherwise spread
// its sign bit over the upper half. The caller keeps at + 1 inside the string.
uint16_t U16(const std::string& b, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}

TEST(ZipBytes, OneDeflateEntryDatedAtTheFormatsFirstInstant) {
  std::string content;
  // Two thousand near-identical rows compress well, which the later check that the archive is
  // smaller than its content relies on.
  for (int i = 0; i < 2000; ++i) content += "id,name\n" + std::to_string(i) + ",x\n";
  Result<std::string> archive = zipBytes("Customer.csv", content);
  ASSERT_TRUE(archive.ok()) << archive.error().message();
  const std::string& b = *archive;
  // The fixed part of a local file header is 30 bytes; this must hold before the fields below are
  // read.
  ASSERT_GT(b.size(), 30u);
  ASSERT_EQ(b.substr(0, 4), std::string("PK\3\4", 4));
  EXPECT_EQ(U16(b, 8), 8) << "Deflate";
  EXPECT_EQ(U16(b, 10), 0) << "DOS time";
  // A DOS date packs (year - 1980) << 9 | month << 5 | day, so January 1, 1980 is 0 | 32 | 1 =
  // 0x21.
  EXPECT_EQ(U16(b, 12), 0x21) << "DOS date 1980-01-01";
  uint16_t name_len = U16(b, 26), extra_len = U16(b, 28);
  EXPECT_EQ(b.substr(30, name_len), "Customer.csv");
  EXPECT_EQ(extra_len, 0) << "no extended timestamp";
  EXPECT_LT(b.size(), content.size());
  // The end record is 22 bytes when the archive has no comment, so it starts exactly that far from
  // the end. With a comment the signature check below would fail.
  size_t end = b.size() - 22;
  ASSERT_EQ(b.substr(end, 4), std::string("PK\5\6", 4));
  EXPECT_EQ(U16(b, end + 10), 1) << "one entry";
  // The central directory's offset is 32 bits wide, read as two halves. Widening to size_t before
  // the shift keeps a high half of 0x8000 or more out of an int's sign bit.
  size_t central = static_cast<size_t>(U16(b, end + 16)) | static_cast<size_t>(U16(b, end + 18)) << 16;
  ASSERT_EQ(b.substr(central, 4), std::string("PK\1\2", 4));
  // The central directory repeats the time, date and extra length of the local header in fields of
  // its own, so each copy is checked.
  EXPECT_EQ(U16(b, central + 12), 0) << "central DOS time";
  EXPECT_EQ(U16(b, central + 14), 0x21) << "central DOS date 1980-01-01";
  EXPECT_EQ(U16(b, central + 30), 0) << "central extra fields";

  // Read back by the archive reader of the code base, which refuses anything climbing out.
  testing::ScratchDir dir("ot-zipbytes");
  std::string path = (dir / "a.zip").string();
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
  // before it is read back.
  std::ofstream(path, std::ios::binary) << b;
  Result<std::string> back = fsutil::ReadZipEntry(path, "Customer.csv", 1 << 20);
  ASSERT_TRUE(back.ok()) << back.error().message();
  EXPECT_EQ(*back, content);
}

TEST(ZipBytes, EmptyFile) {
  Result<std::string> archive = zipBytes("events.jsonl", "");
  ASSERT_TRUE(archive.ok()) << archive.error().message();
  EXPECT_EQ(archive->substr(0, 4), std::string("PK\3\4", 4));
}

// The folders "ot-download-*" under the root.
int StagingFolders(const fs::path& root) {
  int n = 0;
  // Looks at direct children only, and files with other names, such as the "beside" written by a
  // case below, do not count.
  for (const auto& entry : fs::directory_iterator(root))
    n += entry.path().filename().string().starts_with("ot-download-");
  return n;
}

TEST(ExportOne, ReadsTheOneFileAndLeavesNoStagingFolder) {
  testing::ScratchDir root("ot-exportone");
  // Keeps the folder's path for the checks after the call, when the folder itself is gone.
  std::string seen;
  Result<std::string> bytes = exportOne(
      [&](const std::string& folder) -> Result<std::vector<std::string>> {
        seen = folder;
        // Checked inside the lambda because the folder exists only while the export runs. The
        // expected mode is 0700: nothing for group or others. EXPECT is used since ASSERT returns
        // void and cannot stand in a lambda that returns a value.
        EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
        std::ofstream(folder + "/events.csv") << "a,b\n1,2\n";
        return std::vector<std::string>{folder + "/events.csv"};
      },
      root.path().string());
  ASSERT_TRUE(bytes.ok()) << bytes.error().message();
  EXPECT_EQ(*bytes, "a,b\n1,2\n");
  EXPECT_TRUE(fs::path(seen).filename().string().starts_with("ot-download-"));
  EXPECT_EQ(fs::path(seen).parent_path(), root.path());
  EXPECT_EQ(StagingFolders(root.path()), 0);
}

TEST(ExportOne, FailuresLeaveNoStagingFolder) {
  testing::ScratchDir root("ot-exportone");
  const std::string r = root.path().string();
  struct Case {
    std::string name;
    StagedExport write;
    std::string error;
  };
  std::vector<Case> cases = {
      {"export_fails", [](const std::string&) -> Result<std::vector<std::string>> { return Fail("no such table"); },
       "no such table"},
      {"two_files",
       [](const std::string& f) -> Result<std::vector<std::string>> {
         std::ofstream(f + "/a") << "1";
         std::ofstream(f + "/b") << "2";
         return std::vector<std::string>{f + "/a", f + "/b"};
       },
       "the export wrote 2 files, want one"},
      {"no_file", [](const std::string&) -> Result<std::vector<std::string>> { return std::vector<std::string>{}; },
       "the export wrote 0 files, want one"},
      {"throws",
       [](const std::string& f) -> Result<std::vector<std::string>> {
         // The partial file makes the folder non-empty when the exception leaves, so cleanup has
         // to remove contents too, and the exception has to come back as an error.
         std::ofstream(f + "/partial") << "x";
         throw std::runtime_error("disk on fire");
       },
       "exporting: disk on fire"},
      {"outside",
       [r](const std::string&) -> Result<std::vector<std::string>> {
         std::ofstream(r + "/beside") << "secret";
         return std::vector<std::string>{r + "/beside"};
       },
       "the export wrote beside outside its staging folder"},
      {"link_inside",
       [r](const std::string& f) -> Result<std::vector<std::string>> {
         // The link's target is the file the "outside" case wrote, so that case has to run first.
         // The link lies inside the folder; what is refused is where it leads.
         fs::create_symlink(r + "/beside", f + "/link");
         return std::vector<std::string>{f + "/link"};
       },
       "it leads outside"},
  };
  for (const Case& c : cases) {
    Result<std::string> got = exportOne(c.write, r);
    ASSERT_FALSE(got.ok()) << c.name;
    EXPECT_THAT(got.error().message(), HasSubstr(c.error)) << c.name;
    EXPECT_EQ(StagingFolders(root.path()), 0) << c.name;
  }
  // With no root to create the folder in, the failure carries the staging prefix and not the
  // "exporting: " one.
  Result<std::string> unstaged =
      exportOne([](const std::string&) { return Result<std::vector<std::string>>{}; }, r + "/missing-root");
  ASSERT_FALSE(unstaged.ok());
  EXPECT_THAT(unstaged.error().message(), ::testing::StartsWith("staging the download: "));
}

}  // namespace
}  // namespace ot::experimentapi
