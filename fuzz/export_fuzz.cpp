// Fuzz target for query exports: the input is one query's text, exported from a small dataset
// file as CSV with Export and a Query source. The query runs confined, so whatever it says it
// must reach no file: after each input the scratch folder must hold exactly the dataset file
// and, inside the output folder, nothing but the export's own file. Errors returned as values
// are expected; a crash, leak, hang, sanitizer report or a stray file is a bug.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/dataset/dataset.h"
#include "core/dataset/export.h"
#include "core/engine/model/config.h"

namespace {

namespace fs = std::filesystem;

struct Scratch {
  fs::path dir = fs::temp_directory_path() / ("ot-export-fuzz-" + std::to_string(::getpid()));
  std::string dataset = (dir / "data.duckdb").string();
  Scratch() {
    fs::remove_all(dir);
    fs::create_directories(dir);
    ot::model::Config config;
    config.ConfigFingerprint = "0123456789abcdef";
    ot::dataset::Options options;
    options.tables = {
        ot::dataset::TableDef{.table = {"main", "log"},
                              .columns = ot::dataset::Declared{{{"turn", "BIGINT", true}, {"v", "VARCHAR", false}}},
                              .turn_column = "turn",
                              .align_inserts = false}};
    auto opened = ot::dataset::Dataset::Open(dataset, &config, options);
    if (!opened.has_value() || !(*opened)->Commit({ot::dataset::SyncedTurn{1}}).ok() || !(*opened)->Close().ok()) {
      std::abort();
    }
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

const Scratch& scratch() {
  static const Scratch s;
  return s;
}

// Aborts unless the scratch folder holds the dataset and, in `out`, at most the export's file.
void checkFolder(const fs::path& out) {
  for (const auto& e : fs::recursive_directory_iterator(scratch().dir)) {
    const fs::path& p = e.path();
    if (p == scratch().dataset || p == out || p == out / "q.csv") continue;
    if (p.filename() == "data.duckdb.wal") continue;
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string sql(reinterpret_cast<const char*>(data), size);
  const fs::path out = scratch().dir / "out";
  std::error_code ec;
  fs::remove_all(out, ec);
  auto exported =
      ot::dataset::Export(ot::Context::Background(), ot::dataset::File{scratch().dataset},
                          {.format = "csv", .source = ot::dataset::Query{"q", sql, {}}, .dir = out.string()});
  (void)exported;
  checkFolder(out);
  return 0;
}
