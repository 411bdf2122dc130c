#include "base/files/read_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "base/files/open_beneath.h"
#include "base/testing/scratch_dir.h"

namespace ot::files {
namespace {

namespace fs = std::filesystem;

// A scenario folder inside a scratch folder, with a secret beside it (outside the folder).
// Every case runs twice: opened with the kernel's openat2, and with the openat walk that
// kernels without it get (the parameter forces it).
class ReadFileInFolderTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    internal::ForceOpenWalk(GetParam());
    folder_ = base_ / "scenario";
    fs::create_directories(folder_ / "data");
    Write(base_ / ".env", "SECRET_TOKEN=abc\n");
    Write(folder_ / "data" / "menu.jsonl", "{\"sku\": \"A\"}\n");
  }

  void TearDown() override { internal::ForceOpenWalk(false); }

  static void Write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
  std::string Read(std::string_view name, uint64_t limit = kMaxFileBytes) const {
    Result<std::string> got = ReadFileInFolder(folder_.string(), name, limit);
    return got ? "ok: " + *got : "error: " + got.error().message();
  }

  ot::testing::ScratchDir scratch_{"ot-read-file"};
  const fs::path& base_ = scratch_.path();
  fs::path folder_;
};

TEST_P(ReadFileInFolderTest, ReadsLocalFilesAndRefusesLinksThatStayInside) {
  fs::create_symlink("data/menu.jsonl", folder_ / "menu-link.jsonl");
  fs::create_directory_symlink("data", folder_ / "alias");
  EXPECT_EQ(Read("data/menu.jsonl"), "ok: {\"sku\": \"A\"}\n");
  EXPECT_EQ(Read("data/../data/menu.jsonl"), "ok: {\"sku\": \"A\"}\n");
  EXPECT_EQ(Read("menu-link.jsonl"), "error: a symbolic link is on its path");
  EXPECT_EQ(Read("alias/menu.jsonl"), "error: a symbolic link is on its path");
  Write(folder_ / "empty.csv", "");
  EXPECT_EQ(Read("empty.csv"), "ok: ");
}

// A folder on the way swapped for a link to the outside, over and over while reads run: no read
// ever returns the outside file's bytes (a check of the path followed by an open by name did).
TEST_P(ReadFileInFolderTest, AFolderSwappedForALinkDuringReadsNeverLeadsOutside) {
  fs::create_directories(base_ / "outside");
  Write(base_ / "outside" / "menu.jsonl", "SECRET_TOKEN=abc\n");
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    const fs::path data = folder_ / "data";
    const fs::path parked = folder_ / "parked";
    while (!stop.load()) {
      std::error_code ec;
      fs::rename(data, parked, ec);
      fs::create_directory_symlink(base_ / "outside", data, ec);
      fs::remove(data, ec);
      fs::rename(parked, data, ec);
    }
  });
  int read_inside = 0;
  for (int i = 0; i < 20000; ++i) {
    const std::string got = Read("data/menu.jsonl");
    ASSERT_EQ(got.find("SECRET"), std::string::npos) << "read " << i;
    if (got.starts_with("ok: ")) ++read_inside;
  }
  stop = true;
  swapper.join();
  EXPECT_EQ(Read("data/menu.jsonl"), "ok: {\"sku\": \"A\"}\n") << read_inside << " reads succeeded";
}

TEST_P(ReadFileInFolderTest, RefusesWhatLeadsOutOrIsNoRegularFile) {
  fs::create_symlink(base_ / ".env", folder_ / "seeds.csv");
  fs::create_symlink("../.env", folder_ / "relative.csv");
  fs::create_directory_symlink(base_, folder_ / "up");
  fs::create_symlink("/dev/zero", folder_ / "zero.jsonl");
  fs::create_symlink("nowhere.csv", folder_ / "dangling.csv");
  ASSERT_EQ(::mkfifo((folder_ / "pipe.csv").c_str(), 0600), 0);
  const std::string outside = "error: it leads outside the scenario's folder";
  struct Case {
    std::string name;
    std::string want;
  };
  const Case cases[] = {
      {"../.env", outside},
      {"/etc/passwd", outside},
      {"seeds.csv", outside},
      {"relative.csv", outside},
      {"up/.env", outside},
      {"zero.jsonl", outside},
      {"pipe.csv", "error: not a regular file"},  // refused without opening, so never blocks
      {"data", "error: not a regular file"},
      {".", "error: not a regular file"},
      {"missing.csv", "error: no such file or directory"},
      {"dangling.csv", "error: no such file or directory"},
      {"data/../../.env", outside},
  };
  for (const Case& c : cases) EXPECT_EQ(Read(c.name), c.want) << c.name;
}

