// YAML (and JSON) scenario documents: a node tree with exact positions, and a strict decoder
// into authored records whose messages read as Go's yaml.v3 decoder's do.
//
//   struct RawTimingConfig { std::string turn_duration; std::string start_time; };
//   template <> struct ot::yaml::Record<RawTimingConfig> {
//     static constexpr std::string_view kName = "authoring.RawTimingConfig";
//     static constexpr auto kFields = std::tuple{
//         Field("turn_duration", &RawTimingConfig::turn_duration),
//         Field("start_time", &RawTimingConfig::start_time)};
//   };
//
//   ot::yaml::Document doc;                      // owns the nodes; keep it while using them
//   RawTimingConfig timing;
//   ot::Status r = ot::yaml::DecodeText(text, doc, timing, {.known_fields = true});
//   // r.error().message() may read:
//   //   yaml: unmarshal errors:
//   //     line 2: field turn_length not found in type authoring.RawTimingConfig
//
//   ot::Result<ot::yaml::Document> tree = ot::yaml::Parse(text);   // the tree alone
//   const ot::yaml::Node& top = *tree->root().content[0];          // line, column, offset, ...
//
// Headers: node.h (tree), parse.h (reading text), resolve.h (scalar tags and values),
// record.h (declaring records), decode.h (decoding), type_errors.h (the collected errors),
// readers.h (helpers for custom readers).
// emit.h writes a tree as YAML text and builds trees in code.
#pragma once

#include "base/yaml/decode.h"
#include "base/yaml/emit.h"
#include "base/yaml/expansion.h"
#include "base/yaml/node.h"
#include "base/yaml/parse.h"
#include "base/yaml/readers.h"
#include "base/yaml/record.h"
#include "base/yaml/resolve.h"
#include "base/yaml/type_errors.h"
