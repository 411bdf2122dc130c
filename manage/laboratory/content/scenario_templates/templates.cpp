/*
 * Lists the template packages embedded in the program and copies a chosen one to disk. Extract
 * accepts an id only if it is a top-level folder of the embedded table, then CopyOut creates the
 * folders and writes the files one by one. The first failing step ends the copy, and Extract wraps
 * its error with the template's id. No state is kept between calls.
 */
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "base/printfmt/printfmt.h"
#include "manage/laboratory/content/scenario_templates/scenario_templates.h"
#include "manage/laboratory/content/scenario_templates/template_files.h"

namespace ot::scenario_templates {
namespace {

Status MakeDirs(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) return Error::New(printfmt::Sprintf("mkdir %s: %s", path, ec.message()));
  // Sets the mode explicitly because the process umask may have narrowed it at creation.
  std::filesystem::permissions(path, std::filesystem::perms(0755), ec);
  return {};
}

// Writes the bytes in place with mode 0644, replacing an earlier file of that name.
Status WriteFile(const std::string& path, std::string_view bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return Error::New(printfmt::Sprintf("open %s: %s", path, std::strerror(errno)));
  size_t written = std::fwrite(bytes.data(), 1, bytes.size(), f);
  bool write_failed = written != bytes.size();
  // Saved now because fclose may overwrite errno.
  int write_errno = errno;
  // Buffered bytes may reach the disk only at the close, so a full disk can first show up here. An
  // earlier write error takes precedence.
  if (std::fclose(f) != 0 && !write_failed)
    return Error::New(printfmt::Sprintf("close %s: %s", path, std::strerror(errno)));
  if (write_failed) return Error::New(printfmt::Sprintf("write %s: %s", path, std::strerror(write_errno)));
  // fopen applies the umask to a new file and leaves an existing file's mode alone; chmod gives
  // both the same mode.
  if (::chmod(path.c_str(), 0644) != 0) return Error::New(printfmt::Sprintf("chmod %s: %s", path, std::strerror(errno)));
  return {};
}

Status CopyOut(std::string_view id, const std::string& destination) {
  OT_RETURN_IF_ERROR(MakeDirs(destination));
  // Only its length is used, to cut the folder off: "CoffeeShop/seed/baristas.csv" becomes
  // "seed/baristas.csv" under the destination.
  const std::string prefix = std::string(id) + "/";
  for (const embedfs::File& file : Files().Files(id)) {
    std::string target = destination + "/" + std::string(file.Path.substr(prefix.size()));
    OT_RETURN_IF_ERROR(MakeDirs(std::filesystem::path(target).parent_path().string()));
    OT_RETURN_IF_ERROR(WriteFile(target, file.Bytes));
  }
  return {};
}

}  // namespace

Result<std::vector<Template>> List() {
  std::vector<Template> templates = {{std::string(kBlankID), "Blank YAML"}};
  for (const embedfs::DirEntry& entry : Files().ReadDir("")) {
    if (entry.IsDir) templates.push_back({entry.Name, entry.Name});
  }
  return templates;
}

Result<std::string> Extract(std::string_view id, const std::string& destination_parent) {
  // The identifier names one top-level folder exactly; "a/b" or "" would name another folder.
  if (id.empty() || id.find('/') != std::string_view::npos || !Files().IsDir(id)) {
    // "blank" ends here too, as it has no folder. Wrapping with %w lets callers recognise
    // ErrNotExist through Is.
    return Fail(printfmt::Errorf("unknown scenario template %q: %w", id, Error::From(ErrNotExist)));
  }
  std::string destination = (std::filesystem::path(destination_parent) / std::string(id)).string();
  Status copied = CopyOut(id, destination);
  if (!copied.ok()) return Fail(printfmt::Errorf("deploy template %q: extracting package: %w", id, copied.error()));
  return destination;
}

std::string ToJSON(const std::vector<Template>& templates) {
  // Starting from an explicit array makes an empty listing "[]" instead of "null".
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const Template& t : templates) list.push_back({{"id", t.ID}, {"name", t.Name}});
  return list.dump();
}

}  // namespace ot::scenario_templates
