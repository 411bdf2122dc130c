// Showing a file in the desktop's file browser: its folder opened with the file selected, asked
// of the file manager service on the session bus (org.freedesktop.FileManager1.ShowItems).
#pragma once

#include <filesystem>
#include <string>

#include "base/errors/status.h"

namespace ot::shell {

// On the session bus; `bus_address` names another bus (tests give their own).
Status ShowInFileBrowser(const std::filesystem::path& file, const std::string& bus_address = "");

}  // namespace ot::shell
