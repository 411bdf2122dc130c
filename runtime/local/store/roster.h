// The roster of the desktop: manifest.yaml naming the one lab "local", rewritten at every start.
#pragma once

#include <string>

#include "base/errors/error.h"
#include "manage/laboratory/lab/views.h"
#include "runtime/local/store/store.h"

namespace ot::localstore {

// The entry of the lab "local": public, public model use, the three vendor key variables.
lab::RosterLab LocalRosterLab();
// The roster {labs: [entry]} as YAML, every key written in the reader's order, empty ones too.
Result<std::string> EncodeRoster(const lab::RosterLab& entry);
// Creates the labs root (0755) when missing and replaces its manifest.yaml (0644).
Status WriteRoster(const std::string& root);

}  // namespace ot::localstore
