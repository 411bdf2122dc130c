// The uniform face of a tool: what the catalog, the workflow engine, the MCP endpoint, the tool
// listings and the slash commands use without knowing the tool's argument and result types.
//
//   std::shared_ptr<const tooling::Entry> tool = catalog.Find("get_run_status");
//   ot::Result<std::string> out = tool->Invoke(ctx, tooling::Request{.Caller = caller}, R"({"lab":"a",...})");
//   std::string shown = tool->ModelSchema(tooling::ScenarioScope);   // without the bound slugs
//
// Entries are built once at start-up (New in op.h) and never change: any number of tasks may
// call one at once.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "agentics/tooling/caller.h"
#include "agentics/tooling/slash.h"
#include "base/context/context.h"
#include "base/errors/error.h"

namespace ot::tooling {

// What a call may change; MCP hints and listings derive from it.
enum class Effect : int { ReadOnly = 0, Mutating = 1, Destructive = 2 };
inline constexpr Effect ReadOnly = Effect::ReadOnly;
inline constexpr Effect Mutating = Effect::Mutating;
inline constexpr Effect Destructive = Effect::Destructive;

// "read-only", "mutating", "destructive", or "unknown" for any other value.
std::string_view EffectText(Effect effect);

// The HTML widget with which an MCP client shows a tool's result.
enum class Widget : int { NoWidget = 0, ScenarioBrowserWidget = 1, InstanceViewWidget = 2, RunStatusWidget = 3 };

// Present on a tool the MCP endpoint offers.
struct MCPView {
  std::string Title{};  // the human title shown there
  tooling::Widget Widget = Widget::NoWidget;

  bool operator==(const MCPView&) const = default;
};

class Entry {
 public:
  virtual ~Entry() = default;

  virtual std::string Description() const = 0;
  virtual tooling::Effect Effect() const = 0;
  // The call path of models, MCP clients and slash commands: the arguments as JSON text (blank
  // is {}), bound for the caller's scope, validated and decoded strictly; the result as JSON
  // text. Argument errors wrap ErrInvalidArguments; the tool's own errors pass unchanged.
  virtual Result<std::string> Invoke(const Context& ctx, const Caller& caller, std::string_view arguments) const = 0;
  virtual std::optional<MCPView> MCP() const = 0;
  // A copy of the argument schema shown to a model in that scope; empty text for a value that
  // is not one of the four.
  virtual std::string ModelSchema(Scope scope) const = 0;
  // Whether the tool may be offered to a model: it has an MCP view, or its definition (`Spec`) says so.
  virtual bool ModelTool() const = 0;
  virtual std::string Name() const = 0;
  // A copy of the full argument schema.
  virtual std::string Schema() const = 0;
  // The tool's chat command, when it has one.
  virtual std::optional<Command> Slash() const = 0;

 private:
  friend Result<Commands> NewCommands(const std::vector<std::shared_ptr<const Entry>>& entries);
  // The compiled command (its Entry name left empty), when the tool has one.
  virtual std::optional<SlashRunner> Runner() const = 0;
};

}  // namespace ot::tooling
