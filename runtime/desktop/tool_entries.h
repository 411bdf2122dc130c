// The tool entries the sidecar's MCP endpoint serves, in catalog order, until the workflow
// runner's tool catalog is mounted in their place.
//
//   records.Tools = desktop::ToolEntries;   // application::Records
#pragma once

#include <memory>
#include <string>

#include "endpoints/mcp/mcp.h"
#include "manage/laboratory/registry/registry.h"

namespace ot::desktop {

// The workbench and experiment tools over the registry; none without a registry.
mcp::Entries ToolEntries(std::shared_ptr<registry::Registry> lab, const std::string& chat_docs);

}  // namespace ot::desktop
