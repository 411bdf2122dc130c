// What a compile reads: a scenario file, or a text held in memory with the folder it belongs to.
//
//   LoadResult r = LoadConfig(FileSource{.Path = "scenarios/flu.yaml"});
//   LoadResult r = LoadConfig(BytesSource{.Buf = NewSourceBuffer(text, "scenarios")});
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "core/engine/model/export.h"
#include "core/engine/model/provenance/source_map.h"
#include "core/engine/seedfile/seedfile.h"

namespace ot::load {

// A scenario text in memory and the folder its relative file names (seed files, catalogs,
// topology files) resolve against. Built once, only read afterwards.
class SourceBuffer {
 public:
  SourceBuffer() = default;
  SourceBuffer(std::string bytes, std::string dir) : bytes_(std::move(bytes)), dir_(std::move(dir)) {}

  const std::string& Bytes() const { return bytes_; }
  const std::string& Dir() const { return dir_; }

  // A caret in the text: the position as given, with its byte offset.
  struct Cursor {
    provenance::Position Pos;
    size_t Byte = 0;
  };
  // Line below 1 or past the end: the byte offset is the text's length.
  Cursor CursorAt(provenance::Position pos) const;

 private:
  std::string bytes_;
  std::string dir_;
};

inline SourceBuffer NewSourceBuffer(std::string bytes, std::string dir) {
  return SourceBuffer(std::move(bytes), std::move(dir));
}

struct FileSource {
  std::string Path{};
  seedfile::SeedFiles SeedFiles = seedfile::SeedFiles::kUseSeedFiles;
  model::ParameterOverrides Parameters{};
};

struct BytesSource {
  SourceBuffer Buf{};
  seedfile::SeedFiles SeedFiles = seedfile::SeedFiles::kUseSeedFiles;
  model::ParameterOverrides Parameters{};
};

// A closed set of two cases; std::monostate is "no source at all", which loads to an issue.
using ConfigSource = std::variant<std::monostate, FileSource, BytesSource>;

}  // namespace ot::load
