// The failures of the experiment facade that callers recognise by identity (compare with ot::Is).
#pragma once

#include "base/errors/error.h"
#include "core/dataset/dataset.h"

namespace ot::experiment {

inline constexpr Sentinel ErrExperimentClosed{"the experiment is closed"};
inline constexpr Sentinel ErrReadOnlyRun{"experiment is read-only: its run stays in memory and is not persisted"};
inline constexpr Sentinel ErrRetiredRowsMismatch{
    "the experiment's dataset does not hold the retired rows the flushing checkpoint expects"};
inline constexpr Sentinel ErrCheckpointHistoryGone{
    "the experiment's dataset no longer holds the history of this flushing checkpoint"};
inline constexpr Sentinel ErrInvalidFilter{"invalid instance filter"};
inline constexpr Sentinel ErrEntityNotFound{"entity not found"};
inline constexpr Sentinel ErrRunInProgress{"a run is already in progress on this experiment"};
inline constexpr Sentinel ErrTurnsOverflow{"the turns would carry the turn counter past its largest value"};
inline constexpr Sentinel ErrExperimentNotReady{"experiment is not ready for interactive control"};
inline constexpr Sentinel ErrCheckpointNotFound{"checkpoint not found"};
// The dataset layer's own value: a second open of one file in this process.
inline constexpr const Sentinel& ErrDatasetAlreadyOpen = dataset::ErrAlreadyOpen;

}  // namespace ot::experiment
