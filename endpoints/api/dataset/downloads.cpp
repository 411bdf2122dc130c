/*
 * Copies an experiment's dataset into a staging folder and hands the copy, or a zip of it with the
 * model file, to a sender as an open descriptor. Both downloads take the live file's time first,
 * then copy, then go through SendStaged. The StagingFolder is a local of each call, so it outlives
 * the sender and is removed on every return path after its creation.
 */
#include "endpoints/api/dataset/downloads.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "base/files/read_file.h"
#include "base/printfmt/printfmt.h"
#include "core/filesystem/filelayout/names.h"
#include "core/osi/generate.h"
#include "data/models/errors.h"
#include "endpoints/api/dataset/zip_files.h"

namespace ot::datasetapi {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

// The live dataset's modification time, read before the copy: content served with it is at
// least that new, so a later conditional request compares against the live file correctly.
Clock::time_point LiveTime(const std::string& path) {
  struct stat st {};
  // If stat fails the time is the clock's epoch and the download still goes on.
  if (::stat(path.c_str(), &st) != 0) return {};
  return Clock::time_point{std::chrono::duration_cast<Clock::duration>(std::chrono::seconds{st.st_mtim.tv_sec} +
                                                                       std::chrono::nanoseconds{st.st_mtim.tv_nsec})};
}

Status CopyInto(const labscenario::LabExperimentPtr& experiment, const std::string& destination) {
  return experiment->CopyDataset(destination);
}

}  // namespace

Result<StagingFolder> StagingFolder::Make(std::string_view prefix) {
  std::error_code ec;
  const fs::path tmp = fs::temp_directory_path(ec);
  if (ec) return Fail(Error::New(ec.message()));
  // mkdtemp needs the six X's at the very end and overwrites them in place, so the pattern must be
  // a mutable string; afterwards it holds the real path.
  std::string pattern = (tmp / (std::string(prefix) + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) return Fail(Error::New(std::strerror(errno)));
  return StagingFolder(std::move(pattern));
}

StagingFolder::~StagingFolder() {
  // A moved-from value has an empty path, so just the last holder removes the folder.
  if (path_.empty()) return;
  std::error_code ignored;
  // The error_code overload is used because a destructor must not throw; a failed removal goes
  // unreported.
  fs::remove_all(path_, ignored);
}

Status SendStaged(const std::string& path, const std::string& name, Clock::time_point modified, const Error& missing,
                  const Sender& send) {
  // O_NOFOLLOW makes the open fail if the last path component is a symbolic link, and O_CLOEXEC
  // keeps the descriptor out of programs the process starts.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    if (errno == ENOENT) return missing;
    return Error::New(printfmt::Sprintf("opening %s: %s", name, std::strerror(errno)));
  }
  // The status is held in a local so that the descriptor is closed whether or not the sender
  // succeeded.
  Status sent = send(StagedFile{.Name = name, .Fd = fd, .Modified = modified});
  ::close(fd);
  return sent;
}

Status Database(const Context& ctx, const labscenario::Scenario& scenario, const Sender& send) {
  Result<labscenario::LabExperimentPtr> experiment = scenario.Experiment(ctx);
  // One error serves both forms of absence, a not-found result and a null pointer; other lookup
  // errors pass through unchanged.
  const Error none =
      printfmt::Errorf("scenario %s has no experiment: %w", scenario.ID().String(), Error::From(models::ErrNotFound));
  if (!experiment) return Is(experiment.error(), models::ErrNotFound) ? none : experiment.error();
  if (*experiment == nullptr) return none;
  Result<StagingFolder> staging = StagingFolder::Make("ot-db-download-");
  if (!staging) return printfmt::Errorf("staging the database: %w", staging.error());
  const std::string name = (*experiment)->DatasetName();
  const std::string copy = staging->Path() + "/" + name;
  const Clock::time_point modified = LiveTime((*experiment)->DatasetPath());
  OT_RETURN_IF_ERROR(CopyInto(*experiment, copy));
  // Used when the copy reports success yet left no file behind.
  const Error missing = printfmt::Errorf("experiment %s has no database: %w", (*experiment)->Record().ID.String(),
                                      Error::From(models::ErrNotFound));
  return SendStaged(copy, name, modified, missing, send);
}

