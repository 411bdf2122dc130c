// The stores' decoders of hierarchy rows read back from the database: the columns of one lab,
// workbench, scenario or resolved experiment row, taken from the input split at 0x1f (a column
// that is exactly "\x01" is NULL; missing columns are NULL, extra ones ignored). The first byte
// picks the record. A decoded scenario or experiment must write its catalog map and metadata
// and read them back equal.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "data/pg/stores/rows.h"

namespace {

using namespace ot;

backend::Row Columns(std::string_view text, size_t count) {
  std::vector<std::optional<std::string>> values;
  size_t start = 0;
  while (values.size() < count && start <= text.size()) {
    size_t end = text.find('\x1f', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view column = text.substr(start, end - start);
    if (column == "\x01") {
      values.emplace_back(std::nullopt);
    } else {
      values.emplace_back(std::string(column));
    }
    start = end + 1;
  }
  values.resize(count);
  return backend::Row(std::move(values));
}

// The catalogs and metadata written as the stores write them read back as they were.
void RoundTrip(const models::CatalogFingerprints& catalogs, const std::optional<models::ScenarioMetadata>& metadata) {
  auto catalogs_param = stores::CatalogsParam(catalogs);
  auto metadata_param = stores::MetadataParam(metadata);
  if (!catalogs_param.ok() || !metadata_param.ok()) std::abort();
  const backend::Row row({catalogs_param->text(), metadata_param->text()});
  stores::RowReader read(row);
  models::CatalogFingerprints catalogs_again;
  std::optional<models::ScenarioMetadata> metadata_again;
  read.Catalogs(catalogs_again);
  read.Metadata(metadata_again);
  if (!read.ok() || catalogs_again != catalogs || metadata_again != metadata) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 4) {
    case 0: {
      const backend::Row row = Columns(text, 18);
      stores::RowReader read(row);
      (void)stores::ReadLab(read);
      break;
    }
    case 1: {
      const backend::Row row = Columns(text, 12);
      stores::RowReader read(row);
      (void)stores::ReadWorkbench(read);
      break;
    }
    case 2: {
      const backend::Row row = Columns(text, 16);
      stores::RowReader read(row);
      models::Scenario scenario = stores::ReadScenario(read);
      if (read.ok()) RoundTrip(scenario.CatalogFingerprints, scenario.Metadata);
      break;
    }
    case 3: {
      const backend::Row row = Columns(text, 15);
      stores::RowReader read(row);
      models::ResolvedExperiment experiment = stores::ReadResolvedExperiment(read);
      if (read.ok()) RoundTrip(experiment.CatalogFingerprints, std::nullopt);
      break;
    }
  }
  return 0;
}
