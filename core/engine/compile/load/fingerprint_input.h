// What a compile was built from, as the bytes whose fingerprint identifies it.
//
//   cfg.ConfigFingerprint = InputFingerprint(source_text, cfg, folder);
//   SeedFileHash("herd.csv", "scenarios");   // 16 hex digits, or "missing"
//
// The input is the source text exactly as read (never the spliced text); then, when a
// parameter's value differs from its default, a NUL byte, "parameters\n" and "name=value\n" per
// such parameter in declaration order; then, when a machine names a load file or a topology
// was read from files, a NUL byte, "files\n" and one line per file: "load_file <machine>
// <load file> <hash>" in machine order and "topology <digest>". Overriding a parameter back to
// its default therefore leaves the fingerprint unchanged, and a scenario without overrides or
// files is fingerprinted by its text alone.
//
// Files are read once, when called; a seed file changed later does not change a fingerprint
// already taken. Thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace ot::model {
struct Config;
}  // namespace ot::model

namespace ot::load {

// The fingerprint input of a compiled scenario; `folder` is where its load files resolve.
std::string FingerprintInput(std::string_view source, const model::Config& cfg, std::string_view folder);

// model::ConfigFingerprint of that input, taken without joining the text and its sections into
// one string: the source text can be the largest thing a compile holds.
std::string InputFingerprint(std::string_view source, const model::Config& cfg, std::string_view folder);

// The fingerprint of the seed file's bytes when seeding can read it (seedfile::ReadLoadFile);
// otherwise "missing".
std::string SeedFileHash(std::string_view load_file, std::string_view folder);

}  // namespace ot::load
