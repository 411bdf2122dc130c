#include "core/engine/compile/load/catalog.h"

#include <algorithm>
#include <vector>

#include "base/errors/error_list.h"
#include "base/files/local_path.h"
#include "base/files/read_file.h"
#include "base/gofmt/gofmt.h"
#include "base/text/shorten.h"
#include "core/engine/compile/load/plain_values.h"
#include "core/engine/compile/load/rules.h"
#include "core/engine/issue/rule.h"
#include "core/engine/model/catalog_json.h"
#include "core/engine/model/fingerprints.h"

namespace ot::load {
namespace {

// The most duplicate SKUs of one catalog given a J1006 each; the rest are counted into one.
constexpr int64_t kDuplicateSKULimit = 10;

Error Finding(const issue::Rule& rule, std::vector<gofmt::Arg> args) {
  return issue::Violation{rule, provenance::ConfigPath{}, std::move(args)}.AsError();
}

// Builds a catalog entry by entry, as they are read: attribute positions in order of first
// appearance (each entry's names ascending), each entry holding only the values it gives, and
// the index of text SKUs (J1006 for each repeat, the first kDuplicateSKULimit one by one).
class CatalogBuilder {
 public:
  CatalogBuilder(const std::string& name, const std::string& file) : catalog_{.Name = name, .SourceFile = file} {}

  // Sizes the entry table once when the number of entries is known up front, so it is neither
  // grown by doubling nor copied down to size in Finish.
  void Reserve(size_t entries) { catalog_.Entries.reserve(entries); }

  void Add(const model::JSONValue::Object& entry) {
    model::CatalogEntry row;
    row.Attrs.reserve(entry.size());
    for (const auto& [attr, value] : entry) {  // ascending by name
      auto [slot, added] = catalog_.AttrIndex.try_emplace(attr, static_cast<int64_t>(catalog_.AttrNames.size()));
      if (added) catalog_.AttrNames.push_back(attr);
      row.Attrs.push_back({slot->second, JSONToPlain(value)});
    }
    std::ranges::sort(row.Attrs, {}, &model::CatalogValue::Attr);
    if (auto sku_slot = catalog_.AttrIndex.find("sku"); sku_slot != catalog_.AttrIndex.end()) {
      const model::PlainValue* sku_value = row.Find(sku_slot->second);
      if (const auto* sku = sku_value != nullptr ? std::get_if<std::string>(sku_value) : nullptr) {
        const auto index = static_cast<int64_t>(catalog_.Entries.size());
        auto [slot, added] = skus_.try_emplace(*sku, index);
        if (!added) {
          Duplicate(*sku, index);
          slot->second = index;  // the last row of a repeated SKU is the one indexed
        }
      }
    }
    catalog_.Entries.push_back(std::move(row));
  }

  bool empty() const { return catalog_.Entries.empty(); }

  // The catalog, and its J1006 findings into `errors`.
  model::Catalog Finish(ErrorList& errors) {
    for (Error& err : duplicates_) errors.Add(std::move(err));
    if (more_duplicates_ > 0) errors.Add(Finding(ruleCatalogDuplicateSKUMore, {catalog_.Name, more_duplicates_}));
    if (catalog_.AttrIndex.contains("sku")) catalog_.SKUIndex = std::move(skus_);
    catalog_.Entries.shrink_to_fit();  // a no-op when Reserve sized the table exactly
    return std::move(catalog_);
  }

 private:
  void Duplicate(const std::string& sku, int64_t index) {
    if (static_cast<int64_t>(duplicates_.size()) < kDuplicateSKULimit) {
      duplicates_.push_back(
          Finding(ruleCatalogDuplicateSKU, {catalog_.Name, text::Shorten(sku, text::kEchoedValueLimit), index}));
    } else {
      ++more_duplicates_;
    }
  }

  model::Catalog catalog_;
  std::map<std::string, int64_t> skus_;
  std::vector<Error> duplicates_;
  int64_t more_duplicates_ = 0;
};

// A catalog's entries, with the fingerprint of where they came from.
struct CatalogSource {
  model::Catalog Catalog;
  std::string Fingerprint;
};

// The file's bytes are held once, while they are read; each entry becomes its row as soon as it
// is parsed.
Result<CatalogSource> ReadCatalogFile(const std::string& name, const authoring::RawCatalogDef& def,
                                      std::string_view folder, ErrorList& errors) {
  if (!def.Entries.empty()) return Fail(Finding(ruleCatalogFileAndEntries, {name}));
  if (!files::IsLocalReference(def.File)) return Fail(Finding(ruleCatalogFileNotLocal, {name, def.File}));
  if (folder.empty()) return Fail(Finding(ruleCatalogFileNeedsPackage, {name, def.File}));
  Result<std::string> bytes = files::ReadFileInFolder(folder, def.File);
  if (!bytes) return Fail(Finding(ruleCatalogFileUnreadable, {name, def.File, bytes.error().message()}));
  CatalogBuilder builder(name, def.File);
  Status read = ReadJSONLCatalog(*bytes, [&](model::JSONValue::Object&& entry) { builder.Add(entry); });
  if (!read.ok()) return Fail(Finding(ruleCatalogFileMalformed, {name, def.File, read.error().message()}));
  if (builder.empty()) return Fail(Finding(ruleCatalogEmpty, {name}));
  return CatalogSource{builder.Finish(errors), model::CatalogFingerprint(*bytes)};
}

// Each entry is converted, taken into the fingerprint and added to the catalog before the next,
// so the entries are never all held in their JSON form.
Result<CatalogSource> ReadInlineEntries(const std::string& name, const authoring::RawCatalogDef& def,
                                        ErrorList& errors) {
  model::InlineCatalogFingerprinter fingerprinter;
  CatalogBuilder builder(name, def.File);
  builder.Reserve(def.Entries.size());
  for (const authoring::RawCatalogEntry& raw : def.Entries) {
    model::JSONValue::Object entry;
    raw.ForEachAttr([&](std::string_view attr, const authoring::RawValue& value) {
      entry.insert_or_assign(std::string(attr), RawToJSON(value));
    });
    if (Status added = fingerprinter.Add(entry); !added.ok())
      return Fail(gofmt::Errorf("catalog %q: computing fingerprint: %w", name, added.error()));
    builder.Add(entry);
  }
  if (builder.empty()) return Fail(Finding(ruleCatalogEmpty, {name}));
  std::string fingerprint = std::move(fingerprinter).Finish();
  return CatalogSource{builder.Finish(errors), std::move(fingerprint)};
}

}  // namespace

std::pair<ConvertedCatalogs, std::optional<Error>> ConvertCatalogs(
    const std::map<std::string, authoring::RawCatalogDef>& authored, std::string_view folder) {
  ConvertedCatalogs converted;
  ErrorList errors;
  for (const auto& [name, def] : authored) {
    Result<CatalogSource> source =
        def.File.empty() ? ReadInlineEntries(name, def, errors) : ReadCatalogFile(name, def, folder, errors);
    if (!source) {
      errors.Add(source.error());
      continue;
    }
    converted.Catalogs.emplace(name, std::move(source->Catalog));
    converted.Fingerprints.emplace(name, std::move(source->Fingerprint));
  }
  if (!errors.empty()) return {ConvertedCatalogs{}, errors.Join()};
  return {std::move(converted), std::nullopt};
}

}  // namespace ot::load
