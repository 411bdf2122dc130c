// Fuzz target for event-log rows read back from a dataset: the input, split at 0x1f, gives the
// row's values in column order (a value starting with "#" is an integer, "~" a null, anything
// else a text; the fields and reference_ids columns are JSON texts as the page query casts
// them). The row is decoded by eventEntry; a decoded entry must write as JSON that parses. A
// crash, an escaped exception or a sanitizer report is a bug.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/engine/model/config.h"
#include "core/experiment/event_pages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::any> row;
  for (size_t start = 0; row.size() < 20;) {
    const size_t end = input.find('\x1f', start);
    const std::string_view cell =
        input.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!cell.empty() && cell[0] == '~') {
      row.emplace_back();
    } else if (!cell.empty() && cell[0] == '#') {
      int64_t v = 0;
      std::from_chars(cell.data() + 1, cell.data() + cell.size(), v);
      row.emplace_back(v);
    } else {
      row.emplace_back(std::string(cell));
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  static const ot::model::Config cfg;
  auto entry = ot::experiment::eventEntry(cfg, row);
  if (!entry) return 0;
  auto json = ot::experiment::EventLogEntryJSON(*entry);
  if (json && !nlohmann::json::accept(*json)) std::abort();
  return 0;
}
