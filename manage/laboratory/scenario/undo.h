// Undoable writes of package files: each write returns the action that puts back what it
// changed, so a change that writes several files can restore all of them when a later step fails.
//
//   OT_ASSIGN_OR_RETURN(Undo restore, WriteFiles(folder, {{"seed/a.csv", a}, {"theme.yaml", t}}));
//   if (later_failed) failures.push_back(restore());   // previous bytes back, new files and folders gone
//
// Every file is reached through PackageDir (no link followed, nothing outside the folder).
#pragma once

#include <string>
#include <vector>

#include "base/errors/error.h"
#include "manage/laboratory/scenario/scenario.h"

namespace ot::labscenario {

// A located package file and the bytes to write there.
struct PackageFileWrite {
  std::string Rel;  // relative to the scenario folder
  std::string Data;
};

// The undo comes back whenever something may have changed, also with a failure.
struct WriteOutcome {
  Undo UndoAction;  // empty when nothing changed
  Status Outcome;
};

// Writes one file atomically (0644). Its undo writes the previous bytes back, or removes a new
// file and the folders made for it. Failures: "reading scenario file: %w", "creating scenario
// file directory: %w", "writing scenario file: %w".
WriteOutcome WriteFileUndoable(const std::string& folder, const std::string& rel, std::string_view bytes);

// Writes the files in order. On the first failure every earlier write is undone in reverse
// order and the failure comes back joined with the undo failures; on success the restore
// action undoes them all in reverse order.
Result<Undo> WriteFiles(const std::string& folder, const std::vector<PackageFileWrite>& files);

// Runs undo actions in reverse order; none, or the join of their failures.
Status RunUndo(const std::vector<Undo>& undo);

}  // namespace ot::labscenario
