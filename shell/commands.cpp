/*
 * Answers the page's calls by name. Invoke is the one entry: it checks that arguments are present
 * and of the right type, then hands over to a private method or to the Native object. Those checks
 * come before the context is looked at, so a malformed call gets the same text whatever state the
 * app is in. Something the context lacks, such as a dialog or a folder, becomes an error when a
 * command needs it, not at construction.
 */
#include "shell/commands.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include "base/text/base64.h"
#include "core/filesystem/fsutil/fsutil.h"

namespace ot::shell {
namespace fs = std::filesystem;
using canonjson::Value;

namespace {

// Known reads this list while Invoke has its own chain of comparisons, so a new command must be
// added to both.
constexpr std::string_view kNames[] = {"third_party_notices", "native_startup",       "reveal_dataset",
                                       "save_download",       "pick_scenario_folder", "sidecar_request"};

// The pointer leads into args and is valid only as long as that object is.
Result<const Value*> Arg(const Value::Object& args, std::string_view command, const std::string& name) {
  auto it = args.find(name);
  if (it == args.end()) return Fail("invalid args `" + name + "` for command `" + std::string(command) + "`: missing");
  return &it->second;
}

Error WrongType(std::string_view command, const std::string& name, std::string_view want) {
  return Error::New("invalid args `" + name + "` for command `" + std::string(command) + "`: expected " +
                    std::string(want));
}

Result<std::string> StringArg(const Value::Object& args, std::string_view command, const std::string& name) {
  OT_ASSIGN_OR_RETURN(const Value* value, Arg(args, command, name));
  const auto* text = std::get_if<std::string>(&value->V);
  if (text == nullptr) return Fail(WrongType(command, name, "a string"));
  return *text;
}

}  // namespace

// Copies whole sequences and swaps a bad byte for U+FFFD, moving on by one byte only, so text
// after it survives: E2 41 becomes U+FFFD and then A.
std::string ValidUtf8(std::string_view s) {
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The top bits of the lead byte give the length: 0xC3 >> 5 is 6, so two bytes; 0x80 and 0xFF
    // match no pattern and give 0.
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    // The size test comes first, so a sequence cut off at the end of s is not read past that end.
    bool ok = n > 0 && i + n <= s.size();
    for (size_t k = 1; ok && k < n; ++k) ok = (static_cast<unsigned char>(s[i + k]) >> 6) == 2;
    if (!ok) {
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    out.append(s.substr(i, n));
    i += n;
  }
  return out;
}

bool Commands::Known(std::string_view name) {
  for (std::string_view known : kNames)
    if (known == name) return true;
  return false;
}

Result<Value> Commands::Invoke(std::string_view name, const Value::Object& args) const {
  if (name == "third_party_notices") return ThirdPartyNotices();
  if (name == "native_startup") {
    OT_ASSIGN_OR_RETURN(const Value* after, Arg(args, name, "after"));
    const auto* count = std::get_if<int64_t>(&after->V);
    // 1.5 is not held as int64_t and is refused like -1, whose cast to size_t below would wrap to
    // a huge count.
    if (count == nullptr || *count < 0) return Fail(WrongType(name, "after", "an unsigned integer"));
    if (!context_.native) return Fail(std::string(kClosing));
    return context_.native->Progress(static_cast<size_t>(*count));
  }
  if (name == "reveal_dataset") {
    OT_ASSIGN_OR_RETURN(std::string path, StringArg(args, name, "path"));
    return RevealDataset(path);
  }
  if (name == "save_download") {
    OT_ASSIGN_OR_RETURN(std::string filename, StringArg(args, name, "filename"));
    OT_ASSIGN_OR_RETURN(std::string data, StringArg(args, name, "data"));
    return SaveDownload(filename, data);
  }
  if (name == "pick_scenario_folder") return PickScenarioFolder();
  if (name == "sidecar_request") {
    OT_ASSIGN_OR_RETURN(const Value* request, Arg(args, name, "request"));
    const auto* object = std::get_if<Value::Object>(&request->V);
    if (object == nullptr) return Fail(WrongType(name, "request", "an object"));
    if (!context_.native) return Fail(std::string(kClosing));
    // Waits while start-up is still going on, so the page may call before the sidecar is ready.
    OT_ASSIGN_OR_RETURN(std::shared_ptr<Sidecar> sidecar, context_.native->GetSidecar());
    return sidecar->Request(*object);
  }
  return Fail("command " + std::string(name) + " not found");
}

Result<Value> Commands::ThirdPartyNotices() const {
  if (!context_.resource_dir) return Fail("locating the app's resources: " + context_.resource_dir.error().message());
  const fs::path file = *context_.resource_dir / "notices" / "third-party-notices.json";
  std::ifstream in(file, std::ios::binary);
  if (!in) return Fail("reading " + file.string() + ": " + std::strerror(errno));
  std::stringstream text;
  text << in.rdbuf();
  return Value(ValidUtf8(text.str()));
}

Result<Value> Commands::RevealDataset(const std::string& path) const {
  if (!context_.data_dir) return Fail("locating the app data directory: " + context_.data_dir.error().message());
  // Case matters: run.DUCKDB is refused.
  if (fs::path(path).extension() != ".duckdb") return Fail(path + " is not an experiment database");
  std::error_code ec;
  // Both paths are made canonical, so links and .. parts are resolved before the comparison; a
  // missing file fails here.
  fs::path file = fs::canonical(path, ec);
  if (ec) return Fail(path + ": " + ec.message());
  fs::path folder = fs::canonical(*context_.data_dir, ec);
  if (ec) return Fail("the app data directory " + context_.data_dir->string() + ": " + ec.message());
  // Inside by whole components: "/data2/x" is not inside "/data".
  auto [folder_end, file_at] = std::mismatch(folder.begin(), folder.end(), file.begin(), file.end());
  // With folder /d/lab and file /d/lab/s/run.duckdb the walk stops at the folder's end and at s,
  // so the file is inside. The last test refuses a folder that is named like a database.
  if (folder_end != folder.end() || file_at == file.end() || !fs::is_regular_file(file, ec))
    return Fail(path + " is not a database in the app's lab");
  if (!context_.reveal) return Fail("revealing " + file.string() + ": no file browser");
  if (Status shown = context_.reveal(file); !shown.ok())
    return Fail("revealing " + file.string() + ": " + shown.error().message());
  return Value(nullptr);
}

Result<Value> Commands::SaveDownload(const std::string& filename, const std::string& data) const {
  if (!context_.dialogs.save) return Fail("no save dialog");
  OT_ASSIGN_OR_RETURN(std::optional<fs::path> target, context_.dialogs.save(filename));
  // Cancelling is an answer, not an error, and is given before the data is decoded.
  if (!target) return Value(false);
  // Decoded in full before the write, so bad data leaves the target untouched.
  std::optional<std::string> bytes = text::Base64Decode(data);
  if (!bytes) return Fail("reading the download: illegal base64 data");
  // Written beside the target and renamed over it: a failed save leaves the old file whole.
  if (Status saved = fsutil::WriteBytes(target->string(), *bytes); !saved.ok())
    return Fail("saving " + target->string() + ": " + saved.error().message());
  return Value(true);
}

Result<Value> Commands::PickScenarioFolder() const {
  if (!context_.dialogs.pick_folder) return Fail("no folder dialog");
  OT_ASSIGN_OR_RETURN(std::optional<fs::path> folder, context_.dialogs.pick_folder());
  if (!folder) return Value(nullptr);
  // A Linux folder name may hold bytes that are not UTF-8, which JSON text must be.
  return Value(ValidUtf8(folder->string()));
}

}  // namespace ot::shell
