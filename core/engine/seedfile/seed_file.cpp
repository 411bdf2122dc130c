#include "core/engine/seedfile/seed_file.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "base/csv/csv.h"
#include "base/printfmt/printfmt.h"
#include "base/text/shorten.h"
#include "core/engine/model/entity_id.h"
#include "core/engine/model/provenance/config_path.h"
#include "core/engine/seedfile/column.h"
#include "core/engine/seedfile/load_file.h"
#include "core/engine/seedfile/rules.h"
#include "core/engine/seedfile/seed_value.h"

namespace ot::seedfile {
namespace {

// The longest failure reason an L1204 or L1210 shows.
constexpr size_t kReasonLimit = 512;

// What the header says about every column.
struct Header {
  std::vector<Column> Columns;        // by column
  std::optional<size_t> StateColumn;  // the last state column
  std::optional<size_t> IDColumn;     // the first id column
  // The first kUnknownColumnLimit unrecognised names, shortened, in header order, and how many
  // there are in all: a header may have a million.
  std::vector<std::string> Unrecognised;
  size_t UnrecognisedCount = 0;
  // The fields and references each record gives, for reserving its values.
  size_t FieldColumns = 0;
};

// The header's columns classified. A field or reference column named twice is refused: a row
// would hold two values for it and only one would be kept. (Two state or id columns have their
// rule: the last state column and the first id column decide.)
Result<Header> ReadHeader(const model::StateMachine& machine, const csv::CsvRecords& records) {
  Header header;
  header.Columns.reserve(records.width());
  std::set<std::string_view> names;
  for (size_t c = 0; c < records.width(); ++c) {
    const std::string_view name = records.Field(0, c);
    const Column column = ClassifyColumn(machine, name);
    const bool holds_value = column.Kind == ColumnKind::kField || column.Kind == ColumnKind::kReference;
    if (holds_value && !names.insert(name).second) {
      return Fail(printfmt::Errorf("header names column %q twice", text::Shorten(name, text::kEchoedValueLimit)));
    }
    switch (column.Kind) {
      case ColumnKind::kState:
        header.StateColumn = c;
        break;
      case ColumnKind::kID:
        if (!header.IDColumn.has_value()) header.IDColumn = c;
        break;
      case ColumnKind::kUnknown:
        if (header.UnrecognisedCount++ < kUnknownColumnLimit)
          header.Unrecognised.push_back(text::Shorten(name, text::kEchoedValueLimit));
        break;
      case ColumnKind::kField:
        ++header.FieldColumns;
        break;
      case ColumnKind::kIgnored:
      case ColumnKind::kReference:
        break;
    }
    header.Columns.push_back(column);
  }
  return header;
}

Result<model::StateIdx> ReadState(const model::StateMachine& machine, const Header& header,
                                  const csv::CsvRecords& records, size_t record) {
  if (header.StateColumn.has_value()) {
    const std::string_view cell = records.Field(record, *header.StateColumn);
    if (!cell.empty()) {
      const auto state = machine.StateIndex.find(cell);
      if (state == machine.StateIndex.end())
        return Fail(printfmt::Errorf("unknown state %q", text::Shorten(cell, text::kEchoedValueLimit)));
      return state->second;
    }
  }
  return machine.InitState;
}

Result<model::SeedRow> ReadRow(const model::Config& cfg, const model::StateMachine& machine, const Header& header,
                               const csv::CsvRecords& records, size_t record) {
  model::SeedRow row;
  row.Values.reserve(header.FieldColumns);
  OT_ASSIGN_OR_RETURN(row.State, ReadState(machine, header, records, record));
  if (header.IDColumn.has_value()) {
    const std::string_view cell = records.Field(record, *header.IDColumn);
    if (!cell.empty()) {
      OT_ASSIGN_OR_RETURN(row.ID, model::ParseID(machine.Name, cell));
    }
  }
  for (size_t c = 0; c < header.Columns.size(); ++c) {
    const std::string_view cell = records.Field(record, c);
    if (cell.empty()) continue;
    const Column& column = header.Columns[c];
    switch (column.Kind) {
      case ColumnKind::kReference:
        row.Refs.push_back({.Slot = column.Slot, .Column = std::string(records.Field(0, c)), .Raw = std::string(cell)});
        break;
      case ColumnKind::kField: {
        Result<model::SeedValue> value = ParseValue(cfg, machine, column.Field, cell);
        if (!value) {
          const std::string& name = machine.Fields[static_cast<size_t>(column.Field)].Name;
          return Fail(printfmt::Errorf("field %q: %w", name, value.error()));
        }
        row.Values.push_back(std::move(*value));
        break;
      }
      case ColumnKind::kUnknown:
      case ColumnKind::kIgnored:
      case ColumnKind::kState:
      case ColumnKind::kID:
        break;
    }
  }
  return row;
}

// L1209 for the row's first float value that is NaN or infinite; a run could not compute with it.
Status CheckRowFinite(const model::StateMachine& machine, std::string_view load_file, const model::SeedRow& row,
                      size_t number) {
  for (const model::SeedValue& value : row.Values) {
    if (FieldValueType(machine, value.Field) != model::ValueTypeEnum::kFloat || std::isfinite(value.Float)) continue;
    const std::string& field = machine.Fields[static_cast<size_t>(value.Field)].Name;
    return issue::Violation{ruleSeedCellNotFinite,
                            provenance::ConfigPath::Machine(machine.Name),
                            {machine.Name, load_file, static_cast<int64_t>(number), field, value.Float}}
        .AsError();
  }
  return {};
}

// The rows of the machine's file, and its header.
Result<model::SeedFromFile> ReadSeedFile(const model::Config& cfg, const model::StateMachine& machine,
                                         std::string_view folder, Header& header) {
  std::string path;
  Result<csv::CsvRecords> records = [&]() -> Result<csv::CsvRecords> {
    // The bytes live only until they are parsed, so the file is never held twice.
    OT_ASSIGN_OR_RETURN(LoadedFile file, ReadLoadFile(machine.LoadFile, folder));
    path = std::move(file.Path);
    // Leading spaces are data: " 5" is not a number, and " Open" is not the state "Open"; a
    // byte-order mark is data too.
    Result<csv::CsvRecords> parsed = csv::ParseCsv(file.Bytes, csv::LeadingSpace::kKeep);
    if (!parsed) return Fail(printfmt::Errorf("could not be parsed as CSV: %w", parsed.error()));
    return parsed;
  }();
  if (!records) return Fail(records.error());
  if (records->size() < 2) return Fail("has no data rows");
  OT_ASSIGN_OR_RETURN(header, ReadHeader(machine, *records));

  model::SeedFromFile seeded{.File = std::move(path)};
  seeded.Rows.reserve(records->size() - 1, (records->size() - 1) * header.FieldColumns);
  std::set<model::EntityID> ids;
  for (size_t record = 1; record < records->size(); ++record) {
    Result<model::SeedRow> row = ReadRow(cfg, machine, header, *records, record);
    if (!row) return Fail(printfmt::Errorf("row %d: %w", static_cast<int64_t>(record), row.error()));
    if (Status err = CheckRowFinite(machine, machine.LoadFile, *row, record); !err.ok()) return Fail(err.error());
    // Only an id the row gives can clash; 0 means the run assigns one.
    if (row->ID != 0 && !ids.insert(row->ID).second) {
      return Fail(printfmt::Errorf("row %d: duplicate ID %s", static_cast<int64_t>(record),
                                model::FormatID(machine.Name, row->ID)));
    }
    seeded.Rows.push_back(*row);
  }
  return seeded;
}

// The one violation a failed file raises.
issue::Violation Outcome(const model::StateMachine& machine, const Error& err) {
  if (const issue::Violation* own = PayloadOf<issue::Violation>(err); own != nullptr) {
    if (own->Rule == &ruleSeedCellNotFinite) return *own;
  }
  const provenance::ConfigPath path = provenance::ConfigPath::Machine(machine.Name);
  // The reason may quote a cell; a guard against any echo left whole.
  std::string reason = text::Shorten(err.message(), kReasonLimit);
  if (Is(err, errLocationCell))
    return {ruleSeedCellLocation, path, {machine.Name, machine.LoadFile, std::move(reason)}};
  return {ruleSeedUnavailable, path, {machine.Name, machine.LoadFile, std::move(reason)}};
}

}  // namespace

std::pair<model::Seeding, std::vector<issue::Violation>> ParseLoadFile(const model::Config& cfg,
                                                                       const model::StateMachine& machine,
                                                                       std::string_view folder) {
  const provenance::ConfigPath path = provenance::ConfigPath::Machine(machine.Name);
  Header header;
  Result<model::SeedFromFile> seeded = ReadSeedFile(cfg, machine, folder, header);
  if (!seeded) return {model::SeedByCount{}, {Outcome(machine, seeded.error())}};
  std::vector<issue::Violation> violations;
  for (const std::string& column : header.Unrecognised) {
    violations.push_back({ruleSeedSchemaMismatch, path, {machine.Name, machine.LoadFile, column}});
  }
  if (const size_t more = header.UnrecognisedCount - header.Unrecognised.size(); more > 0) {
    violations.push_back(
        {ruleSeedSchemaMismatchMore, path, {machine.Name, machine.LoadFile, static_cast<int64_t>(more)}});
  }
  return {std::move(*seeded), std::move(violations)};
}

}  // namespace ot::seedfile
