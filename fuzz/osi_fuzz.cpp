// Fuzz target for core/osi: the input is a curated overlay file (hand-edited, carried by bundles,
// holding model-suggested SQL). It is decoded strictly, merged over a generated model, written
// back and read again, and its metric expressions are scanned for literals and tables. A crash,
// sanitizer report or broken invariant below is a bug.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/engine/model/config.h"
#include "core/osi/osi.h"

namespace {

const ot::model::Config& Shop() {
  static const ot::model::Config cfg = [] {
    ot::model::Config c;
    c.Name = "shop";
    ot::model::StateMachine order{.Name = "order"};
    order.Fields.push_back(ot::model::Field{.Name = "ID", .IsSystem = true});
    order.Fields.push_back(ot::model::Field{.Name = "price", .ValueType = ot::model::ValueTypeEnum::kFloat});
    c.StateMachines.push_back(order);
    return c;
  }();
  return cfg;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace osi = ot::osi;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  ot::Result<osi::OSIOverlay> overlay = osi::ParseOSIOverlay(text, "osi.yaml");
  if (!overlay) {
    if (ot::As<osi::OverlayError>(overlay.error()) == nullptr) __builtin_trap();  // every failure is an overlay's
    return 0;
  }
  ot::Result<osi::OSIDocument> doc = osi::BuildOSIModel(Shop(), {.DatabaseName = "dataset", .Overlay = *overlay});
  if (doc) {
    for (const osi::OSIMetric& m : doc->SemanticModel[0].Metrics) {
      const std::string expression = osi::ANSISQLExpression(m);
      (void)osi::ExtractSQLStringLiterals(expression);
      (void)osi::ReferencedTables(expression, {"order", "event_log"});
    }
    (void)osi::DeriveOSIMetricQueries(*doc, "dataset");
    if (!osi::MarshalOSIModel(*doc)) __builtin_trap();  // a merged model always writes
  }
  ot::Result<std::string> written = osi::MarshalOSIOverlay(*overlay);
  if (!written) return 0;
  ot::Result<osi::OSIOverlay> again = osi::ParseOSIOverlay(*written, "osi.yaml");
  if (!again || !(*again == *overlay)) __builtin_trap();  // what is written reads back the same
  return 0;
}
