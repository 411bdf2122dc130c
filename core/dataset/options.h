// How a dataset is opened: its declarations, its queue depth, the options recorded in the file
// and what to do with a file that is already there.
#pragma once

#include <vector>

#include "core/dataset/table.h"

namespace ot::dataset {

enum class ExistingFile : int {
  kKeepMatching = 0,       // reuse a matching file, else fail
  kReplaceMismatched = 1,  // reuse a matching file, else replace it
  kReplaceExisting = 2,    // always start a new file
};

inline constexpr int kDefaultQueueDepth = 8;

struct Options {
  std::vector<TableDef> tables;
  std::vector<ViewDef> views;
  int queue_depth = 0;  // 0: kDefaultQueueDepth; negative is refused
  bool include_system_columns = false;
  bool flushing = false;  // runs retire rows into the dataset while they proceed
  ExistingFile existing = ExistingFile::kKeepMatching;
};

}  // namespace ot::dataset
