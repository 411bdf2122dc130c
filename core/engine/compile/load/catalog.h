// Compiling the scenario's `catalog` block: each catalog's entries, read inline or from a JSON
// Lines file beside the scenario, indexed by attribute and SKU and fingerprinted.
//
//   auto [converted, err] = ConvertCatalogs(std::move(raw.catalog), "/scenarios/shop");
//   if (!err) {
//     cfg.Catalogs = std::make_shared<const model::CatalogMap>(std::move(converted.Catalogs));
//     cfg.CatalogFingerprints = std::move(converted.Fingerprints);
//   }
//
// Findings (J1000..J1006) carry no config path. A file reference is checked lexically before
// anything is opened: it must be relative and must not climb out of the scenario folder once
// "." and ".." are resolved. The file is then read through files::ReadFileInFolder: a link
// that leads out of the folder, anything but a regular file and a file over 256 MiB are J1003
// with the reason. Thread-safe: no shared state.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/errors/error.h"
#include "core/engine/compile/load/catalog_jsonl.h"
#include "core/engine/model/authoring/catalog.h"
#include "core/engine/model/catalog.h"

namespace ot::load {

struct ConvertedCatalogs {
  model::CatalogMap Catalogs;                       // by catalog name
  std::map<std::string, std::string> Fingerprints;  // by catalog name
};

// Converts every catalog, in ascending name order. `folder` is the scenario's folder, empty
// when the scenario was given as a bare text (then no file reference can be read). The
// authored catalogs are taken, so that inline entries are released as soon as they are
// converted; the nodes they point into must outlive the call.
//
// The fingerprint of a file-backed catalog is taken of the file's bytes as read; that of an
// inline catalog of its entries as compact JSON. Entries' attributes get positions in order of
// first appearance (each entry's names ascending); an entry holds only the values it gives.
// Texts of a "sku" attribute are indexed and must be unique (J1006; past the tenth repeat one
// closing J1006 counts the rest). Messages echo a long SKU shortened.
//
// When any catalog fails, both tables are empty and the error joins every finding of every
// catalog in the order raised: J1000..J1006, or the plain error
// `catalog "<name>": computing fingerprint: <cause>` for inline entries that cannot be
// encoded (a float that is not finite).
std::pair<ConvertedCatalogs, std::optional<Error>> ConvertCatalogs(
    std::map<std::string, authoring::RawCatalogDef> authored, std::string_view folder);

}  // namespace ot::load
