#include "core/engine/compile/load/decode_source.h"

#include <string>
#include <utility>

#include "base/yaml/yaml.h"
#include "core/engine/model/authoring/condition_value.h"
#include "core/engine/model/authoring/decode_config.h"

namespace ot::load {
namespace {

// The strict decode of the text's first document, parsed into `tree`.
Status ParseAndDecode(std::string_view text, yaml::Document& tree, authoring::RawConfig& raw) {
  OT_ASSIGN_OR_RETURN(tree, yaml::Parse(text));
  return authoring::DecodeConfigDocument(tree, raw);
}

}  // namespace

DecodedSource Decode(std::string_view text, const model::ParameterOverrides& overrides, SourceLifetime lifetime) {
  DecodedSource out;
  Result<yaml::Document> parsed =
      lifetime == SourceLifetime::kOutlivesTrees ? yaml::ParseBorrowed(text) : yaml::Parse(text);
  if (!parsed) {
    out.error = parsed.error();
    return out;
  }
  out.source_tree = std::make_shared<yaml::Document>(std::move(*parsed));
  out.params = ResolveParameters(text, *out.source_tree, overrides);
  Status decoded;
  // The values keep copies of their nodes, few beside the whole tree, so that the build can
  // free the tree once the catalogs, whose entries view it, are converted.
  out.values = std::make_shared<yaml::Document>();
  authoring::ValueCopies copies(*out.values);
  if (!out.params.spliced) {
    out.tree = out.source_tree;
    decoded = authoring::DecodeConfigDocument(*out.tree, out.raw);
  } else {
    out.tree = std::make_shared<yaml::Document>();
    decoded = ParseAndDecode(out.params.text, *out.tree, out.raw);
  }
  if (!decoded.ok()) out.error = decoded.error();
  // Each tree keeps its own copy of the text it was parsed from, so the spliced text is not
  // needed any more; it is as large as the scenario, so it goes now.
  std::string().swap(out.params.text);
  return out;
}

}  // namespace ot::load
