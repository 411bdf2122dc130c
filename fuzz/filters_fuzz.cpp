// Fuzz target for the browse filters: the input, split at 0x1f into a filter key, a value and a
// machine name, goes through FieldPredicateFromKey, the SQL compile and the store compile of a
// small scenario with timing, the event filters, and the timestamp-bound parser (with every
// operator, in the start time's offset of +02:00). A crash, a sanitizer report, a refusal that
// does not wrap ErrInvalidFilter, the two paths refusing differently, a key that does not print
// back, or an accepted time that does not read back as the same instant is a bug.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/compile/load/load_config.h"
#include "core/engine/model/timing.h"
#include "core/experiment/errors.h"
#include "core/experiment/filter_resolve.h"
#include "core/experiment/filters.h"
#include "core/experiment/store_filters.h"

namespace {

constexpr std::string_view kScenario = R"(type: ostrel_scenario
name: Shop
timing: {turn_duration: 1h, start_time: "2024-05-01T00:00:00+02:00"}
taxonomy:
  tier:
    options: [gold, silver]
catalog:
  goods:
    - {sku: Gold Bar, price: 3}
state_machines:
  Account:
    init_state: idle
    spawn: {seed: 1}
    fields:
      taxonomy: [{name: tier}]
      catalog:
        - {name: item, func: random, source: goods}
        - {name: label, func: from_catalog, source: goods, field: sku}
      counters: [{name: visits, init: 2}]
      dimensions: [{name: mood, init: Gold}]
      measures: [{name: balance, init: 150}]
      timestamp: [{name: opened, on: create}]
      locations: [{name: stall}]
    states:
      idle:
        terminal: true
)";

const ot::model::Config& Scenario() {
  static const std::shared_ptr<const ot::model::Config> cfg = [] {
    ot::load::LoadResult r = ot::load::LoadConfig(ot::load::BytesSource{
        .Buf = ot::load::NewSourceBuffer(std::string(kScenario), "."), .SeedFiles = {}, .Parameters = {}});
    if (r.Config == nullptr || !r.Config->Timing) std::abort();
    return std::shared_ptr<const ot::model::Config>(r.Config);
  }();
  return *cfg;
}

void RequireInvalidFilter(const ot::Error& err) {
  if (!ot::Is(err, ot::experiment::ErrInvalidFilter)) std::abort();
  if (err.message().rfind("invalid instance filter: ", 0) != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ot::experiment;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> parts;
  for (size_t start = 0;;) {
    const size_t end = input.find('\x1f', start);
    parts.push_back(input.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  const std::string_view key = parts[0];
  const std::string_view value = parts.size() > 1 ? parts[1] : std::string_view();
  const std::string_view machine = parts.size() > 2 ? parts[2] : std::string_view("Account");
  const ot::model::Config& cfg = Scenario();

  auto p = FieldPredicateFromKey(key, value);
  if (!p) {
    RequireInvalidFilter(p.error());
  } else {
    if (FilterKey(p->Field, p->Op) != key) std::abort();
    const InstanceFilters filters{.States = {std::string(value)}, .Predicates = {*p}};
    for (const InstanceFilters& f : {InstanceFilters{.Predicates = {*p}}, filters}) {
      auto sql = compileInstanceWhere(cfg, machine, f);
      auto store = compileFilters(cfg, machine, f, nullptr);
      if (sql.ok() != store.ok()) std::abort();
      if (!sql) {
        RequireInvalidFilter(sql.error());
        if (sql.error().message() != store.error().message()) std::abort();
      } else if (sql->cond.find('\0') != std::string::npos) {
        std::abort();  // values are bound, never written into the condition
      }
    }
  }

  const EventFilters events{.EntityType = std::string(machine),
                            .ActionType = std::string(key),
                            .EventName = std::string(value),
                            .TimestampValue = std::string(value)};
  if (auto w = compileEventFilters(cfg, events); !w) RequireInvalidFilter(w.error());

  auto at = parseTimestampBound(cfg, value, "timestamp");
  if (!at) {
    RequireInvalidFilter(at.error());
  } else {
    auto again = ot::model::ParseRFC3339(ot::model::FormatRFC3339Nano(*at));
    if (!again || again->Seconds != at->Seconds || again->Nanos != at->Nanos) std::abort();
  }
  for (FilterOp op : {FilterEq, FilterGte, FilterLte}) {
    if (auto turn = timestampTurn(cfg, op, value, "timestamp"); !turn) RequireInvalidFilter(turn.error());
  }
  return 0;
}
