// The column plan of a machine table: which columns, of which Arrow types, read from where.
#include <strings.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/printfmt/printfmt.h"
#include "core/engine/export/arrowexport/plan.h"
#include "core/engine/model/catalog.h"

namespace ot::arrowexport {
namespace {

using model::ValueTypeEnum;

// A utf8 array of the texts in order; built once per reader and shared by all its batches.
arrow::ArrayPtr StringDictionary(const std::vector<std::string>& values) {
  arrow::StringBuilder b;
  b.Reserve(static_cast<int64_t>(values.size()));
  for (const std::string& v : values) b.Append(v);
  return b.Finish();
}

// Always nullable. The slice and source say where the indices are stored, while the values give
// the text for each index.
Column DictColumn(const std::string& name, DictSource source, int64_t slice, const std::vector<std::string>& values) {
  return Column{.Kind = ColumnKind::kDictionary,
                .Field = arrow::Field(name, arrow::DataType::Dictionary(), true),
                .Slice = slice,
                .Dict = source,
                .Dictionary = StringDictionary(values)};
}

Column PlainColumn(const std::string& name, ColumnKind kind, arrow::TypePtr type, bool nullable, int64_t slice) {
  return Column{.Kind = kind, .Field = arrow::Field(name, std::move(type), nullable), .Slice = slice};
}

// An unknown taxonomy gives an empty dictionary, not an error.
std::vector<std::string> TaxonomyValues(const model::Config& config, const std::string& taxonomy) {
  const auto it = config.Taxonomy.find(taxonomy);
  return it == config.Taxonomy.end() ? std::vector<std::string>{} : it->second.Values;
}

std::vector<std::string> CatalogLabels(const model::Config& config, const model::Field& field) {
  std::vector<std::string> labels;
  if (config.Catalogs == nullptr) return labels;
  const auto it = config.Catalogs->find(field.CatalogName);
  if (it == config.Catalogs->end()) return labels;
  labels.reserve(it->second.Entries.size());
  for (size_t i = 0; i < it->second.Entries.size(); ++i) {
    // Label i sits at position i, so the catalog index stored in a row serves directly as the
    // dictionary index.
    labels.push_back(model::ResolveCatalogValue(config.Catalogs.get(), static_cast<int64_t>(i), field));
  }
  return labels;
}

// The column of an int field: a location, the id number, a taxonomy or catalog dictionary, or
// the number itself.
Column IntFieldColumn(const model::Config& config, const model::Field& field, int64_t slice) {
  // The order of these tests decides the type. A location stays a location even if it also names a
  // taxonomy, and "ID" stays a plain number whatever else it carries.
  if (field.Category == "location")
    return PlainColumn(field.Name, ColumnKind::kLocation, arrow::DataType::Utf8(), true, slice);
  if (field.Name == "ID") return PlainColumn(field.Name, ColumnKind::kInteger, arrow::DataType::Int64(), false, slice);
  if (!field.TaxonomyName.empty()) {
    return DictColumn(field.Name, DictSource::kInt, slice, TaxonomyValues(config, field.TaxonomyName));
  }
  // A catalog field with another Func falls through to the plain integer column.
  if (!field.CatalogName.empty() && field.Func == "random") {
    return DictColumn(field.Name, DictSource::kInt, slice, CatalogLabels(config, field));
  }
  return PlainColumn(field.Name, ColumnKind::kInteger, arrow::DataType::Int64(), false, slice);
}

}  // namespace

// Needs a non-null options.Config. Columns come out as fields in machine order, then references,
// then current_state; Lead later adds the front columns.
Result<Plan> BuildPlan(const store::Archetype& arch, const ReaderOptions& options) {
  const model::Config& config = *options.Config;
  const model::StateMachine& m = *arch.Machine;
  Plan plan{.Arch = &arch, .Config = &config};
  for (size_t f = 0; f < m.Fields.size(); ++f) {
    const model::Field& field = m.Fields[f];
    // "ID" is kept even when system fields are left out.
    if (field.IsSystem && !options.IncludeSystem && field.Name != "ID") continue;
    const model::FieldSlot slot = m.FieldMapping[f];
    const int64_t slice = slot.SliceIndex;
    // Tested before the value type, so a timestamp never reaches the switch. Without Timing in the
    // config, the field is exported by its stored type instead.
    if (field.IsTimestamp && config.Timing.has_value()) {
      plan.Columns.push_back(
          PlainColumn(field.Name, ColumnKind::kTimestamp, arrow::DataType::Timestamp("UTC"), true, slice));
      continue;
    }
    switch (slot.ValueType) {
      case ValueTypeEnum::kFloat:
        plan.Columns.push_back(PlainColumn(field.Name, ColumnKind::kFloat, arrow::DataType::Float64(), false, slice));
        break;
      case ValueTypeEnum::kDimension: {
        // The texts are copied now, so the dictionary is fixed for the life of the reader.
        const std::span<const std::string> values = arch.DimensionValues();
        plan.Columns.push_back(DictColumn(field.Name, DictSource::kDimension, slice,
                                          std::vector<std::string>(values.begin(), values.end())));
        break;
      }
      case ValueTypeEnum::kInt:
        plan.Columns.push_back(IntFieldColumn(config, field, slice));
        break;
      default:
        return Fail(printfmt::Errorf("arrowexport: field %q has unsupported value type %d", field.Name,
                                  static_cast<int>(slot.ValueType)));
    }
  }
  // The slot number serves as the slice, and the column is the slot's name plus a suffix: "home"
  // becomes "home_id". It is nullable, unlike a plain integer field.
  for (size_t s = 0; s < m.ReferenceSlots.size(); ++s) {
    Column c = PlainColumn(m.ReferenceSlots[s].Name + "_id", ColumnKind::kReference, arrow::DataType::Int64(), true,
                           static_cast<int64_t>(s));
    // Pending rows of the target count too: a reference may point at one.
    if (auto ids = arch.ReferenceTargetIDs(static_cast<int64_t>(s))) c.TargetIDs.assign(ids->begin(), ids->end());
    if (auto retired = arch.ReferenceTargetRetired(static_cast<int64_t>(s))) c.TargetRetired = std::move(*retired);
    plan.Columns.push_back(std::move(c));
  }
  // Names are placed by Index, not by list order, because a row stores the state's index. States
  // listed as gone (1), idle (0) give "idle", "gone". An Index outside the list is skipped, and a
  // position nobody claims stays an empty text.
  std::vector<std::string> states(m.States.size());
  for (const model::State& st : m.States) {
    if (st.Index >= 0 && static_cast<size_t>(st.Index) < states.size()) states[static_cast<size_t>(st.Index)] = st.Name;
  }
  plan.Columns.push_back(DictColumn("current_state", DictSource::kState, 0, states));
  return plan;
}

// Only builds the error; both the machine and the environment reader call it after finding a
// clash.
Error LeadClash(const std::string& column, const std::string& lead) {
  return printfmt::Errorf(
      "arrowexport: column %q takes the name of the table's leading %s column; rename it to export "
      "this table",
      column, lead);
}

// Run once per plan, after BuildPlan. A second call would find instance_id already among the
// columns and fail as a clash.
Status Lead(Plan& plan, const ReaderOptions& options) {
  const model::StateMachine& m = *plan.Arch->Machine;
  // A negative index means the machine has no such field; it must be ruled out before it is used
  // as a subscript.
  const model::FieldIdx id = store::fieldNamed(m, "ID");
  if (id < 0) return Fail(printfmt::Errorf("arrowexport: machine %q has no ID field", m.Name));
  plan.IDSlot = m.FieldMapping[static_cast<size_t>(id)].SliceIndex;

  std::vector<Column> lead;
  if (options.Turn.has_value()) {
    lead.push_back(Column{.Kind = ColumnKind::kTurn,
                          .Field = arrow::Field(options.TurnColumn, arrow::DataType::Int64(), false),
                          .TurnValue = *options.Turn});
  }
  lead.push_back(PlainColumn("instance_id", ColumnKind::kInstanceID, arrow::DataType::Utf8(), false, 0));
  // All names are compared before anything moves, so a clash leaves the plan's columns as they
  // were. Case is ignored: a field "Instance_ID" clashes, while one named like the turn column
  // does so only when a turn is given.
  for (const Column& c : plan.Columns) {
    for (const Column& l : lead) {
      if (strcasecmp(c.Field.name().c_str(), l.Field.name().c_str()) == 0) {
        return LeadClash(c.Field.name(), l.Field.name());
      }
    }
  }
  // For example ID, score, current_state becomes turn, instance_id, ID, score, current_state.
  lead.insert(lead.end(), std::make_move_iterator(plan.Columns.begin()), std::make_move_iterator(plan.Columns.end()));
  plan.Columns = std::move(lead);
  return {};
}

}  // namespace ot::arrowexport
