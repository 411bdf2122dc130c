// A read-only file tree compiled into the program: the build step ot_embed_files(... TABLE)
// (cmake/OtEmbed.cmake) turns a source folder into a generated table of paths and bytes.
//
//   const embedfs::Table& tree = scenario_templates::Files();   // generated
//   for (const embedfs::DirEntry& e : tree.ReadDir("")) ...     // top level, byte order
//   std::optional<std::string_view> bytes = tree.Read("CoffeeShop/coffee-shop.yaml");
//
// Paths are relative, "/"-separated, without "." or ".." segments; folders exist only as the
// parents of files (an empty folder is not carried). The table is constant data with static
// storage: any number of threads may read it.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ot::embedfs {

struct File {
  std::string_view Path;
  std::string_view Bytes;
};

struct DirEntry {
  std::string Name;
  bool IsDir = false;
  bool operator==(const DirEntry&) const = default;
};

class Table {
 public:
  // `files` sorted by path in byte order (the generator sorts them), with static storage.
  constexpr explicit Table(std::span<const File> files) : files_(files) {}

  // The bytes of the file at `path`, or nullopt (also for a folder).
  std::optional<std::string_view> Read(std::string_view path) const;
  // Whether `path` is a folder: "" (the root) or the parent of some file.
  bool IsDir(std::string_view path) const;
  // The folder's children in byte order of their names; empty for a missing folder or a file.
  std::vector<DirEntry> ReadDir(std::string_view dir) const;
  // Every file under the folder (all of them for ""), in path order; paths stay table paths.
  std::vector<File> Files(std::string_view dir) const;

 private:
  std::span<const File> files_;
};

}  // namespace ot::embedfs
