#include "core/engine/compile/load/catalog.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

#include "base/files/local_path.h"
#include "base/gofmt/gofmt.h"
#include "core/engine/compile/load/error_list.h"
#include "core/engine/compile/load/plain_values.h"
#include "core/engine/compile/load/rules.h"
#include "core/engine/issue/rule.h"
#include "core/engine/model/fingerprints.h"

namespace ot::load {
namespace {

// A catalog's entries as JSON tables, with the fingerprint of where they came from.
struct CatalogSource {
  std::vector<model::JSONValue::Object> Entries;
  std::string Fingerprint;
};

Error Finding(const issue::Rule& rule, std::vector<gofmt::Arg> args) {
  return issue::Violation{rule, provenance::ConfigPath{}, std::move(args)}.AsError();
}

std::string SystemMessage(int err) { return std::error_code(err, std::generic_category()).message(); }

Result<std::string> ReadFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Fail(gofmt::Sprintf("open %s: %s", path.string(), SystemMessage(errno)));
  std::string bytes;
  char buffer[1 << 16];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    bytes.append(buffer, static_cast<size_t>(in.gcount()));
  }
  // Reading a folder, or a failing device, ends in a bad stream rather than at the end.
  if (in.bad()) return Fail(gofmt::Sprintf("read %s: %s", path.string(), SystemMessage(errno)));
  return bytes;
}

Result<CatalogSource> ReadCatalogFile(const std::string& name, const authoring::RawCatalogDef& def,
                                      std::string_view folder) {
  if (!def.Entries.empty()) return Fail(Finding(ruleCatalogFileAndEntries, {name}));
  if (!files::IsLocalReference(def.File)) return Fail(Finding(ruleCatalogFileNotLocal, {name, def.File}));
  if (folder.empty()) return Fail(Finding(ruleCatalogFileNeedsPackage, {name, def.File}));
  Result<std::string> bytes = ReadFileBytes(std::filesystem::path(folder) / def.File);
  if (!bytes) return Fail(Finding(ruleCatalogFileUnreadable, {name, def.File, bytes.error().message()}));
  Result<std::vector<model::JSONValue::Object>> entries = ParseJSONLCatalog(*bytes);
  if (!entries) return Fail(Finding(ruleCatalogFileMalformed, {name, def.File, entries.error().message()}));
  return CatalogSource{std::move(*entries), model::CatalogFingerprint(*bytes)};
}

Result<CatalogSource> ReadInlineEntries(const std::string& name, const authoring::RawCatalogDef& def) {
  CatalogSource source;
  source.Entries.reserve(def.Entries.size());
  for (const authoring::RawCatalogEntry& raw : def.Entries) {
    model::JSONValue::Object entry;
    for (const auto& [attr, value] : raw) entry.emplace(attr, RawToJSON(value));
    source.Entries.push_back(std::move(entry));
  }
  Result<std::string> fingerprint = model::InlineCatalogFingerprint(source.Entries);
  if (!fingerprint) return Fail(gofmt::Errorf("catalog %q: computing fingerprint: %w", name, fingerprint.error()));
  source.Fingerprint = std::move(*fingerprint);
  return source;
}

// The catalog of `entries`: attribute positions in order of first appearance, one slot per
// attribute in every entry, and the index of text SKUs (J1006 for each repeat).
model::Catalog BuildCatalog(const std::string& name, const std::string& file,
                            const std::vector<model::JSONValue::Object>& entries, ErrorList& errors) {
  model::Catalog catalog{.Name = name, .SourceFile = file};
  std::map<std::string, int64_t> skus;
  for (size_t i = 0; i < entries.size(); ++i) {
    model::CatalogEntry row;
    row.Attrs.resize(catalog.AttrNames.size());
    for (const auto& [attr, value] : entries[i]) {  // ascending by name
      auto [slot, added] = catalog.AttrIndex.try_emplace(attr, static_cast<int64_t>(catalog.AttrNames.size()));
      if (added) {
        catalog.AttrNames.push_back(attr);
        row.Attrs.emplace_back();
      }
      row.Attrs[static_cast<size_t>(slot->second)] = JSONToPlain(value);
    }
    if (auto sku_slot = catalog.AttrIndex.find("sku"); sku_slot != catalog.AttrIndex.end()) {
      if (const auto* sku = std::get_if<std::string>(&row.Attrs[static_cast<size_t>(sku_slot->second)])) {
        if (skus.contains(*sku)) errors.Add(Finding(ruleCatalogDuplicateSKU, {name, *sku, static_cast<int64_t>(i)}));
        skus[*sku] = static_cast<int64_t>(i);
      }
    }
    catalog.Entries.push_back(std::move(row));
  }
  // Entries read before an attribute first appeared get its empty slot.
  for (model::CatalogEntry& row : catalog.Entries) row.Attrs.resize(catalog.AttrNames.size());
  if (catalog.AttrIndex.contains("sku")) catalog.SKUIndex = std::move(skus);
  return catalog;
}

}  // namespace

std::pair<ConvertedCatalogs, std::optional<Error>> ConvertCatalogs(
    const std::map<std::string, authoring::RawCatalogDef>& authored, std::string_view folder) {
  ConvertedCatalogs converted;
  ErrorList errors;
  for (const auto& [name, def] : authored) {
    Result<CatalogSource> source = def.File.empty() ? ReadInlineEntries(name, def) : ReadCatalogFile(name, def, folder);
    if (!source) {
      errors.Add(source.error());
      continue;
    }
    if (source->Entries.empty()) {
      errors.Add(Finding(ruleCatalogEmpty, {name}));
      continue;
    }
    converted.Catalogs.emplace(name, BuildCatalog(name, def.File, source->Entries, errors));
    converted.Fingerprints.emplace(name, std::move(source->Fingerprint));
  }
  if (!errors.empty()) return {ConvertedCatalogs{}, errors.Join()};
  return {std::move(converted), std::nullopt};
}

}  // namespace ot::load
