/*
 * Writes a manifest into a lab folder while keeping what else the file holds. Save hands over to
 * patch, which reads the current file, has Patch work out the new text, decodes that text again as
 * a check, and only then replaces the file by a rename. Patch picks one of three ways: added lines
 * for a file without a document, byte splices for a block mapping, and a full rewrite for a flow
 * mapping. Until the rename, any failure leaves the old file as it was.
 */
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "base/files/read_file.h"
#include "base/printfmt/printfmt.h"
#include "base/yaml/decode.h"
#include "base/yaml/emit.h"
#include "base/yaml/parse.h"
#include "manage/laboratory/labmanifest/labmanifest.h"
#include "manage/laboratory/labmanifest/record.h"

namespace ot::labmanifest {
namespace {

// The keys Save writes, in the order they are appended.
constexpr std::array<std::string_view, 3> kKeys = {"id", "name", "presets"};

Error SystemError(std::string_view op, const std::string& path, int code) {
  return Error::New(std::string(op) + " " + path + ": " + std::strerror(code));
}

// A one-line double-quoted scalar: Go's quoting escapes are YAML's double-quoted escapes.
std::string Quoted(std::string_view text) { return printfmt::Quote(text); }

// Flow style keeps the list on one line, so it fits after the key's colon whatever layout stood
// there before. No presets give "[]".
std::string PresetsText(const std::vector<PresetCatalog>& presets) {
  std::string out = "[";
  for (size_t i = 0; i < presets.size(); ++i) {
    if (i > 0) out += ", ";
    out += "{name: " + Quoted(presets[i].Name) + ", id: " + Quoted(presets[i].ID) + "}";
  }
  return out + "]";
}

// Every key other than id and name is taken for presets, so a new entry in kKeys needs its own
// branch here and in FreshValue.
std::string ValueText(std::string_view key, const LabManifest& manifest) {
  if (key == "id") return Quoted(manifest.ID);
  if (key == "name") return Quoted(manifest.Name);
  return PresetsText(manifest.Presets);
}

bool Blank(std::string_view text) { return text.find_first_not_of(" \t\r\n") == std::string_view::npos; }
bool Space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Where a node's own text ends. A block collection's end mark runs on over the blank lines and
// comments that follow it, so its end is its last item's.
size_t ContentEnd(const yaml::Node& node) {
  // An empty collection has no last item, and one in flow style ends at its own closing bracket,
  // so both use their end mark.
  bool block_collection = (node.kind == yaml::Kind::kMapping || node.kind == yaml::Kind::kSequence) &&
                          (node.style & yaml::kFlow) == 0 && node.content.size() > 0;
  // Goes down through nested collections to the last scalar or flow node; in a mapping the last
  // item is the last pair's value.
  if (block_collection) return ContentEnd(*node.content[node.content.size() - 1]);
  return node.end_offset;
}

// The first value node of each of the manifest's keys, or null.
std::array<const yaml::Node*, 3> FindValues(const yaml::Node& mapping, std::array<const yaml::Node*, 3>* keys) {
  std::array<const yaml::Node*, 3> values{};
  // A mapping's content alternates key and value, so pairs start at even positions.
  for (size_t i = 0; i + 1 < mapping.content.size(); i += 2) {
    const yaml::Node& key = *mapping.content[i];
    if (key.kind != yaml::Kind::kScalar) continue;
    for (size_t k = 0; k < kKeys.size(); ++k) {
      // Only the first pair with a given key is recorded; a later duplicate is not touched.
      if (values[k] == nullptr && key.value == kKeys[k]) {
        values[k] = mapping.content[i + 1];
        if (keys != nullptr) (*keys)[k] = &key;
      }
    }
  }
  return values;
}

struct Splice {
  size_t begin;
  size_t end;
  std::string text;
};

// A block mapping patched in place: each value's bytes from after its key's colon are replaced,
// missing keys go on new lines after the mapping's last line.
std::string PatchBlock(std::string_view text, const yaml::Node& mapping, const LabManifest& manifest) {
  std::array<const yaml::Node*, 3> keys{};
  std::array<const yaml::Node*, 3> values = FindValues(mapping, &keys);
  std::vector<Splice> splices;
  std::string appended;
  // The column counts from 1, so a mapping at column 3 gets two spaces and the appended keys line
  // up with the existing ones.
  const std::string indent(mapping.column > 1 ? mapping.column - 1 : 0, ' ');
  for (size_t k = 0; k < kKeys.size(); ++k) {
    std::string value = ValueText(kKeys[k], manifest);
    if (values[k] == nullptr) {
      appended += indent + std::string(kKeys[k]) + ": " + value + "\n";
      continue;
    }
    const yaml::Node& node = *values[k];
    // The search starts at the key's end, so a colon inside a quoted key is not mistaken for the
    // separator.
    size_t colon = text.find(':', keys[k]->end_offset);
    // A colon that is absent or lies past the value's start is not this pair's separator; the
    // splice then begins at the value itself.
    size_t begin = colon == std::string_view::npos || colon > node.offset ? node.offset : colon + 1;
    size_t end = std::max(begin, ContentEnd(node));
    // An empty value's marks sit at the next token; a value never takes the line breaks after it.
    if (yaml::IsNull(node) && node.value.empty()) end = begin;
    while (end > begin && Space(text[end - 1])) --end;
    // The splice covers the anchor along with the old value, so it is written again; aliases
    // elsewhere in the file still need it.
    std::string anchor = node.anchor().empty() ? "" : "&" + std::string(node.anchor().view()) + " ";
    // In "id: old # the slug" the splice covers bytes 3 to 7, " old", and puts ' "acme"' there.
    // The space before the comment lies outside it and stays.
    splices.push_back({begin, end, " " + anchor + value});
  }
  if (!appended.empty()) {
    // Steps back over line breaks so that the search below finds the end of the last line with
    // content, not of a blank line after it.
    size_t last = ContentEnd(mapping);
    while (last > 0 && Space(text[last - 1])) --last;
    // Searching onward from the content skips a comment on the same line, so new keys go below
    // that comment.
    size_t line_end = text.find('\n', last);
    if (line_end == std::string_view::npos) {
      // The last line has no break of its own; without the added one, the first new key would run
      // on from it.
      splices.push_back({text.size(), text.size(), "\n" + appended});
    } else {
      splices.push_back({line_end + 1, line_end + 1, appended});
    }
  }
  // Applied from the back of the text to the front, so a replacement of another length does not
  // shift the offsets still to be used.
  std::sort(splices.begin(), splices.end(), [](const Splice& a, const Splice& b) { return a.begin > b.begin; });
  std::string out(text);
  for (const Splice& splice : splices) out.replace(splice.begin, splice.end - splice.begin, splice.text);
  return out;
}

yaml::Node& Scalar(yaml::Document& doc, std::string_view text) {
  yaml::Node& node = yaml::NewScalar(doc, text);
  // Double quotes keep text such as "12" or "true" a string when it is read again.
  node.style = yaml::kDoubleQuoted;
  return node;
}

const yaml::Node& FreshValue(yaml::Document& doc, std::string_view key, const LabManifest& manifest) {
  if (key == "id") return Scalar(doc, manifest.ID);
  if (key == "name") return Scalar(doc, manifest.Name);
  yaml::Node& presets = yaml::NewSequence(doc);
  for (const PresetCatalog& preset : manifest.Presets) {
    yaml::Node& item = yaml::NewMapping(doc);
    yaml::Append(doc, item, yaml::NewScalar(doc, "name"), Scalar(doc, preset.Name));
    yaml::Append(doc, item, yaml::NewScalar(doc, "id"), Scalar(doc, preset.ID));
    yaml::Append(doc, presets, item);
  }
  return presets;
}

// A flow mapping ({...}) is rewritten whole by the YAML writer, pairs in their order.
Result<std::string> RewriteFlow(yaml::Document& doc, const yaml::Node& mapping, const LabManifest& manifest) {
  // No key nodes are needed here, as existing keys are carried over as they are.
  std::array<const yaml::Node*, 3> values = FindValues(mapping, nullptr);
  yaml::Node& out = yaml::NewMapping(doc);
  for (size_t i = 0; i + 1 < mapping.content.size(); i += 2) {
    const yaml::Node* value = mapping.content[i + 1];
    for (size_t k = 0; k < kKeys.size(); ++k) {
      // Compares node addresses, not contents, so exactly the recorded pair gets the new value
      // even if another value reads the same.
      if (value == values[k]) value = &FreshValue(doc, kKeys[k], manifest);
    }
    yaml::Append(doc, out, *mapping.content[i], *value);
  }
  // Keys that were not in the mapping follow the existing pairs, in the order of kKeys.
  for (size_t k = 0; k < kKeys.size(); ++k) {
    if (values[k] == nullptr)
      yaml::Append(doc, out, yaml::NewScalar(doc, kKeys[k]), FreshValue(doc, kKeys[k], manifest));
  }
  auto text = yaml::Emit(out);
  if (!text) return Fail(printfmt::Errorf("encoding lab.yaml: %w", text.error()));
  return *text;
}

Result<std::string> Patch(std::string_view text, const LabManifest& manifest) {
  // Prepares the result for a file that holds no document: its text, if it is more than blank,
  // followed by the three keys. A file of "# nothing yet" keeps that comment on top.
  std::string empty_patch = std::string(Blank(text) ? "" : text);
  if (!empty_patch.empty() && empty_patch.back() != '\n') empty_patch += '\n';
  for (std::string_view key : kKeys) empty_patch += std::string(key) + ": " + ValueText(key, manifest) + "\n";
  if (Blank(text)) return empty_patch;
  auto parsed = yaml::Parse(text);
  if (!parsed) {
    // Comments alone hold no document.
    if (parsed.error().message() == "EOF") return empty_patch;
    return Fail(printfmt::Errorf("parsing lab.yaml: %w", parsed.error()));
  }
  yaml::Document& doc = *parsed;
  const yaml::Node& top = *doc.root().content[0];
  // A sequence or a scalar has no keys to replace, and adding some would make the file invalid, so
  // it is refused.
  if (top.kind != yaml::Kind::kMapping) return Fail(Error::New("lab.yaml is not a mapping"));
  // Lines added after a closing brace would fall outside the mapping, so flow style cannot be
  // patched like a block.
  if ((top.style & yaml::kFlow) != 0) return RewriteFlow(doc, top, manifest);
  return PatchBlock(text, top, manifest);
}

// The patched text must read back as the manifest's three values before it replaces the file.
Status CheckReadsBack(std::string_view text, const LabManifest& manifest) {
  LabManifest read;
  yaml::Document doc;
  Status decoded = yaml::DecodeText(text, doc, read);
  if (!decoded.ok()) return printfmt::Errorf("patched lab.yaml does not read back: %w", decoded.error());
  // Compares the whole manifest, so a splice that yields valid YAML with a wrong value is caught
  // as well.
  if (read != manifest) return Error::New("patched lab.yaml does not read back as written");
  return {};
}

// A rename changes the directory, so the directory needs its own fsync for the new entry to
// survive a crash.
Status SyncFolder(const std::string& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return SystemError("open", folder, errno);
  int synced = ::fsync(fd);
  // Saved at once, because close may overwrite errno.
  int code = errno;
  ::close(fd);
  return synced == 0 ? Status{} : Status(SystemError("fsync", folder, code));
}

// Replaces `path` by a new file of `text` with `mode`: written beside it, synced, renamed over.
Status WriteAtomically(const std::string& folder, const std::string& path, std::string_view text, mode_t mode) {
  // The temporary file is in the target's own folder because rename is atomic only within one file
  // system. mkostemp fills in the X characters, so temp then holds the real name.
  std::string temp = folder + "/.lab.yaml.XXXXXX";
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return SystemError("create", temp, errno);
  // The error code comes in as an argument, read before close and unlink can change errno.
  auto fail = [&](std::string_view op, int code) {
    ::close(fd);
    ::unlink(temp.c_str());
    return Status(SystemError(op, temp, code));
  };
  // mkostemp creates the file readable and writable by its owner only; fchmod sets the wanted mode
  // exactly, without the umask.
  if (::fchmod(fd, mode) != 0) return fail("chmod", errno);
  // One write may take only part of the text, so the loop goes on from what was written. An
  // interrupted call made no progress and is repeated.
  for (size_t written = 0; written < text.size();) {
    ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("write", errno);
    written += static_cast<size_t>(n);
  }
  // The data must reach the disk before the rename, or a crash could leave the final name on an
  // incomplete file.
  if (::fsync(fd) != 0) return fail("fsync", errno);
  if (::close(fd) != 0) {
    ::unlink(temp.c_str());
    return SystemError("close", temp, errno);
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    int code = errno;
    ::unlink(temp.c_str());
    return SystemError("rename", temp, code);
  }
  // The new file is already in place here, so an error from this step does not mean that the old
  // content is still there.
  return SyncFolder(folder);
}

Status patch(std::string_view folder_text, const LabManifest& manifest) {
  std::string folder(folder_text);
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  const std::string path = folder + "/" + std::string(kFileName);
  struct stat info {};
  std::string text;
  mode_t mode = 0644;
  // lstat looks at the entry itself and does not follow a link. Only a missing entry counts as a
  // new file; any other failure stops the save.
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno != ENOENT) return printfmt::Errorf("reading lab.yaml: %w", SystemError("lstat", path, errno));
  } else {
    // Writing through a link could write outside the lab folder.
    if (!S_ISREG(info.st_mode)) return Error::New("reading lab.yaml: lab.yaml is a link or not a regular file");
    // Carried over to the replacement, which is a new file and would otherwise lose the old
    // permissions.
    mode = info.st_mode & 07777;
    auto read = files::ReadFileInFolder(folder, kFileName, kMaxManifestBytes);
    if (!read) return printfmt::Errorf("reading lab.yaml: %w", read.error());
    text = std::move(*read);
  }
  OT_ASSIGN_OR_RETURN(std::string patched, Patch(text, manifest));
  // Must come before the write: a text that does not read back ends the save with the old file
  // untouched.
  OT_RETURN_IF_ERROR(CheckReadsBack(patched, manifest));
  if (Status written = WriteAtomically(folder, path, patched, mode); !written.ok()) {
    return printfmt::Errorf("writing lab.yaml: %w", written.error());
  }
  return {};
}

}  // namespace

Status Save(std::string_view folder, const LabManifest& manifest) {
  // Tested before any file access, because Load would refuse a manifest without an id.
  if (manifest.ID.empty()) return Error::New("saving lab manifest: missing id");
  if (Status patched = patch(folder, manifest); !patched.ok()) {
    return printfmt::Errorf("writing lab manifest: %w", patched.error());
  }
  return {};
}

}  // namespace ot::labmanifest
