/*
 * Turns the text of one seed file cell into the typed value of its field. ParseValue chooses by
 * the field's value type: floats go through ParseFloat64, dimensions keep their text, and the rest
 * go to ParseIntCell, which reads a location, a taxonomy value, a catalog label or a plain
 * integer. Failures travel up as errors, and those from ParseLocation wrap errLocationCell so that
 * the file's outcome becomes L1210 and not L1204. NaN and infinity pass here and are refused later
 * by CheckRowFinite.
 */
#include "core/engine/seedfile/seed_value.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>

#include "base/printfmt/printfmt.h"
#include "base/text/number.h"
#include "base/text/shorten.h"
#include "core/engine/issue/rule.h"
#include "core/engine/model/catalog.h"
#include "core/engine/model/provenance/config_path.h"
#include "core/engine/model/spatial/environment.h"
#include "core/engine/seedfile/rules.h"

namespace ot::seedfile {
namespace {

// A decimal or exponent number with an optional sign, or a word for infinity or NaN. A value
// too large for a double fails; one too small to tell from zero reads as zero or a subnormal.
std::optional<double> ParseFloat64(std::string_view text) {
  std::string_view body = text;
  // from_chars takes no leading plus, so one is removed first.
  if (body.starts_with('+')) body.remove_prefix(1);
  // Without this, "+-5" would lose its plus and be read as -5.
  if (body.starts_with('+') || (text.starts_with('+') && body.starts_with('-'))) return std::nullopt;
  // Only plain number characters: no "nan(...)" payloads, no white space.
  if (body.empty() || body.find_first_not_of("0123456789.+-eEaAfFiInNtTyY") != std::string_view::npos) {
    return std::nullopt;
  }
  double value = 0;
  const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
  // The whole text must be used: "1.5e" stops before the "e" and is refused. This also holds for
  // out-of-range numbers, where from_chars still reports the end of the number.
  if (end != body.data() + body.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // from_chars reports underflow and overflow alike; only overflow is a failure.
    value = std::strtod(std::string(body).c_str(), nullptr);
    // "1e999" becomes infinity and fails, "1e-999" becomes 0 and is kept. A written "inf" parses
    // without a range error, so it never gets here.
    if (std::isinf(value)) return std::nullopt;
    return value;
  }
  if (ec != std::errc{}) return std::nullopt;
  return value;
}

// Wraps a rule's filled template as an error. Its code is lost later, when Outcome puts only the
// text into the L1204 reason.
Error Refuse(const issue::Rule& rule, const model::StateMachine& machine, std::vector<printfmt::Arg> args) {
  return issue::Violation{rule, provenance::ConfigPath::Machine(machine.Name), std::move(args)}.AsError();
}

Result<int64_t> ParseLocation(const model::Config& cfg, const model::Field& field, std::string_view cell) {
  const spatial::Environment* env = cfg.Environment.get();
  Result<spatial::LocationID> location = spatial::Resolve(env, cell);
  // Both errors are wrapped: the sentinel selects the rule, the cause supplies the detail.
  if (!location) return Fail(printfmt::Errorf("%w: %w", Error::From(errLocationCell), location.error()));
  if (field.Tracked && env != nullptr) {
    // A tracked entity moves through the environment, so it may not start inside a wall.
    const std::optional<int64_t> at = env->Index(*location);
    if (at.has_value() && env->Blocks(env->Layers, *at)) {
      return Fail(printfmt::Errorf("%w: the tracked position %q is an impassable cell", Error::From(errLocationCell),
                                text::Shorten(cell, text::kEchoedValueLimit)));
    }
  }
  return location->Value();
}

// The order decides how a cell is read: location first, then taxonomy, then catalog, and a plain
// integer only when none of them applies.
Result<int64_t> ParseIntCell(const model::Config& cfg, const model::StateMachine& machine, const model::Field& field,
                             std::string_view cell) {
  if (field.Category == "location") return ParseLocation(cfg, field, cell);
  if (!field.TaxonomyName.empty()) {
    const auto taxonomy = cfg.Taxonomy.find(field.TaxonomyName);
    if (taxonomy == cfg.Taxonomy.end()) return Fail(printfmt::Errorf("unknown taxonomy %q", field.TaxonomyName));
    const auto value = taxonomy->second.ValueIndex.find(std::string(cell));
    if (value == taxonomy->second.ValueIndex.end()) {
      return Fail(Refuse(ruleSeedCellTaxonomyValue, machine,
                         {text::Shorten(cell, text::kEchoedValueLimit), field.TaxonomyName}));
    }
    // The stored value is the taxonomy value's index, not its text.
    return value->second;
  }
  // A catalog field whose Func is not "random" falls through and is read as a plain integer.
  if (!field.CatalogName.empty() && field.Func == "random") {
    const std::optional<int64_t> row = model::ResolveCatalogIndex(cfg.Catalogs.get(), cell, field);
    if (!row.has_value())
      return Fail(
          Refuse(ruleSeedCellCatalogLabel, machine, {text::Shorten(cell, text::kEchoedValueLimit), field.CatalogName}));
    return *row;
  }
  const std::expected<int64_t, std::errc> value = text::ParseInt64(cell);
  if (!value.has_value())
    return Fail(Refuse(ruleSeedCellNumber, machine, {"int", text::Shorten(cell, text::kEchoedValueLimit)}));
  return *value;
}

}  // namespace

// The type in FieldMapping wins over the field's own, which serves only fields past the mapping's
// end. CheckRowFinite asks here too, so it tests Float on exactly the values ParseValue stored
// there.
model::ValueTypeEnum FieldValueType(const model::StateMachine& machine, model::FieldIdx field) {
  const auto at = static_cast<size_t>(field);
  if (at < machine.FieldMapping.size()) return machine.FieldMapping[at].ValueType;
  return machine.Fields[at].ValueType;
}

Result<model::SeedValue> ParseValue(const model::Config& cfg, const model::StateMachine& machine, model::FieldIdx field,
                                    std::string_view cell) {
  const auto at = static_cast<size_t>(field);
  model::SeedValue value{.Field = field};
  switch (FieldValueType(machine, field)) {
    case model::ValueTypeEnum::kFloat: {
      const std::optional<double> number = ParseFloat64(cell);
      if (!number.has_value())
        return Fail(Refuse(ruleSeedCellNumber, machine, {"float", text::Shorten(cell, text::kEchoedValueLimit)}));
      value.Float = *number;
      return value;
    }
    case model::ValueTypeEnum::kDimension:
      // Any text is accepted and spaces are kept, so " big " stays as written.
      value.Dimension = std::string(cell);
      return value;
    case model::ValueTypeEnum::kInt:
    case model::ValueTypeEnum::kAbsent: {
      OT_ASSIGN_OR_RETURN(value.Int, ParseIntCell(cfg, machine, machine.Fields[at], cell));
      return value;
    }
  }
  // Reached only by a type outside the cases above; the value then names its field and holds
  // nothing read from the cell.
  return value;
}

}  // namespace ot::seedfile
