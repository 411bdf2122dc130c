/*
 * Reports the keys marked present as one joined error, a violation for each in list order.
 */
#include "core/engine/compile/load/environment/type_keys.h"

#include <string>

#include "base/errors/error_list.h"
#include "core/engine/compile/load/environment/rules.h"
#include "core/engine/issue/rule.h"
#include "core/engine/model/provenance/config_path.h"

namespace ot::environment {

Status RefuseKeys(std::string_view belongs_to, std::string_view this_type, std::span<const ForeignKey> keys) {
  ErrorList errors;
  for (const ForeignKey& key : keys) {
    if (!key.Present) continue;
    const auto path = provenance::ConfigPath::Environment().Property(key.Key);
    // The colon is added here, so callers pass the bare key: "directed" gives the path
    // environment.directed and the text "directed:".
    errors.Add(issue::Violation{ruleEnvTypeKey, path, {std::string(key.Key) + ":", belongs_to, this_type, key.Hint}}
                   .AsError());
  }
  return errors.Join();
}

}  // namespace ot::environment
