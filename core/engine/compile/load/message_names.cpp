/*
 * Turns a message name into its one position, growing the name list, the index and the schemas
 * together only for a name not yet seen.
 */
#include "core/engine/compile/load/message_names.h"

#include <string>

#include "core/engine/model/config.h"

namespace ot::load {

model::MessageIdx RegisterMessageName(model::Config& cfg, std::string_view name) {
  if (auto it = cfg.MessageNameIndex.find(name); it != cfg.MessageNameIndex.end()) return it->second;
  // Taken before the append, so it equals the new name's position.
  const auto idx = static_cast<model::MessageIdx>(cfg.MessageNames.size());
  cfg.MessageNames.emplace_back(name);
  cfg.MessageNameIndex.emplace(std::string(name), idx);
  cfg.MessageSchemas.push_back(model::MessageSchema{.Message = idx});
  return idx;
}

}  // namespace ot::load