TEST_P(ReadFileInFolderTest, RefusesFilesOverTheLimitBeforeReadingThem) {
  EXPECT_EQ(Read("data/menu.jsonl", 13), "ok: {\"sku\": \"A\"}\n");
  EXPECT_EQ(Read("data/menu.jsonl", 12), "error: larger than 12 bytes");
  // A sparse file of 1 GiB: refused by its size, so its bytes are never read.
  { std::ofstream(folder_ / "huge.csv", std::ios::binary).put('x'); }
  fs::resize_file(folder_ / "huge.csv", uint64_t{1} << 30);
  EXPECT_EQ(Read("huge.csv"), "error: larger than 256 MiB");
}

// The ends of a file are read under the same checks as the whole of it, and nothing else of it.
TEST_P(ReadFileInFolderTest, ReadsOnlyTheEndsOfAFileUnderTheSameChecks) {
  fs::create_symlink(base_ / ".env", folder_ / "seeds.csv");
  Write(folder_ / "ab.bin", "ab");
  // Holes in the middle: only the ends are read, so they are the bytes written there.
  { std::ofstream(folder_ / "sparse.bin", std::ios::binary) << "HEAD"; }
  fs::resize_file(folder_ / "sparse.bin", uint64_t{1} << 30);
  { std::ofstream(folder_ / "sparse.bin", std::ios::binary | std::ios::in | std::ios::ate) << "TAIL"; }
  auto ends = [&](std::string_view name, uint64_t limit) {
    Result<FileEnds> got = ReadFileEndsInFolder(folder_.string(), name, limit, 4);
    return got ? "ok: " + got->head + "|" + got->tail + "|" + std::to_string(got->size) : "error: " + got.error().message();
  };
  struct Case {
    std::string name;
    uint64_t limit;
    std::string want;
  };
  const Case cases[] = {
      {"data/menu.jsonl", kMaxFileBytes, "ok: {\"sk|A\"}\n|13"},
      {"ab.bin", kMaxFileBytes, "ok: ab|ab|2"},  // shorter than the ends asked: each is the whole file
      {"sparse.bin", uint64_t{2} << 30, "ok: HEAD|TAIL|" + std::to_string((uint64_t{1} << 30) + 4)},
      {"sparse.bin", kMaxFileBytes, "error: larger than 256 MiB"},
      {"seeds.csv", kMaxFileBytes, "error: it leads outside the scenario's folder"},
      {"data", kMaxFileBytes, "error: not a regular file"},
      {"missing.csv", kMaxFileBytes, "error: no such file or directory"},
  };
  for (const Case& c : cases) EXPECT_EQ(ends(c.name, c.limit), c.want) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Opening, ReadFileInFolderTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& walk) {
                           return std::string(walk.param ? "openat_walk" : "openat2");
                         });

TEST(ReadRegularFile, RefusesDevicesAndFolders) {
  EXPECT_EQ(ReadRegularFile("/dev/zero").error().message(), "not a regular file");
  EXPECT_EQ(ReadRegularFile("/dev/null").error().message(), "not a regular file");
  EXPECT_EQ(ReadRegularFile(fs::temp_directory_path().string()).error().message(), "not a regular file");
  EXPECT_EQ(ReadRegularFile("/no/such/file").error().message(), "no such file or directory");
  // Callers tell an absent file from a refused one.
  EXPECT_TRUE(Is(ReadRegularFile("/no/such/file").error(), ErrMissing));
  EXPECT_FALSE(Is(ReadRegularFile("/dev/null").error(), ErrMissing));
}

TEST(SizeText, NamesLimitsInTheirLargestWholeUnit) {
  EXPECT_EQ(SizeText(kMaxFileBytes), "256 MiB");
  EXPECT_EQ(SizeText(2048), "2 KiB");
  EXPECT_EQ(SizeText(1500), "1500 bytes");
  EXPECT_EQ(SizeText(1), "1 byte");
}

}  // namespace
}  // namespace ot::files
