// Inside the endpoint: the MCP tools and widget resources made from the catalog's entries, and
// the principal a call runs as. mcp.h builds handlers from these; tests reach them here.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agentics/tooling/entry.h"
#include "base/mcp/server.h"
#include "endpoints/api/apicore/registry.h"
#include "platform/auth/principal.h"

namespace ot::mcp {

// The key of the principal in token information.
inline constexpr std::string_view kPrincipalKey = "ot_principal";

// The widget URI of a view's widget; nothing for NoWidget or an unknown value.
std::optional<std::string> WidgetURI(tooling::Widget widget);

// {"readOnlyHint": true}, {"destructiveHint": false} or {"destructiveHint": true}; any other
// effect stops the program with "mcp: unknown tooling effect".
canonjson::Value::Object AnnotationsFor(tooling::Effect effect);

// The MCP tool of an entry; an entry without MCP view stops the program with
// "mcp: entry <name> has no MCP view".
mcpserver::Tool ToolFor(std::shared_ptr<const tooling::Entry> entry, std::shared_ptr<apicore::Laboratory> lab);

// The tools of every entry with an MCP view, in the entries' order.
std::vector<mcpserver::Tool> ToolsFor(const std::vector<std::shared_ptr<const tooling::Entry>>& entries,
                                      const std::shared_ptr<apicore::Laboratory>& lab);

// A tool failure as its result: the error's text after a prefix saying what kind it is.
mcpserver::ToolResult ToolError(const Error& err);

// The principal of the call's token information, else the anonymous principal.
auth::Principal PrincipalForRequest(apicore::Laboratory& lab, const mcpserver::TokenInfo* token);

// Token information of a principal, for an hour from now.
mcpserver::TokenInfo PrincipalToExtra(const auth::Principal& principal);

// The widget files by path ("widgets/run_status.html"); nothing for a missing one.
using WidgetFiles = std::function<std::optional<std::string_view>(std::string_view path)>;
// The program's embedded widget pages.
std::optional<std::string_view> EmbeddedWidget(std::string_view path);

struct WidgetAsset {
  std::string_view URI;
  std::string_view File;
  std::string_view Title;
  std::string_view Description;
};
inline constexpr std::string_view kWidgetMIMEType = "text/html+skybridge";
inline constexpr WidgetAsset kWidgetAssets[] = {
    {"ui://widgets/preset-browser", "widgets/preset_browser.html", "Preset browser",
     "Inline widget for list_scenarios: browse the available scenarios."},
    {"ui://widgets/instance-view", "widgets/instance_view.html", "Instance view",
     "Inline widget for get_available_events: an instance, its state, and its requestable events."},
    {"ui://widgets/run-status", "widgets/run_status.html", "Run status",
     "Inline widget for run_experiment / get_run_status: status, entity counts, progress, and dataset download."},
};

// The three widget resources, read from `files`.
std::vector<mcpserver::Resource> WidgetResources(WidgetFiles files);

}  // namespace ot::mcp
