/*
 * Lists a folder, sorts its entries by name and asks of each regular YAML-named file whether it
 * declares a scenario, insisting on exactly one that does. The question is answered by decoding
 * the file's `type`; when decoding fails, a plain line scan takes over, so a scenario file with a
 * syntax error is still found. No state is kept between calls, so each call reads the folder and
 * its files afresh.
 */
#include "core/scenariofile/scenariofile.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <vector>

#include "base/files/read_file.h"
#include "base/printfmt/printfmt.h"
#include "base/yaml/yaml.h"

namespace ot::scenariofile {
namespace {

// The one member of a scenario file that discovery reads.
struct TypeOnly {
  // Stays empty when the file has no `type`, and so compares unequal to the tag.
  std::string type;
};

// For "  ostrel_scenario " the first kept index is 2 and the last 16, so 16 - 2 + 1 = 15
// characters remain. Text of white space alone gives an empty view.
std::string_view TrimSpace(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\r\v\f";
  size_t first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

size_t SkipBlanks(std::string_view line, size_t at) {
  while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
  return at;
}

// "type:", blanks, the tag, blanks, then the line's end or a "#" comment.
bool IsTypeLine(std::string_view line) {
  constexpr std::string_view kKey = "type:";
  if (!line.starts_with(kKey)) return false;
  size_t at = SkipBlanks(line, kKey.size());
  // substr clamps at the line's end, so a line cut short compares unequal instead of reading past
  // it.
  if (line.substr(at, kScenarioType.size()) != kScenarioType) return false;
  at = SkipBlanks(line, at + kScenarioType.size());
  // The tag must end here: in "type: ostrel_scenario2" it stops at index 21, where the "2" is
  // neither the line's end nor a comment.
  return at == line.size() || line[at] == '#';
}

bool HasTypeLine(std::string_view text) {
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    // A last line without a newline is tested too; start then becomes size + 1, which ends the
    // loop.
    if (end == std::string_view::npos) end = text.size();
    if (IsTypeLine(text.substr(start, end - start))) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace
}  // namespace ot::scenariofile

// Has to stand before DecodeText is used with TypeOnly, since a template must be specialised
// before its first use, and outside ot::scenariofile, which does not enclose ot::yaml.
template <>
struct ot::yaml::Record<ot::scenariofile::TypeOnly> {
  static constexpr std::string_view kName = "scenariofile.typeOnly";
  static constexpr auto kFields = std::tuple{Field("type", &ot::scenariofile::TypeOnly::type)};
};

namespace ot::scenariofile {

bool IsYAMLName(std::string_view name) {
  std::string lower(name);
  // Taking the character as unsigned char matters: std::tolower is undefined for negative values,
  // which bytes of non-ASCII names can be.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return lower.ends_with(".yaml") || lower.ends_with(".yml");
}

Result<bool> DeclaresScenario(const std::string& path) {
  OT_ASSIGN_OR_RETURN(std::string text, files::ReadRegularFile(path));
  yaml::Document document;
  TypeOnly declared;
  // A successful decode is final: a nested or different `type` is not given a second chance by the
  // line scan.
  if (yaml::DecodeText(text, document, declared).ok()) return TrimSpace(declared.type) == kScenarioType;
  return HasTypeLine(text);
}

Result<std::string> FindConfig(const std::string& folder) {
  std::error_code ec;
  std::vector<std::filesystem::directory_entry> entries;
  // The error_code forms keep listing from throwing; a failure to open or to advance ends the loop
  // and is reported once below.
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    entries.push_back(*it);
  }
  if (ec) return Fail(printfmt::Errorf("open %s: %s", folder, ec.message()));
  // Directory order is unspecified, so sorting is what makes the two names in the failure below
  // come out the same on each run.
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.path().filename().string() < b.path().filename().string(); });
  std::string found;
  for (const auto& entry : entries) {
    std::string name = entry.path().filename().string();
    // Only a regular file is a scenario file: a link could lead to a file outside the folder,
    // which a rewrite would then replace.
    std::error_code kind;
    if (!entry.is_regular_file(kind) || entry.is_symlink(kind) || !IsYAMLName(name)) continue;
    std::string path = (std::filesystem::path(folder) / name).string();
    OT_ASSIGN_OR_RETURN(bool declares, DeclaresScenario(path));
    if (!declares) continue;
    if (!found.empty()) {
      return Fail(printfmt::Errorf("scenario directory %q declares more than one scenario config (%s and %s)", folder,
                                std::filesystem::path(found).filename().string(), name));
    }
    found = path;
  }
  if (found.empty()) return Fail(printfmt::Errorf("no scenario config in %q: %w", folder, Error::From(ErrNotExist)));
  return found;
}

}  // namespace ot::scenariofile
