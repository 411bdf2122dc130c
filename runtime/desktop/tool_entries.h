// The tool entries the sidecar's MCP endpoint serves: the whole catalog, in its order (the
// endpoint offers those with an MCP view).
//
//   records.Tools = desktop::ToolEntries;   // application::Records
#pragma once

#include <memory>
#include <string>

#include "endpoints/mcp/mcp.h"
#include "manage/laboratory/registry/registry.h"

namespace ot::desktop {

// The catalog's tools over the registry, the documentation tools over the library in `chat_docs`
// ("chatdocs/library" when empty; a load failure is logged and answered by those tools); none
// without a registry or when the catalog cannot be built (logged).
mcp::Entries ToolEntries(std::shared_ptr<registry::Registry> lab, const std::string& chat_docs);

}  // namespace ot::desktop
