/*
 * Writes package files so that each write can be taken back, and combines these undo actions for a
 * whole list. WriteFileUndoable captures the old state before touching the file, WriteFiles
 * collects the actions, and RunUndo plays them from last to first.
 */
#include "manage/laboratory/scenario/undo.h"

#include <memory>

#include "base/printfmt/printfmt.h"
#include "manage/laboratory/scenario/package_dir.h"

namespace ot::labscenario {

Status RunUndo(const std::vector<Undo>& undo) {
  std::vector<Error> failures;
  // A failing action does not stop the rest: its error is kept and the earlier writes are still
  // restored. Empty actions are skipped.
  for (auto it = undo.rbegin(); it != undo.rend(); ++it) {
    if (!*it) continue;
    if (Status done = (*it)(); !done.ok()) failures.push_back(done.error());
  }
  if (failures.empty()) return {};
  return Fail(Error::Join(std::move(failures)));
}

WriteOutcome WriteFileUndoable(const std::string& folder, const std::string& rel, std::string_view bytes) {
  auto opened = PackageDir::Open(folder);
  if (!opened) return {nullptr, Fail(printfmt::Errorf("reading scenario file: %w", opened.error()))};
  // The undo may run long after this function returns, so it shares ownership of the opened
  // folder.
  auto dir = std::make_shared<PackageDir>(std::move(*opened));
  auto previous = dir->Read(rel);
  if (!previous) return {nullptr, Fail(printfmt::Errorf("reading scenario file: %w", previous.error()))};
  // The old bytes move into the undo before the write starts, so even a failed write can be
  // followed by a restore.
  if (*previous) {
    Undo undo = [dir, rel, old = std::move(**previous)]() -> Status { return dir->Write(rel, old); };
    if (Status wrote = dir->Write(rel, bytes); !wrote.ok()) {
      return {undo, Fail(printfmt::Errorf("writing scenario file: %w", wrote.error()))};
    }
    return {undo, {}};
  }
  // The undo is built before any folder is made and shares this list, so it sees the names
  // MakeParents adds later, even when that call fails halfway.
  auto made = std::make_shared<std::vector<std::string>>();
  Undo undo = [dir, rel, made]() -> Status {
    auto removed = dir->Remove(rel);
    if (!removed) return Fail(removed.error());
    dir->RemoveEmptyFolders(*made);
    return {};
  };
  if (Status parents = dir->MakeParents(rel, made.get()); !parents.ok()) {
    return {undo, Fail(printfmt::Errorf("creating scenario file directory: %w", parents.error()))};
  }
  if (Status wrote = dir->Write(rel, bytes); !wrote.ok()) {
    return {undo, Fail(printfmt::Errorf("writing scenario file: %w", wrote.error()))};
  }
  return {undo, {}};
}

Result<Undo> WriteFiles(const std::string& folder, const std::vector<PackageFileWrite>& files) {
  std::vector<Undo> undo;
  for (const PackageFileWrite& file : files) {
    WriteOutcome wrote = WriteFileUndoable(folder, file.Rel, file.Data);
    // Stored before the outcome is checked, so the failing file is undone too, and first.
    if (wrote.UndoAction) undo.push_back(wrote.UndoAction);
    if (!wrote.Outcome.ok()) {
      std::vector<Error> failures{wrote.Outcome.error()};
      if (Status undone = RunUndo(undo); !undone.ok()) failures.push_back(undone.error());
      if (failures.size() == 1) return Fail(failures.front());
      return Fail(Error::Join(std::move(failures)));
    }
  }
  return Undo([undo = std::move(undo)]() { return RunUndo(undo); });
}

}  // namespace ot::labscenario
