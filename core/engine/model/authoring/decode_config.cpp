/*
 * Resets the record, then decodes into it with unknown keys rejected, from text parsed here or
 * from a tree the caller already parsed.
 */
#include "core/engine/model/authoring/decode_config.h"

#include "base/yaml/decode.h"

namespace ot::authoring {

Status DecodeConfig(std::string_view text, yaml::Document& doc, RawConfig& out) {
  out = RawConfig{};
  return yaml::DecodeText(text, doc, out, {.known_fields = true});
}

Status DecodeConfigDocument(const yaml::Document& doc, RawConfig& out) {
  out = RawConfig{};
  return yaml::Decode(doc.root(), out, {.known_fields = true});
}

}  // namespace ot::authoring
