// Reading a folder of the labs root as outside input: its entries classified without following
// links, in name order.
#pragma once

#include <string>
#include <vector>

#include "base/errors/error.h"
#include "data/models/records.h"

namespace ot::reconcile {

struct Entry {
  std::string Name;
  bool Folder = false;  // a real folder; links, files and devices are not
};
// The entries of `dir` (which the caller found to be a real folder), "." and ".." left out.
Result<std::vector<Entry>> ReadEntries(const std::string& dir);
// The modification time of the entry itself (links not followed), in UTC.
Result<models::Time> ModTime(const std::string& path);

}  // namespace ot::reconcile
