// Chat slash commands: a message that begins with "/" names a tool and gives its arguments as
// words; the tool's result comes back as a short reply, with no model involved.
//
//   OT_ASSIGN_OR_RETURN(tooling::Commands commands, tooling::NewCommands(catalog.All()));
//   tooling::Parsed parsed = commands.Parse("/read web/docs/run.md 10");
//   if (!parsed.Call) return parsed.Reply;                      // "usage: /read <document-id> ..."
//   Result<std::string> out = tool->Invoke(ctx, caller, parsed.Call->Arguments);
//   return commands.Reply(parsed.Call->Entry, out.ok() ? *out : "", out.ok() ? "" : out.error().message());
//
// White space is Unicode white space. A Commands value is read-only after NewCommands: Parse
// and Reply may run in any number of tasks at once.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/error.h"

namespace ot::tooling {

class Entry;

// A listed command.
struct Command {
  std::string Name{};
  std::string Usage{};
  std::string Description{};

  bool operator==(const Command&) const = default;
};

// A parsed command: the tool to run and its JSON arguments.
struct CommandCall {
  std::string Entry{};
  std::string Arguments{};

  bool operator==(const CommandCall&) const = default;
};

// The compiled command of one tool.
struct SlashRunner {
  std::string Entry{};  // the tool's name
  tooling::Command Command{};
  // The words after the command word to the tool's JSON arguments; nothing when they do not fit.
  std::function<std::optional<std::string>(std::string_view words)> Parse{};
  // (the tool's JSON output, failure text) to the reply.
  std::function<std::string(std::string_view output, std::string_view failed)> Reply{};
};

// What Parse makes of a message: the call, or the reply that answers it instead.
struct Parsed {
  std::optional<CommandCall> Call{};
  std::string Reply{};
};

class Commands {
 public:
  // The commands in the order of their tools; a copy.
  std::vector<Command> List() const { return listed_; }
  // "not a command: a command starts with /", "unknown command: /x" or "usage: <usage>" when
  // the message is no call.
  Parsed Parse(std::string_view text) const;
  // The reply to a finished call: the failure with the command's prefix when `failed` is not
  // empty, else the command's format of the decoded output; "unknown command entry: x" for a
  // tool without command.
  std::string Reply(std::string_view tool, std::string_view output, std::string_view failed) const;

 private:
  friend Result<Commands> NewCommands(const std::vector<std::shared_ptr<const Entry>>& entries);
  std::vector<SlashRunner> runners_;
  std::map<std::string, size_t, std::less<>> by_name_;
  std::map<std::string, size_t, std::less<>> by_entry_;
  std::vector<Command> listed_;
};

// The commands of the entries that have one, in order: a word that is not "/" and one word is
// "tooling: %s has slash command %q; want / and one word", a word taken twice "tooling: two
// slash commands named %s".
Result<Commands> NewCommands(const std::vector<std::shared_ptr<const Entry>>& entries);

// The command word of a message (its first word after leading white space, when it begins
// with "/"), or empty text.
std::string CommandName(std::string_view text);

}  // namespace ot::tooling