Status DatabaseArchive(const labscenario::Scenario& scenario, const labscenario::LabExperimentPtr& experiment,
                       const ReadFunc& read, const Sender& send) {
  // The names come from the experiment view's compiled config, which lives as long as the view.
  Result<std::pair<std::string, std::string>> names = Fail("reading the experiment: no view");
  // A naming failure is stored in `names` and the callback returns success, so a status from
  // `read` means the read itself failed. The strings are copied out because the config must not be
  // used after the view ends.
  OT_RETURN_IF_ERROR(read([&](const labexperiment::LabExperiment::Facade& run) -> Status {
    const model::Config& config = run->Config();
    Result<std::string> stem = filelayout::ArtifactStem(config.SourceFilename, config.Name);
    if (!stem) {
      names = Fail(stem.error());
      return {};
    }
    Result<std::string> model_file = osi::ModelFile(config);
    names = model_file ? Result<std::pair<std::string, std::string>>(std::pair{*stem, *model_file})
                       : Result<std::pair<std::string, std::string>>(Fail(model_file.error()));
    return {};
  }));
  Result<StagingFolder> staging = StagingFolder::Make("ot-db-export-");
  if (!staging) return printfmt::Errorf("staging the dataset: %w", staging.error());
  // Checked after staging, so a staging failure is reported ahead of a naming failure.
  if (!names) return names.error();
  const auto& [stem, model_file] = *names;
  const Clock::time_point modified = LiveTime(experiment->DatasetPath());
  const std::string db = staging->Path() + "/" + stem + ".duckdb";
  OT_RETURN_IF_ERROR(CopyInto(experiment, db));
  std::vector<std::string> files = {db};
  // The model file is the scenario's, outside input: read through the one safe reader, inside
  // the scenario's folder, and staged beside the copy.
  Result<std::string> model = files::ReadFileInFolder(scenario.ContentRoot(), model_file);
  if (model) {
    const std::string staged = staging->Path() + "/" + model_file;
    // O_EXCL insists on a new file, and mode 0600 leaves it to the owner alone.
    const int fd = ::open(staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    bool written = fd >= 0;
    // A write may take fewer bytes than asked: for 10 bytes, a first write of 4 moves `at` to 4
    // and the next asks for 6. An interrupted write is retried from the same offset, and a result
    // of 0 counts as failure.
    for (size_t at = 0; written && at < model->size();) {
      const ssize_t n = ::write(fd, model->data() + at, model->size() - at);
      if (n < 0 && errno == EINTR) continue;
      written = n > 0;
      if (written) at += static_cast<size_t>(n);
    }
    // Close can report a write error that came late, so its failure also fails the bundle.
    if (fd >= 0 && ::close(fd) != 0) written = false;
    if (!written) return printfmt::Errorf("bundling export: %w", Error::New(std::strerror(errno)));
    files.push_back(staged);
  } else if (fs::exists(fs::path(scenario.ContentRoot()) / model_file)) {
    // A model file that is there but cannot be read safely (a link, a folder) fails the bundle.
    return printfmt::Errorf("bundling export: %w", model.error());
  }
  // The archive lies in the same folder as its sources, but `files` names just those, so it never
  // packs itself.
  const std::string archive = staging->Path() + "/" + stem + ".zip";
  if (Status zipped = ZipFiles(files, archive); !zipped.ok())
    return printfmt::Errorf("bundling export: %w", zipped.error());
  return SendStaged(archive, stem + ".zip", modified, Error::New("bundling export: the archive is missing"), send);
}

Result<std::pair<std::string, std::string>> DatabaseArchiveBytes(const labscenario::Scenario& scenario,
                                                                 const labscenario::LabExperimentPtr& experiment,
                                                                 const ReadFunc& read) {
  std::pair<std::string, std::string> out;
  // The bytes are read inside the sender because the descriptor and the folder are gone once
  // DatabaseArchive returns.
  OT_RETURN_IF_ERROR(DatabaseArchive(scenario, experiment, read, [&](const StagedFile& file) -> Status {
    out.first = file.Name;
    char buf[1 << 16];
    while (true) {
      // An interrupted read is repeated, 0 marks the end of the file, and each chunk holds at most
      // 65536 bytes.
      const ssize_t n = ::read(file.Fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Error::New(printfmt::Sprintf("reading %s: %s", file.Name, std::strerror(errno)));
      if (n == 0) break;
      out.second.append(buf, static_cast<size_t>(n));
    }
    return {};
  }));
  return out;
}

}  // namespace ot::datasetapi
