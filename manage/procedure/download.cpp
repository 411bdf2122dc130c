// Exporting an experiment's dataset into files of its folder, with download links where the
// deployment can sign them.
#include <sys/stat.h>

#include <cerrno>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>

#include "base/printfmt/printfmt.h"
#include "core/ostrel/ostrel.h"
#include "manage/procedure/procedure.h"

namespace ot::procedure {

namespace {

// One export at a time per folder: two downloads of one experiment in one format write the
// same files. An entry lives while someone holds or waits for it.
class FolderLocks {
 public:
  class Held {
   public:
    Held(FolderLocks& locks, std::string key) : locks_(locks), key_(std::move(key)) {}
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held() { locks_.unlock(key_); }

   private:
    FolderLocks& locks_;
    std::string key_;
  };

  std::unique_ptr<Held> Lock(const std::string& key) {
    std::unique_lock lock(mu_);
    Entry& entry = entries_[key];
    ++entry.users;
    freed_.wait(lock, [&] { return !entry.held; });
    entry.held = true;
    return std::make_unique<Held>(*this, key);
  }

 private:
  struct Entry {
    bool held = false;
    int users = 0;
  };
  void unlock(const std::string& key) {
    std::lock_guard lock(mu_);
    auto it = entries_.find(key);
    it->second.held = false;
    if (--it->second.users == 0) entries_.erase(it);
    freed_.notify_all();
  }

  std::mutex mu_;
  std::condition_variable freed_;
  std::map<std::string, Entry> entries_;  // std::map: references stay valid as others come and go
};

FolderLocks& ExportLocks() {
  static FolderLocks* locks = new FolderLocks();  // never destroyed: downloads may run at exit
  return *locks;
}

}  // namespace

Downloaded DownloadDataset(const Context& ctx, const std::shared_ptr<registry::Registry>& labRegistry,
                           const models::Actor& actor, const Download& in) {
  Result<registry::LabObjects> live = labRegistry->NewLabObjects(ctx, actor);
  if (!live) return Downloaded{{}, live.error()};
  if (!live->Experiment) return Downloaded{{}, Error::From(models::ErrNoExperiment)};
  // The format names a folder: only a known format may, whatever the request said.
  Result<dataset::ExportFormat> format = ostrel::ParseExportFormat(in.Format.empty() ? "csv" : in.Format);
  if (!format) return Downloaded{{}, format.error()};
  const registry::LabExperimentPtr& experiment = live->Experiment;
  const std::string dir = (std::filesystem::path(experiment->Dir()) / "exports" / *format).string();

  Dataset out;
  {
    std::unique_ptr<FolderLocks::Held> held = ExportLocks().Lock(dir);
    Result<std::vector<std::string>> written = experiment->Export(actor, ostrel::DatasetTables{}, *format, dir);
    if (!written) return Downloaded{{}, written.error()};
    for (const std::string& path : *written) {
      struct stat st {};
      if (::stat(path.c_str(), &st) != 0) {
        Error cause = Error::New(std::error_code(errno, std::generic_category()).message());
        return Downloaded{{}, printfmt::Errorf("reading the exported file: %w", cause)};
      }
      out.Files.push_back(
          DatasetFile{std::filesystem::path(path).filename().string(), static_cast<int64_t>(st.st_size)});
    }
    models::ResolvedExperiment record = experiment->Record();
    out.ExperimentID = record.ID.String();
    out.ScenarioID = record.ScenarioID.String();
    out.Format = *format;
    out.Dir = dir;
    if (!live->Scenario) return Downloaded{std::move(out), std::nullopt};
    Result<std::vector<artifacts::DatasetLink>> links = live->Scenario->DatasetLinks(ctx, experiment, *written, in.TTL);
    if (!links) {
      if (Is(links.error(), artifacts::ErrNoSigner)) {
        return Downloaded{std::move(out), Error::TypedWrapping(DownloadUnavailableError{}, links.error(),
                                                               "procedure.downloadUnavailableError")};
      }
      return Downloaded{{}, links.error()};
    }
    out.Links = std::move(*links);
  }
  return Downloaded{std::move(out), std::nullopt};
}

}  // namespace ot::procedure
