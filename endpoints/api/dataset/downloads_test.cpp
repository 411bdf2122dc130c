/*
 * Proves that a staging folder does not outlive the download that made it. The helper stages a
 * tiny file, hands it to a sender through SendStaged and passes the folder's path out, so the test
 * can look for the folder once the helper's locals are destroyed. The downloads cover a sender
 * that succeeds, one that fails, and a copy that was not written.
 */
#include "endpoints/api/dataset/downloads.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "base/testing/status_matchers.h"
#include "data/models/errors.h"

namespace ot::datasetapi {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testing::IsOk;
using testing::StatusIs;

// One download as Database and DatabaseArchive make it: a staging folder, a copy into it (or
// none), and the sender; whatever the sender or the copy does, the folder is gone afterwards.
Status Download(bool copy, const Sender& send, std::string& folder) {
  OT_ASSIGN_OR_RETURN(StagingFolder staging, StagingFolder::Make("ot-db-download-"));
  folder = staging.Path();
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_EQ(fs::path(folder).parent_path(), fs::temp_directory_path());
  const std::string path = staging.Path() + "/shop.duckdb";
  // The stream is a temporary, so its bytes are flushed and the file is closed before SendStaged
  // gets the path.
  if (copy) std::ofstream(path) << "DUCK";
  return SendStaged(path, "shop.duckdb", std::chrono::system_clock::time_point{std::chrono::seconds{1700000000}},
                    Error::From(models::ErrNotFound), send);
}

TEST(Downloads, TheStagingFolderGoesWhateverHappens) {
  std::vector<std::string> folders(3);
  std::string got;
  ASSERT_THAT(Download(
                  true,
                  [&](const StagedFile& f) -> Status {
                    char buf[8] = {};
                    got.assign(buf, static_cast<size_t>(::read(f.Fd, buf, sizeof buf)));
                    EXPECT_EQ(f.Name, "shop.duckdb");
                    EXPECT_EQ(f.Modified.time_since_epoch(), std::chrono::seconds{1700000000});
                    return {};
                  },
                  folders[0]),
              IsOk());
  EXPECT_EQ(got, "DUCK");
  EXPECT_THAT(
      Download(
          true, [](const StagedFile&) -> Status { return Error::New("the client closed the connection"); }, folders[1]),
      StatusIs(HasSubstr("client closed")));
  int calls = 0;
  Status missing = Download(
      false,
      [&](const StagedFile&) -> Status {
        ++calls;
        return {};
      },
      folders[2]);
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(Is(missing.error(), models::ErrNotFound));
  // With the copy missing the sender is not called, so no answer has begun and the caller can
  // still report the not-found error.
  EXPECT_EQ(calls, 0);
  for (const std::string& folder : folders) {
    EXPECT_TRUE(fs::path(folder).filename().string().starts_with("ot-db-download-")) << folder;
    EXPECT_FALSE(fs::exists(folder)) << folder;
  }
}

}  // namespace
}  // namespace ot::datasetapi
