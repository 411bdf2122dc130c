/*
 * Turns catalog entries into MCP tools and runs their calls. ToolsFor picks the entries that have
 * an MCP view and ToolFor builds a tool from each; the tool's handler later finds the caller's
 * principal, invokes the entry and wraps the text or the error as a tool result. PrincipalToExtra
 * and PrincipalForRequest are the two ends of one hand-over: they must agree on kPrincipalKey and
 * on the stored type.
 */
#include "endpoints/mcp/tools.h"

#include <any>
#include <chrono>
#include <utility>

#include "agentics/tooling/caller.h"
#include "agentics/tooling/fault.h"
#include "base/errors/fs_error.h"
#include "base/files/read_file.h"
#include "core/experiment/errors.h"
#include "data/models/caller.h"
#include "manage/laboratory/registry/registry.h"
#include "platform/auth/credential.h"

namespace ot::mcp {
namespace {

// What a client reads first in a failed call's text, by what the error is or wraps.
std::string_view PrefixFor(const Error& err) {
  // The first match wins, so an error that wraps several of these sentinels gets the prefix of the
  // earliest test. An error matching none keeps its bare message.
  if (Is(err, registry::ErrShuttingDown)) return "temporarily unavailable, retry in a moment: ";
  if (Is(err, experiment::ErrEntityNotFound)) return "not found: ";
  if (Is(err, files::ErrMissing) || Is(err, ErrNotExist)) return "not found: ";
  if (Is(err, experiment::ErrExperimentNotReady)) return "experiment not ready: ";
  if (Is(err, experiment::ErrInvalidFilter)) return "invalid filter: ";
  return "";
}

// Both keys that tie a tool and its results to a widget: hosts read one or the other.
canonjson::Value::Object WidgetMeta(const std::string& uri) {
  return {{"openai/outputTemplate", canonjson::Value{uri}}, {"ui.resourceUri", canonjson::Value{uri}}};
}

}  // namespace

std::optional<std::string> WidgetURI(tooling::Widget widget) {
  switch (widget) {
    case tooling::Widget::NoWidget:
      return std::nullopt;
    case tooling::Widget::ScenarioBrowserWidget:
      // The indexes here and below rely on the order of kWidgetAssets; reordering that table would
      // silently link tools to the wrong page.
      return std::string(kWidgetAssets[0].URI);
    case tooling::Widget::InstanceViewWidget:
      return std::string(kWidgetAssets[1].URI);
    case tooling::Widget::RunStatusWidget:
      return std::string(kWidgetAssets[2].URI);
  }
  // Reached only by a value outside the enumerators.
  return std::nullopt;
}

canonjson::Value::Object AnnotationsFor(tooling::Effect effect) {
  switch (effect) {
    case tooling::Effect::ReadOnly:
      return {{"readOnlyHint", canonjson::Value{true}}};
    case tooling::Effect::Mutating:
      return {{"destructiveHint", canonjson::Value{false}}};
    case tooling::Effect::Destructive:
      return {{"destructiveHint", canonjson::Value{true}}};
  }
  tooling::DefinitionFault("mcp: unknown tooling effect");
}

mcpserver::ToolResult ToolError(const Error& err) {
  return mcpserver::ToolResult{.Text = {std::string(PrefixFor(err)) + err.message()}, .IsError = true};
}

auth::Principal PrincipalForRequest(apicore::Laboratory& lab, const mcpserver::TokenInfo* token) {
  if (token != nullptr) {
    auto it = token->Extra.find(kPrincipalKey);
    if (it != token->Extra.end()) {
      // The pointer form of any_cast yields null instead of throwing when the entry holds another
      // type, so such a token falls through to the anonymous principal, just like a missing token
      // or key.
      if (const auto* principal = std::any_cast<auth::Principal>(&it->second)) return *principal;
    }
  }
  return lab.AuthenticateCaller(Context::Background(), auth::NoCredential{}, std::nullopt).Principal;
}

mcpserver::TokenInfo PrincipalToExtra(const auth::Principal& principal) {
  mcpserver::TokenInfo info{.UserID = principal.UserID(),
                            .Expiration = std::chrono::system_clock::now() + std::chrono::hours(1)};
  info.Extra.emplace(std::string(kPrincipalKey), principal);
  return info;
}

mcpserver::Tool ToolFor(std::shared_ptr<const tooling::Entry> entry, std::shared_ptr<apicore::Laboratory> lab) {
  std::optional<tooling::MCPView> view = entry->MCP();
  if (!view) tooling::DefinitionFault("mcp: entry " + entry->Name() + " has no MCP view");
  const int effect = static_cast<int>(entry->Effect());
  // The bounds mirror the three effects AnnotationsFor handles; a fourth effect needs both places
  // changed.
  if (effect < 0 || effect > 2) tooling::DefinitionFault("mcp: unknown tooling effect");
  std::optional<std::string> widget = WidgetURI(view->Widget);
  mcpserver::Tool tool{.Name = entry->Name(),
                       .Title = view->Title,
                       .Description = entry->Description(),
                       .InputSchema = entry->Schema(),
                       .Annotations = AnnotationsFor(entry->Effect())};
  if (widget) tool.Meta = WidgetMeta(*widget);
  // Captures by value: the shared pointers keep the entry and the laboratory alive for as long as
  // the tool exists.
  tool.Handler = [entry, lab, widget](const mcpserver::CallRequest& call) {
    // The principal is worked out per call, so one tool serves callers with different identities.
    const tooling::Caller caller =
        tooling::Request{.Caller = models::ByToken{PrincipalForRequest(*lab, call.Token)}};
    Result<std::string> out = entry->Invoke(call.Ctx, caller, call.Arguments);
    // A failed entry becomes a result marked IsError, whose text the client can read.
    if (!out.ok()) return ToolError(out.error());
    mcpserver::ToolResult result{.Text = {std::move(*out)}};
    if (widget) result.Meta = WidgetMeta(*widget);
    return result;
  };
  return tool;
}

std::vector<mcpserver::Tool> ToolsFor(const std::vector<std::shared_ptr<const tooling::Entry>>& entries,
                                      const std::shared_ptr<apicore::Laboratory>& lab) {
  std::vector<mcpserver::Tool> tools;
  for (const auto& entry : entries) {
    // Entries without a view are skipped here because ToolFor would stop the program on them.
    if (entry->MCP()) tools.push_back(ToolFor(entry, lab));
  }
  return tools;
}

}  // namespace ot::mcp
