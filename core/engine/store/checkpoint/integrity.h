// The SHA-256 of every file of a checkpoint directory, which its manifest lists under
// "file_sha256", and the check of the files read against them.
//
//   DigestCheck check(&manifest.FileSHA256);
//   OT_RETURN_IF_ERROR(check.Start("cow.arrow", bytes));   // hashes beside the decoding
//   ...
//   OT_RETURN_IF_ERROR(check.Finish());                    // the first file that differs
//
// A manifest without the member was written before it existed: its files are read unchecked.
// Hashing runs on threads of its own so that a restore or a save takes no longer for it.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/errors/status.h"

namespace ot::checkpoint {

// The lower-case hex SHA-256 of the bytes.
std::string SHA256Hex(std::string_view bytes);

// Checks files against the digests a manifest lists. Used by one thread; Finish before the
// bytes handed to Start go away is not needed (the check keeps them).
class DigestCheck {
 public:
  // `want` (may be null or empty: nothing is checked) must outlive the check.
  explicit DigestCheck(const std::map<std::string, std::string>* want) : want_(want) {}
  ~DigestCheck();
  DigestCheck(const DigestCheck&) = delete;
  DigestCheck& operator=(const DigestCheck&) = delete;

  // Starts hashing the file's bytes; fails at once when the manifest lists digests but none for
  // `name`.
  Status Start(const std::string& name, std::shared_ptr<const std::string> bytes);
  // Waits for every hash; "file %q does not match the SHA-256 its manifest lists" for the first
  // file (in start order) that differs.
  Status Finish();

 private:
  struct Pending {
    std::string name{};
    std::string want{};
    std::shared_ptr<const std::string> bytes{};
    std::string got{};
    std::thread hasher{};
  };
  const std::map<std::string, std::string>* want_;
  std::vector<std::unique_ptr<Pending>> pending_;
};

// The digests of files this process has just written, each hashed on a thread of its own while
// the caller writes the next. Used by one thread.
class FileHasher {
 public:
  FileHasher() = default;
  ~FileHasher();
  FileHasher(const FileHasher&) = delete;
  FileHasher& operator=(const FileHasher&) = delete;

  // Starts hashing the file `name` in `dir`.
  void Add(const std::string& dir, const std::string& name);
  // Waits for every hash: file name → digest, or the first file that could not be read.
  Result<std::map<std::string, std::string>> Finish();

 private:
  struct Pending {
    std::string name{};
    std::string path{};
    std::string digest{};
    std::string failure{};
    std::thread hasher{};
  };
  std::vector<std::unique_ptr<Pending>> pending_;
};

}  // namespace ot::checkpoint
