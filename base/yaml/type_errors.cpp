#include "base/yaml/type_errors.h"

namespace ot::yaml {

std::string TypeErrors::Error() const {
  std::string text = "yaml: unmarshal errors:";
  for (const std::string& line : lines) {
    text += "\n  ";
    text += line;
  }
  return text;
}

Error MakeTypeErrors(std::vector<std::string> lines) {
  return Error::Typed(TypeErrors{std::move(lines)}, "*yaml.TypeError");
}

const TypeErrors* AsTypeErrors(const Error& err) {
  // As<> also searches causes; an error with causes is a wrap or join, whose own payload is empty.
  if (!err.causes().empty()) return nullptr;
  return As<TypeErrors>(err);
}

}  // namespace ot::yaml
