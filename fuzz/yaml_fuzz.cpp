// Fuzz target for base/yaml: parses the input into a tree, reads every scalar's value by its
// tag, and strictly decodes the document into the test record family (every member kind,
// opaque nodes and a custom reader included). Any crash, leak, hang or sanitizer report is a
// bug; errors returned as values are expected.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/yaml/test_records.h"
#include "base/yaml/yaml.h"

namespace {

// Visits every node once (aliases are not followed), without recursion.
void ReadScalars(const ot::yaml::Node& root) {
  std::vector<const ot::yaml::Node*> pending = {&root};
  while (!pending.empty()) {
    const ot::yaml::Node* node = pending.back();
    pending.pop_back();
    if (node->kind == ot::yaml::Kind::kScalar) {
      (void)ot::yaml::AsInt64(*node);
      (void)ot::yaml::AsUint64(*node);
      (void)ot::yaml::AsDouble(*node);
      (void)ot::yaml::AsBool(*node);
    }
    for (const ot::yaml::Node* child : node->content) pending.push_back(child);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  ot::yaml::Document doc;
  ot::yaml::testing::Scenario scenario;
  ot::Status decoded = ot::yaml::DecodeText(text, doc, scenario, {.known_fields = true});
  if (doc.empty()) return 0;  // not parsed
  ReadScalars(doc.root());
  (void)ot::yaml::MappingKeyOrder(*doc.root().content.front(), "regions");
  if (!decoded.ok()) (void)decoded.error().message();
  return 0;
}
