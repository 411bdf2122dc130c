#include "core/engine/compile/load/catalog.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <vector>

#include "base/errors/error_list.h"
#include "base/files/local_path.h"
#include "base/files/read_file.h"
#include "base/printfmt/printfmt.h"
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

Error Finding(const issue::Rule& rule, std::vector<printfmt::Arg> args) {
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
      row.Attrs.emplace_back(slot->second, JSONToPlain(value));
    }
    std::ranges::sort(row.Attrs, {}, &model::CatalogValue::Attr);
    catalog_.Entries.push_back(std::move(row));
  }

  bool empty() const { return catalog_.Entries.empty(); }

  // The catalog, and its J1006 findings into `errors`.
  model::Catalog Finish(ErrorList& errors) {
    if (auto sku = catalog_.AttrIndex.find("sku"); sku != catalog_.AttrIndex.end())
      catalog_.SKUIndex = IndexSKUs(sku->second, errors);
    catalog_.Entries.shrink_to_fit();  // a no-op when Reserve sized the table exactly
    return std::move(catalog_);
  }

 private:
  // The index of the entries' text SKUs, built once every entry is in: the entries holding one,
  // sorted by SKU and then by row, give each SKU its last row and a J1006 to every row that
  // repeats an earlier one (the first kDuplicateSKULimit one by one, in row order, then one
  // finding counting the rest). What is sorted is 16 bytes an entry that point at the entries'
  // own SKU texts, less than a map from SKU to row filled as entries arrive.
  model::SKUIndex IndexSKUs(int64_t sku_attr, ErrorList& errors) const {
    if (catalog_.Entries.size() > std::numeric_limits<uint32_t>::max())
      throw std::length_error("catalog: too many entries to index their SKUs");
    struct RowSKU {
      const char* data;
      uint32_t size;
      uint32_t row;
    };
    const auto sku_of = [](const RowSKU& at) { return std::string_view(at.data, at.size); };
    std::vector<RowSKU> rows;
    rows.reserve(catalog_.Entries.size());
    for (uint32_t row = 0; row < catalog_.Entries.size(); ++row) {
      const model::PlainValue* value = catalog_.Entries[row].Find(sku_attr);
      const auto* sku = value != nullptr ? std::get_if<std::string>(value) : nullptr;
      if (sku == nullptr) continue;
      if (sku->size() > std::numeric_limits<uint32_t>::max())
        throw std::length_error("catalog: a SKU too long to index");
      rows.push_back({sku->data(), static_cast<uint32_t>(sku->size()), row});
    }
    std::ranges::sort(rows, [&](const RowSKU& a, const RowSKU& b) {
      const int order = sku_of(a).compare(sku_of(b));
      return order < 0 || (order == 0 && a.row < b.row);
    });
    // Calls visit(first, end) for each run [first, end) of rows holding one SKU.
    const auto for_each_sku = [&](auto&& visit) {
      for (size_t first = 0, end = 0; first < rows.size(); first = end) {
        for (end = first + 1; end < rows.size() && sku_of(rows[end]) == sku_of(rows[first]);) ++end;
        visit(first, end);
      }
    };

    size_t distinct = 0;
    size_t text_bytes = 0;
    for_each_sku([&](size_t first, size_t) {
      ++distinct;
      text_bytes += sku_of(rows[first]).size();
    });
    model::SKUIndex index;
    index.Reserve(distinct, text_bytes);
    std::vector<RowSKU> repeats;
    for_each_sku([&](size_t first, size_t end) {
      index.Append(sku_of(rows[end - 1]), rows[end - 1].row);
      repeats.insert(repeats.end(), rows.begin() + static_cast<std::ptrdiff_t>(first) + 1,
                     rows.begin() + static_cast<std::ptrdiff_t>(end));
    });

    std::ranges::sort(repeats, {}, &RowSKU::row);
    for (size_t i = 0; i < repeats.size() && static_cast<int64_t>(i) < kDuplicateSKULimit; ++i) {
      errors.Add(
          Finding(ruleCatalogDuplicateSKU, {catalog_.Name, text::Shorten(sku_of(repeats[i]), text::kEchoedValueLimit),
                                            static_cast<int64_t>(repeats[i].row)}));
    }
    if (const int64_t more = static_cast<int64_t>(repeats.size()) - kDuplicateSKULimit; more > 0)
      errors.Add(Finding(ruleCatalogDuplicateSKUMore, {catalog_.Name, more}));
    return index;
  }

  model::Catalog catalog_;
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
// so the entries are never all held in their JSON form. The authored entries are released once
// converted, before the SKU index is built beside the catalog's own rows.
Result<CatalogSource> ReadInlineEntries(const std::string& name, authoring::RawCatalogDef& def, ErrorList& errors) {
  model::InlineCatalogFingerprinter fingerprinter;
  CatalogBuilder builder(name, def.File);
  builder.Reserve(def.Entries.size());
  for (const authoring::RawCatalogEntry& raw : def.Entries) {
    model::JSONValue::Object entry;
    raw.ForEachAttr([&](std::string_view attr, const authoring::RawValue& value) {
      entry.insert_or_assign(std::string(attr), RawToJSON(value));
    });
    if (Status added = fingerprinter.Add(entry); !added.ok())
      return Fail(printfmt::Errorf("catalog %q: computing fingerprint: %w", name, added.error()));
    builder.Add(entry);
  }
  def.Entries = std::vector<authoring::RawCatalogEntry>();
  if (builder.empty()) return Fail(Finding(ruleCatalogEmpty, {name}));
  std::string fingerprint = std::move(fingerprinter).Finish();
  return CatalogSource{builder.Finish(errors), std::move(fingerprint)};
}

}  // namespace

std::pair<ConvertedCatalogs, std::optional<Error>> ConvertCatalogs(
    std::map<std::string, authoring::RawCatalogDef> authored, std::string_view folder) {
  ConvertedCatalogs converted;
  ErrorList errors;
  for (auto& [name, def] : authored) {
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
