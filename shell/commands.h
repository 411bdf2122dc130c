// The commands the page may call, without the toolkit: `Commands::Invoke` takes a command's name
// and its argument object and gives the value that resolves the page's call or the text that
// rejects it. The window (studio.cpp) hands each call here on a pool thread, except
// `reveal_dataset`, which answers at once.
//
// Dialogs and the file browser are seams: the window gives the toolkit's, tests give scripted ones.
// Thread-safe as far as `Dialogs` and `Revealer` are.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/errors/status.h"
#include "base/canonjson/json.h"
#include "shell/native.h"

namespace ot::shell {

struct Dialogs {
  // The chosen file for a download named `filename`, or nothing when cancelled.
  std::function<Result<std::optional<std::filesystem::path>>(const std::string& filename)> save{};
  // The chosen scenario folder, or nothing when cancelled.
  std::function<Result<std::optional<std::filesystem::path>>()> pick_folder{};
};

// Shows a file in the system's file browser, its folder opened with the file selected.
using Revealer = std::function<Status(const std::filesystem::path& file)>;

struct CommandContext {
  std::shared_ptr<Native> native{};
  Result<std::filesystem::path> data_dir = Fail("no data folder");
  Result<std::filesystem::path> resource_dir = Fail("no resource folder");
  Dialogs dialogs{};
  Revealer reveal{};
};

class Commands {
 public:
  explicit Commands(CommandContext context) : context_(std::move(context)) {}
  // Whether `name` is one of the shell's own commands.
  static bool Known(std::string_view name);
  // Runs the command; may block (dialogs, start-up, the sidecar's reply).
  Result<canonjson::Value> Invoke(std::string_view name, const canonjson::Value::Object& args) const;

 private:
  Result<canonjson::Value> ThirdPartyNotices() const;
  Result<canonjson::Value> RevealDataset(const std::string& path) const;
  Result<canonjson::Value> SaveDownload(const std::string& filename, const std::string& data) const;
  Result<canonjson::Value> PickScenarioFolder() const;

  CommandContext context_;
};

// `text` with every byte sequence that is not valid UTF-8 replaced by U+FFFD.
std::string ValidUtf8(std::string_view text);

}  // namespace ot::shell
