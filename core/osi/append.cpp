// Appending the assistant's metrics to an overlay file: read, change and write under one lock per
// file, the write atomic so a crash keeps the curated file whole.
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

#include "base/files/read_file.h"
#include "base/printfmt/printfmt.h"
#include "base/text/trim.h"
#include "base/yaml/parse.h"
#include "core/filesystem/fsutil/fsutil.h"
#include "core/osi/overlay.h"

namespace ot::osi {
namespace {

// One mutex per overlay file (by canonical path), for the life of the process: two appends to
// one file in this process never interleave their read, change and write.
std::mutex& LockFor(const std::string& path) {
  static std::mutex guard;
  static std::map<std::string, std::unique_ptr<std::mutex>> locks;
  std::error_code ec;
  std::string key = std::filesystem::weakly_canonical(path, ec).string();
  if (ec || key.empty()) key = path;
  std::lock_guard<std::mutex> hold(guard);
  std::unique_ptr<std::mutex>& lock = locks[key];
  if (!lock) lock = std::make_unique<std::mutex>();
  return *lock;
}

// Whether anything but blank lines and comments follows the file's first YAML document (a
// second document, which a rewrite would drop).
bool HoldsMoreThanOneDocument(const std::string& text) {
  Result<yaml::Document> parsed = yaml::Parse(text);
  if (!parsed) return false;
  size_t at = parsed->root().end_offset;
  while (at < text.size()) {
    size_t eol = text.find('\n', at);
    if (eol == std::string::npos) eol = text.size();
    std::string_view line = text::TrimSpace(std::string_view(text).substr(at, eol - at));
    if (line == "...") line = {};  // the first document's own end marker
    if (!line.empty() && line.front() != '#') return true;
    at = eol + 1;
  }
  return false;
}

}  // namespace

Result<int> AppendMetrics(const std::string& path, const std::vector<SuggestedMetric>& suggestions) {
  std::lock_guard<std::mutex> hold(LockFor(path));
  Result<std::optional<OSIOverlay>> loaded = LoadOSIOverlay(path);
  if (!loaded) return Fail(printfmt::Errorf("append OSI metrics: %w", loaded.error()));
  mode_t mode = 0644;
  if (loaded->has_value()) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;
    Result<std::string> text = files::ReadRegularFile(path, kMaxOSIFileBytes);
    if (text && HoldsMoreThanOneDocument(*text)) {
      return Fail(
          printfmt::Sprintf("append OSI metrics: %s holds more than one YAML document, which a rewrite would lose", path));
    }
  }
  OSIOverlay overlay = loaded->value_or(OSIOverlay{});
  std::set<std::string> names;
  for (const OSIMetric& m : overlay.Metrics) names.insert(m.Name);
  int added = 0;
  for (const SuggestedMetric& s : suggestions) {
    if (s.Name.empty() || text::TrimSpace(s.Expression).empty() || names.contains(s.Name)) continue;
    overlay.Metrics.push_back(OSIMetric{.Name = s.Name,
                                        .Expression = ANSIExpression(s.Expression),
                                        .Description = AgentMarkedDescription(s.Description)});
    overlay.AIGenerated.push_back(s.Name);
    names.insert(s.Name);
    ++added;
  }
  if (added == 0) return 0;
  Result<std::string> bytes = MarshalOSIOverlay(overlay);
  if (!bytes) return Fail(printfmt::Errorf("append OSI metrics: %w", bytes.error()));
  if (Status written = fsutil::WriteBytesWithMode(path, *bytes, mode); !written.ok()) {
    return Fail(printfmt::Errorf("append OSI metrics: %w", written.error()));
  }
  return added;
}

}  // namespace ot::osi
