#include <string>

#include "base/printfmt/printfmt.h"
#include "base/yaml/yaml.h"
#include "manage/scenariofile/scenariofile.h"

namespace ot::labscenariofile {
namespace {

struct NameOnly {
  std::string name;
};

}  // namespace
}  // namespace ot::labscenariofile

template <>
struct ot::yaml::Record<ot::labscenariofile::NameOnly> {
  static constexpr std::string_view kName = "scenariofile.nameOnly";
  static constexpr auto kFields = std::tuple{Field("name", &ot::labscenariofile::NameOnly::name)};
};

namespace ot::labscenariofile {
namespace {

constexpr std::string_view kNameKey = "name:";

// The name as a YAML scalar, quoted only where YAML needs it, without the line break.
Result<std::string> EncodeName(std::string_view name) {
  yaml::Document doc;
  OT_ASSIGN_OR_RETURN(std::string text, yaml::Emit(yaml::NewScalar(doc, name)));
  if (text.ends_with('\n')) text.pop_back();
  return text;
}

bool ReadsName(std::string_view text, std::string_view name) {
  yaml::Document doc;
  NameOnly read;
  return yaml::DecodeText(text, doc, read).ok() && read.name == name;
}

}  // namespace

Result<std::string> SetName(std::string_view config_yaml, std::string_view name) {
  OT_ASSIGN_OR_RETURN(const std::string encoded, EncodeName(name));
  const std::string replacement = std::string(kNameKey) + " " + encoded;
  std::string out;
  out.reserve(config_yaml.size() + replacement.size());
  bool replaced = false;
  size_t start = 0;
  while (start <= config_yaml.size()) {
    size_t end = config_yaml.find('\n', start);
    if (end == std::string_view::npos) end = config_yaml.size();
    std::string_view line = config_yaml.substr(start, end - start);
    if (line.starts_with(kNameKey)) {
      out += replacement;
      replaced = true;
    } else {
      out += line;
    }
    if (end == config_yaml.size()) break;
    out += '\n';
    start = end + 1;
  }
  if (!replaced) return Fail(Error::New("config has no top-level name field"));
  // A name written folded or on the next line leaves its continuation behind the replaced line;
  // a document that read before must read back with the new name.
  yaml::Document before;
  NameOnly ignored;
  if (yaml::DecodeText(config_yaml, before, ignored).ok() && !ReadsName(out, name)) {
    return Fail(printfmt::Errorf("config has no top-level name field that can be replaced in place (name %q)", name));
  }
  return out;
}

}  // namespace ot::labscenariofile
