// Reading a JSON-lines catalog file of 150,000 entries (2.7 MB) through ConvertCatalogs: the
// safe read, the parse, the running line count and the sparse table. Its limit, in the same
// run, is a hand-written pass counting the file's line ends; the counter "ratio" is the read's
// time over the limit's (a recount from the file's start per entry made it grow with the
// square of the entries).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/engine/compile/load/catalog.h"

namespace {

namespace fs = std::filesystem;

std::string CatalogText() {
  std::string text;
  for (int i = 0; i < 150000; ++i)
    text += "{\"sku\": \"s" + std::to_string(i) + "\", \"price\": " + std::to_string(i % 97) + "}\n";
  return text;
}

// The limit: one pass over the bytes counting line ends.
double LineCountSeconds(const std::string& text, int rounds) {
  const auto start = std::chrono::steady_clock::now();
  for (int r = 0; r < rounds; ++r) {
    size_t lines = static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
    benchmark::DoNotOptimize(lines);
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / rounds;
}

void BM_ReadCatalogFile(benchmark::State& state) {
  const fs::path folder = fs::temp_directory_path() / ("ot-catalog-bench-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const std::string text = CatalogText();
  std::ofstream(folder / "menu.jsonl", std::ios::binary) << text;
  std::map<std::string, ot::authoring::RawCatalogDef> authored;
  authored["menu"].File = "menu.jsonl";

  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto [converted, err] = ot::load::ConvertCatalogs(authored, folder.string());
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (err) state.SkipWithError(err->message().c_str());
    benchmark::DoNotOptimize(converted);
  }
  const double limit = LineCountSeconds(text, 20);
  state.counters["limit_ms"] = limit * 1e3;
  state.counters["ratio"] = seconds / static_cast<double>(state.iterations()) / limit;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
  fs::remove_all(folder);
}
BENCHMARK(BM_ReadCatalogFile)->Unit(benchmark::kMillisecond);

}  // namespace
