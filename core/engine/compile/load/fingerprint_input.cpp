#include "core/engine/compile/load/fingerprint_input.h"

#include "core/engine/model/config.h"
#include "core/engine/model/fingerprints.h"
#include "core/engine/seedfile/load_file.h"

namespace ot::load {
namespace {

constexpr std::string_view kMissing = "missing";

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
    if (machine.LoadFile.empty()) continue;
    lines += "load_file " + machine.Name + " " + machine.LoadFile + " " + SeedFileHash(machine.LoadFile, folder) + "\n";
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

// What follows the text in the fingerprint input.
std::string Sections(const model::Config& cfg, std::string_view folder) {
  std::string out;
  AppendSection(out, "parameters", OverriddenParameterLines(cfg.Parameters));
  AppendSection(out, "files", FileLines(cfg, folder));
  return out;
}

}  // namespace

std::string SeedFileHash(std::string_view load_file, std::string_view folder) {
  Result<seedfile::LoadedFile> file = seedfile::ReadLoadFile(load_file, folder);
  if (!file) return std::string(kMissing);
  return model::ConfigFingerprint(file->Bytes);
}

std::string FingerprintInput(std::string_view source, const model::Config& cfg, std::string_view folder) {
  std::string out(source);
  out += Sections(cfg, folder);
  return out;
}

std::string InputFingerprint(std::string_view source, const model::Config& cfg, std::string_view folder) {
  return model::ConfigFingerprint({source, Sections(cfg, folder)});
}

}  // namespace ot::load
