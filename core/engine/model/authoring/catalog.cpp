/*
 * Turns the nodes of a `catalog` block into RawCatalogDef values. DecodeCatalogs hands the block
 * to the general decoder, which comes back through the Record specializations in the header to
 * ReadCatalog for a catalog and to ReadCatalogEntry for an inline entry. Entries point into the
 * decoded document, so that document must outlive them.
 */
#include "core/engine/model/authoring/catalog.h"

#include <tuple>
#include <utility>

#include "base/yaml/decode.h"
#include "base/yaml/readers.h"
#include "core/engine/model/authoring/known_keys.h"

namespace ot::authoring {
namespace {

// The mapping form of a catalog.
struct CatalogFileRef {
  std::string file;
};

}  // namespace
}  // namespace ot::authoring

// Stands ahead of ReadCatalog because a specialization must be declared before the first use that
// would instantiate it.
template <>
struct ot::yaml::Record<ot::authoring::CatalogFileRef> {
  static constexpr std::string_view kName = "authoring.CatalogFileRef";
  static constexpr auto kFields = std::tuple{Field("file", &ot::authoring::CatalogFileRef::file)};
};

namespace ot::authoring {

Status ReadCatalog(const yaml::Node& node, RawCatalogDef& out) {
  out = RawCatalogDef{};
  // The entries are converted while their document lives, and a plain entry keeps its node
  // anyway: copying the values of a large inline catalog would double it.
  const ValueCopiesPaused entries_keep_their_nodes;
  switch (node.kind) {
    case yaml::Kind::kSequence: {
      std::vector<RawCatalogEntry> entries;
      OT_RETURN_IF_ERROR(yaml::Decode(node, entries));
      // Moved in only after the whole list decoded, so one bad item leaves no partial list behind.
      out.Entries = std::move(entries);
      return {};
    }
    case yaml::Kind::kMapping: {
      // Held rather than returned at once, so that an unknown key is reported together with a bad
      // `file`. When `file` is valid the status still fails, but out.File is set.
      Status keys = yaml::CheckKnownFields(node, kCatalogLabel, kCatalogKeys);
      CatalogFileRef ref;
      if (Status decoded = yaml::Decode(node, ref); !decoded.ok()) {
        return yaml::JoinTypeErrors("", keys, yaml::JoinTypeErrors("catalog file reference", decoded));
      }
      if (ref.file.empty()) {
        Status empty = std::unexpected(yaml::TypeError(node, "catalog file reference: 'file' key is empty"));
        return yaml::JoinTypeErrors("", keys, empty);
      }
      out.File = std::move(ref.file);
      return keys;
    }
    case yaml::Kind::kDocument:
    case yaml::Kind::kScalar:
    case yaml::Kind::kAlias:
      return std::unexpected(yaml::TypeError(
          node, "catalog: expected a sequence (inline entries) or a mapping ({file: path}), got a %s node",
          yaml::KindName(node.kind)));
  }
  return std::unexpected(yaml::TypeError(node, "catalog: unsupported YAML node kind %v", static_cast<int>(node.kind)));
}

std::map<std::string, RawValue> RawCatalogEntry::Attrs() const {
  if (decoded_ != nullptr) return *decoded_;
  std::map<std::string, RawValue> attrs;
  ForEachAttr([&](std::string_view name, const RawValue& value) { attrs.emplace(std::string(name), value); });
  return attrs;
}

bool RawCatalogEntry::Plain(const yaml::Node& mapping) {
  if (mapping.kind != yaml::Kind::kMapping) return false;
  for (size_t i = 0; i + 1 < mapping.content.size(); i += 2) {
    const yaml::Node& key = *mapping.content[i];
    // A key such as 3 or a merge key does not carry the !!str tag, and an alias used as a key is
    // not a scalar.
    if (key.kind != yaml::Kind::kScalar || key.tag != "!!str") return false;
    if (mapping.content[i + 1]->kind == yaml::Kind::kAlias) return false;
  }
  return true;
}

Status ReadCatalogEntry(const yaml::Node& node, RawCatalogEntry& out) {
  std::map<std::string, RawValue> attrs;
  // Needed for a plain entry too, though its map is then dropped: this decode reports the errors
  // and checks the expansion of each value. On failure `out` is untouched.
  OT_RETURN_IF_ERROR(yaml::Decode(node, attrs));
  out = RawCatalogEntry::Plain(node) ? RawCatalogEntry(&node) : RawCatalogEntry(std::move(attrs));
  return {};
}

Status DecodeCatalogs(const yaml::Node& node, std::map<std::string, RawCatalogDef>& out) {
  return yaml::Decode(node, out);
}

}  // namespace ot::authoring
