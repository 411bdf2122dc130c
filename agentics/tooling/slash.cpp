/*
 * Builds a command set out of the tools' slash runners and routes chat text through it.
 * NewCommands fills two maps, one keyed by command word and one by tool name, and both hold
 * positions in the same runner vector. Parse enters by the word and turns text into a call; Reply
 * enters by the tool name that call carried and turns the outcome into text.
 */
#include "agentics/tooling/slash.h"

#include "agentics/tooling/entry.h"
#include "base/printfmt/printfmt.h"
#include "base/text/trim.h"

namespace ot::tooling {

Result<Commands> NewCommands(const std::vector<std::shared_ptr<const Entry>>& entries) {
  Commands commands;
  for (const std::shared_ptr<const Entry>& entry : entries) {
    std::optional<SlashRunner> runner = entry->Runner();
    if (!runner) continue;
    const std::string& word = runner->Command.Name;
    if (!word.starts_with("/") || word.find_first_of(" \t\n") != std::string::npos) {
      return Fail(printfmt::Sprintf("tooling: %s has slash command %q; want / and one word", entry->Name(), word));
    }
    if (commands.by_name_.contains(word)) return Fail(printfmt::Sprintf("tooling: two slash commands named %s", word));
    runner->Entry = entry->Name();
    // The size before the push is the position this runner is about to take, so both maps must be
    // filled ahead of the push_back below.
    commands.by_name_.emplace(word, commands.runners_.size());
    commands.by_entry_.emplace(runner->Entry, commands.runners_.size());
    // Copied while the runner is still whole; the next line moves it away.
    commands.listed_.push_back(runner->Command);
    commands.runners_.push_back(std::move(*runner));
  }
  return commands;
}

std::string CommandName(std::string_view text) {
  const std::string_view trimmed = text::TrimUnicodeSpace(text);
  if (!trimmed.starts_with("/")) return "";
  return std::string(text::CutAtSpace(trimmed).first);
}

Parsed Commands::Parse(std::string_view text) const {
  const std::string word = CommandName(text);
  if (word.empty()) return Parsed{.Reply = "not a command: a command starts with /"};
  auto found = by_name_.find(word);
  if (found == by_name_.end()) return Parsed{.Reply = "unknown command: " + word};
  const SlashRunner& runner = runners_[found->second];
  // CommandName trims the same way, so the word is a prefix of the trimmed text: " /read d 3 "
  // leaves " d 3".
  std::optional<std::string> arguments = runner.Parse(text::TrimUnicodeSpace(text).substr(word.size()));
  if (!arguments) return Parsed{.Reply = "usage: " + runner.Command.Usage};
  return Parsed{.Call = CommandCall{.Entry = runner.Entry, .Arguments = std::move(*arguments)}};
}

std::string Commands::Reply(std::string_view tool, std::string_view output, std::string_view failed) const {
  auto found = by_entry_.find(tool);
  if (found == by_entry_.end()) return "unknown command entry: " + std::string(tool);
  return runners_[found->second].Reply(output, failed);
}

}  // namespace ot::tooling
