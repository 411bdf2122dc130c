#include "manage/laboratory/labenv/labenv.h"

#include <cstdlib>

#include "base/printfmt/printfmt.h"

namespace ot::labenv {
namespace {

constexpr size_t kMaxEnvironmentLength = 16;

bool LowerLetter(char c) { return c >= 'a' && c <= 'z'; }
bool NameCharacter(char c) { return LowerLetter(c) || (c >= '0' && c <= '9') || c == '-'; }

}  // namespace

std::optional<std::string> ProcessLookup(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::string Environment(const Lookup& lookup) {
  std::optional<std::string> value = lookup(kVariable);
  if (!value || value->empty()) return std::string(kDefaultEnvironment);
  return *value;
}

Status ValidateName(std::string_view environment) {
  bool valid = !environment.empty() && environment.size() <= kMaxEnvironmentLength && LowerLetter(environment[0]);
  for (char c : environment) valid = valid && NameCharacter(c);
  if (valid) return {};
  return printfmt::Errorf("%s=%q: must be a short lowercase slug (dev, staging, prod, ...)", kVariable, environment);
}

Status Validate(const Lookup& lookup) { return ValidateName(Environment(lookup)); }

std::string SyncBranch(const Lookup& lookup) {
  std::string environment = Environment(lookup);
  return environment == "prod" ? "main" : environment;
}

std::string BucketPrefixFor(std::string_view environment, const models::Slug& lab) {
  return std::string(environment) + "-" + lab.String();
}

std::string BucketPrefix(const models::Slug& lab, const Lookup& lookup) {
  return BucketPrefixFor(Environment(lookup), lab);
}

}  // namespace ot::labenv
