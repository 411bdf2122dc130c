#include "core/filesystem/filelayout/paths.h"

#include "base/files/local_path.h"

namespace ot::filelayout {
namespace {

// `base` + "/" + `tail`, cleaned; empty when `base` is empty (nothing to build on).
std::string Join(const std::string& base, std::string_view tail) {
  if (base.empty()) return {};
  std::string joined = base;
  joined += '/';
  joined += tail;
  return CleanPath(joined);
}

// `base` + "/" + `segment` when the segment is local, else empty.
std::string JoinSegment(const std::string& base, std::string_view segment) {
  return localSegment(segment) ? Join(base, segment) : std::string();
}

}  // namespace

bool localSegment(std::string_view segment) {
  // IsLocalReference refuses empty text, NUL bytes, roots and ".."; one segment may in
  // addition hold no separator at all and must not be "." (the folder itself).
  return segment != "." && segment.find_first_of("/\\") == std::string_view::npos && files::IsLocalReference(segment);
}

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::string out;
  out.reserve(path.size());
  // out[0, floor) may not be removed by "..": the root, or leading ".." of a relative path.
  size_t floor = 0;
  if (rooted) {
    out += '/';
    floor = 1;
  }
  size_t r = rooted ? 1 : 0;
  while (r < path.size()) {
    const size_t next = path.find('/', r);
    const std::string_view element = path.substr(r, next == std::string_view::npos ? path.npos : next - r);
    r = next == std::string_view::npos ? path.size() : next + 1;
    if (element.empty() || element == ".") continue;
    if (element == "..") {
      if (out.size() > floor) {
        // Drop the last element and the separator before it.
        size_t cut = out.size();
        while (cut > floor && out[cut - 1] != '/') --cut;
        out.resize(cut > floor ? cut - 1 : cut);
      } else if (!rooted) {
        if (!out.empty()) out += '/';
        out += "..";
        floor = out.size();
      }
      continue;
    }
    if (out.size() > (rooted ? 1 : 0)) out += '/';
    out += element;
  }
  return out.empty() ? "." : out;
}

std::string ScenarioDir(std::string_view root, std::string_view scenario) {
  return JoinSegment(std::string(root), scenario);
}

std::string ExperimentsDir(std::string_view root, std::string_view scenario) {
  return Join(ScenarioDir(root, scenario), "experiments");
}

std::string ExperimentDir(std::string_view root, std::string_view scenario, std::string_view experiment) {
  return JoinSegment(ExperimentsDir(root, scenario), experiment);
}

std::string CheckpointsDir(std::string_view root, std::string_view scenario, std::string_view experiment) {
  return Join(ExperimentDir(root, scenario, experiment), "checkpoints");
}

std::string CheckpointDir(std::string_view root, std::string_view scenario, std::string_view experiment,
                          std::string_view checkpoint) {
  return JoinSegment(CheckpointsDir(root, scenario, experiment), checkpoint);
}

std::string ScenarioVizPath(std::string_view root, std::string_view scenario) {
  return Join(ScenarioDir(root, scenario), "viz/index.html");
}

std::string ScenarioAssetsDir(std::string_view root, std::string_view scenario) {
  return Join(ScenarioDir(root, scenario), "assets");
}

}  // namespace ot::filelayout
