/*
 * Writes and reads the JSON description of a checkpoint archive, and writes the scenario text
 * beside it. Both writers share writeInPlace and add the path to its error. ReadMeta reads under a
 * size cap, decodes member by member and compares the version last, so a malformed text is
 * reported as a decoding error even when its version is wrong too.
 */
#include "core/engine/checkpointzip/meta.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "base/files/read_file.h"
#include "base/printfmt/printfmt.h"
#include "core/engine/store/checkpoint/json_members.h"

namespace ot::checkpointzip {
namespace {

using checkpoint::Json;

// Writes in place (the folder is a fresh staging folder owned by one writer), replacing any
// file of that name.
Status writeInPlace(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (out) out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  // Tested after close, because buffered bytes may reach the disk only then. A failed open ends
  // here as well: the write is skipped and the stream stays failed.
  if (!out) return Fail(Error::New(std::string("open ") + path + ": cannot write"));
  ::chmod(path.c_str(), 0644);
  return {};
}

std::string join(const std::string& dir, std::string_view name) { return (std::filesystem::path(dir) / name).string(); }

}  // namespace

std::string FormatMismatchError::Error() const {
  return printfmt::Sprintf("checkpoint zip format version %d is not supported by this reader (want %d)", Got, Want);
}

std::string EncodeMeta(const Meta& meta) {
  Json j = Json::object();
  // Members appear in the text in the order assigned here, so moving a line changes the file's
  // bytes.
  j["zip_format_version"] = meta.ZipFormatVersion;
  j["scenario_name"] = meta.ScenarioName;
  j["config_fingerprint"] = meta.ConfigFingerprint;
  j["turn"] = meta.Turn;
  j["config_file"] = meta.ConfigFile;
  return checkpoint::Indented(j);
}

Status WriteMeta(const std::string& dir, const Meta& meta) {
  const std::string path = join(dir, kMetaFile);
  if (Status wrote = writeInPlace(path, EncodeMeta(meta)); !wrote.ok()) {
    return Fail(printfmt::Errorf("writing checkpoint zip meta %q: %w", path, wrote.error()));
  }
  return {};
}

Result<Meta> ReadMeta(const std::string& dir) {
  const std::string path = join(dir, kMetaFile);
  Result<std::string> text = files::ReadFileInFolder(dir, kMetaFile, kMaxMetaBytes);
  if (!text.ok()) return Fail(printfmt::Errorf("reading checkpoint zip meta %q: %w", path, text.error()));
  // An absent member keeps its default. `{"scenario_name": "x"}` therefore decodes with version 0
  // and is refused by the version check below.
  Meta meta;
  // The macros return from this lambda, not from ReadMeta, so one place below can add the path to
  // whichever decode failed.
  Status decoded = [&]() -> Status {
    OT_ASSIGN_OR_RETURN(Json j, checkpoint::ParseObject(*text));
    OT_RETURN_IF_ERROR(checkpoint::DecodeInt(j, "zip_format_version", meta.ZipFormatVersion));
    OT_RETURN_IF_ERROR(checkpoint::DecodeString(j, "scenario_name", meta.ScenarioName));
    OT_RETURN_IF_ERROR(checkpoint::DecodeString(j, "config_fingerprint", meta.ConfigFingerprint));
    OT_RETURN_IF_ERROR(checkpoint::DecodeInt(j, "turn", meta.Turn));
    return checkpoint::DecodeString(j, "config_file", meta.ConfigFile);
  }();
  if (!decoded.ok()) return Fail(printfmt::Errorf("decoding checkpoint zip meta %q: %w", path, decoded.error()));
  if (meta.ZipFormatVersion != kZipFormatVersion) {
    Error mismatch = Error::Typed(FormatMismatchError{.Want = kZipFormatVersion, .Got = meta.ZipFormatVersion},
                                  "*checkpointzip.FormatMismatchError");
    // Wrapping with %w keeps the typed error reachable: callers can find it with As and read Got.
    return Fail(printfmt::Errorf("invalid checkpoint zip meta %q: %w", path, mismatch));
  }
  return meta;
}

Status WriteConfig(const std::string& dir, std::string_view bytes) {
  const std::string path = join(dir, kConfigFile);
  if (Status wrote = writeInPlace(path, bytes); !wrote.ok()) {
    return Fail(printfmt::Errorf("writing embedded config %q: %w", path, wrote.error()));
  }
  return {};
}

}  // namespace ot::checkpointzip
