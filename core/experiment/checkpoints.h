// Checkpoint archives of an experiment as they are listed and as a result dataset records them.
//
//   OT_ASSIGN_OR_RETURN(auto ids, ListCheckpointIDs(root, "flu", "e1"));   // oldest first
//   OT_ASSIGN_OR_RETURN(CheckpointHistory h, ReadCheckpointHistory(NativeDataset().Session(path)));
//   if (h.Holds(ids.back(), /*flushing=*/true)) ...
//
// Pure reads of folders and datasets; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/error.h"
#include "core/experiment/backend.h"

namespace ot::experiment {

// What Persist made: the checkpoint's id, its turn and the archive's path.
struct PersistOutcome {
  std::string CheckpointID{};
  int64_t Turn = 0;
  std::string Location{};
};

// What a result dataset records about checkpoints.
struct CheckpointHistory {
  bool Flushing = false;                // the dataset belongs to a flushing run
  std::vector<std::string> Recorded{};  // checkpoint ids, ascending
  bool Interrupted = false;             // a run that never closed
  std::optional<int64_t> SyncedTurn{};

  // Whether the dataset can take a rewind to the checkpoint: always for a checkpoint of a run
  // that is not flushing; for a flushing one only beside the flushing dataset that recorded it.
  bool Holds(const std::string& checkpoint_id, bool flushing) const;
};

// Whether the text has the form of a generated checkpoint id:
// "<8 digits>-<6 digits>-t<7 or more digits>-<12 lowercase hex digits>".
bool IsCheckpointID(std::string_view id);
// The turn a checkpoint id of the generated form names; none for any other text.
std::optional<int64_t> CheckpointIDTurn(std::string_view id);

// The ids of the experiment's archives ("<id>.zip" regular entries of its checkpoints folder whose
// <id> is a checkpoint id),
// ascending; an experiment never checkpointed has none. Failure: "listing checkpoints: %w".
Result<std::vector<std::string>> ListCheckpointIDs(const std::string& root, const std::string& scenario_id,
                                                   const std::string& experiment_id);

// The history through one reader of `session`. Failure: "reading the dataset's checkpoints: %w".
Result<CheckpointHistory> ReadCheckpointHistory(const ReadSession& session);

}  // namespace ot::experiment
