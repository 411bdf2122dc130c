#include "core/engine/compile/load/fingerprint_input.h"

#include <cstdint>
#include <fstream>
#include <system_error>

#include "core/engine/model/fingerprints.h"

namespace ot::load {
namespace {

constexpr std::string_view kMissing = "missing";

// The whole file, or none when it cannot be opened or read to its end.
std::optional<std::string> ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes;
  char buffer[1 << 16];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) bytes.append(buffer, static_cast<size_t>(in.gcount()));
  if (in.bad()) return std::nullopt;
  return bytes;
}

// "name=value" per parameter whose value is not its default, in declaration order.
std::string OverriddenParameterLines(const std::vector<model::Parameter>& params) {
  std::string lines;
  for (const model::Parameter& p : params) {
    if (p.Overridden()) lines += p.Name + "=" + p.Literal() + "\n";
  }
  return lines;
}

// One line per seed file in machine order, then the topology's file digest.
std::string FileLines(const model::Config& cfg, std::string_view folder) {
  std::string lines;
  for (const auto& machine : cfg.StateMachines) {
    if (machine == nullptr || machine->LoadFile.empty()) continue;
    lines += "load_file " + machine->Name + " " + machine->LoadFile + " " + SeedFileHash(machine->LoadFile, folder) +
             "\n";
  }
  if (cfg.Environment != nullptr && cfg.Environment->Graph != nullptr && !cfg.Environment->Graph->Files.empty()) {
    lines += "topology " + cfg.Environment->Graph->Files + "\n";
  }
  return lines;
}

// A section after the text: a NUL byte (which a YAML text cannot hold, so the text's end stays
// unambiguous), its title, a line feed and its lines; nothing for no lines.
void AppendSection(std::string& out, std::string_view title, const std::string& lines) {
  if (lines.empty()) return;
  out += '\0';
  out += title;
  out += '\n';
  out += lines;
}

}  // namespace

std::optional<std::filesystem::path> ResolveLoadFile(std::string_view load_file, std::string_view folder) {
  if (load_file.empty() || folder.empty() || load_file.find('\0') != std::string_view::npos) return std::nullopt;
  while (!load_file.empty() && load_file.front() == '/') load_file.remove_prefix(1);
  // Judged on the name alone: a scenario may name files beside it or below it, never above.
  const std::filesystem::path name = std::filesystem::path(load_file).lexically_normal();
  if (name.empty() || *name.begin() == "..") return std::nullopt;
  const std::filesystem::path path = (std::filesystem::path(folder) / name).lexically_normal();
  // Only a regular file: a folder, a pipe or a device is no seed file and is never opened.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  const uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec || size == 0) return std::nullopt;
  return path;
}

std::string SeedFileHash(std::string_view load_file, std::string_view folder) {
  std::optional<std::filesystem::path> path = ResolveLoadFile(load_file, folder);
  if (!path) return std::string(kMissing);
  std::optional<std::string> bytes = ReadBytes(*path);
  if (!bytes) return std::string(kMissing);
  return model::ConfigFingerprint(*bytes);
}

std::string FingerprintInput(std::string_view source, const model::Config& cfg, std::string_view folder) {
  std::string out(source);
  AppendSection(out, "parameters", OverriddenParameterLines(cfg.Parameters));
  AppendSection(out, "files", FileLines(cfg, folder));
  return out;
}

}  // namespace ot::load
