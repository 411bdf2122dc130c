// Temporary files and folders of the bundle operations, in the system's temporary folder.
#pragma once

#include <string>
#include <string_view>

#include "base/errors/error.h"

namespace ot::bundle {

// A file made from `<prefix>XXXXXX<suffix>`, open for writing; removed (RemoveOrWarn) when the
// value goes, whatever happened to it.
class TempFile {
 public:
  static Result<TempFile> Create(std::string_view prefix, std::string_view suffix);
  TempFile(TempFile&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) {
    other.fd_ = -1;
    other.path_.clear();
  }
  TempFile& operator=(TempFile&&) = delete;
  ~TempFile();
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  Status Close();

 private:
  TempFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::string path_;
};

// A new folder `<prefix>XXXXXX` (0700, private to this process's user).
Result<std::string> MakeTempDir(std::string_view prefix);

}  // namespace ot::bundle
