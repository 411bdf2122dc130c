/*
 * Turns a range of a store's rows into one Arrow record and turns such a record back into plain
 * columns, then into the per-row system cells. SchemaForCounts fixes the column order that both
 * directions rely on: the builder appends its columns in that order, and the decoder compares the
 * record's schema with it and then walks the columns by position. A change to the order therefore
 * has to be made in all three places. Decoding comes first and RebuildSystemCells second, since
 * the decoder checks shape and types while state indexes are checked only when the cells are
 * rebuilt. A failure returns an error and no partial result.
 */
#include "core/engine/store/checkpoint/machine_record.h"

#include <limits>
#include <span>
#include <string>

#include "base/arrow/array.h"
#include "base/arrow/builder.h"
#include "base/printfmt/printfmt.h"

namespace ot::checkpoint {
namespace {

using arrow::ArrayPtr;
using arrow::DataType;
using arrow::Field;

// A handle inside a collection: machine first, then row. Builder and decoder reach the two
// children by position, so their order here is part of the file format.
arrow::TypePtr handleStruct() {
  return DataType::Struct({Field("machine", DataType::Int32(), false), Field("row", DataType::Int32(), false)});
}

// The name this Arrow layer gives an array of the type, for messages that say what a column is.
std::string arrayTypeName(const DataType& type) {
  switch (type.id()) {
    case arrow::TypeId::kBool:
      return "*arrow.BoolArray";
    case arrow::TypeId::kInt8:
      return "*arrow.Int8Array";
    case arrow::TypeId::kInt16:
      return "*arrow.Int16Array";
    case arrow::TypeId::kInt32:
      return "*arrow.Int32Array";
    case arrow::TypeId::kInt64:
      return "*arrow.Int64Array";
    case arrow::TypeId::kUInt64:
      return "*arrow.UInt64Array";
    case arrow::TypeId::kFloat64:
      return "*arrow.Float64Array";
    case arrow::TypeId::kUtf8:
      return "*arrow.StringArray";
    case arrow::TypeId::kTimestamp:
      return "*arrow.TimestampArray";
    case arrow::TypeId::kDictionary:
      return "*arrow.DictionaryArray";
    case arrow::TypeId::kList:
      return "*arrow.ListArray";
    case arrow::TypeId::kStruct:
      return "*arrow.StructArray";
    case arrow::TypeId::kMap:
      return "*arrow.MapArray";
  }
  // A type without a case above still gets a name, so a message can be formed for whatever column
  // a file brings.
  return "*arrow.Array";
}

// The wanted type comes as an id, so a type object is made from it just to look up its name. For a
// list the element type has no effect on the text, because arrayTypeName looks at the outer id
// alone.
Error wrongKind(std::string_view machine, std::string_view column, const ArrayPtr& got, arrow::TypeId want) {
  return Error::New(
      printfmt::Sprintf("checkpoint: machine %q column %q is %s, want ", machine, column, arrayTypeName(*got->type)) +
      arrayTypeName(*[&] {
        switch (want) {
          case arrow::TypeId::kFloat64:
            return DataType::Float64();
          case arrow::TypeId::kInt32:
            return DataType::Int32();
          case arrow::TypeId::kBool:
            return DataType::Bool();
          case arrow::TypeId::kList:
            return DataType::List(Field("item", handleStruct()));
          // Stands for int64 and for ids without a case of their own. A caller that starts to
          // expect another kind needs a case here, or the message will name the wrong array.
          default:
            return DataType::Int64();
        }
      }()));
}

// Copies the first n values of a column into an array of n rows. A longer span is cut at n and a
// shorter one is refused; n must not be negative. Callers name Builder and T themselves, and
// `what` serves only the message.
template <class Builder, class T>
Result<ArrayPtr> bulkColumn(std::span<const T> values, int64_t n, std::string_view what) {
  // Taking first(n) of a span with fewer than n elements is undefined, so the size is compared
  // before the span is cut.
  if (static_cast<int64_t>(values.size()) < n) {
    return Fail(
        printfmt::Sprintf("checkpoint: %s column has %d rows, need %d", what, static_cast<int64_t>(values.size()), n));
  }
  Builder b;
  b.AppendValues(values.first(static_cast<size_t>(n)));
  return b.Finish();
}

// A handle's two halves narrowed to 32 bits; values that do not fit are refused so that a
// restore never reads a different entity than was written.
Status narrowHandle(const model::EntityHandle& h, int32_t& machine, int32_t& row) {
  // The limits are held as int64_t, so the comparison happens before anything is narrowed. Row
  // 2147483647 passes and 2147483648 does not; a cast would have turned row 4294967297 into row 1.
  // Negative halves within the range pass unchanged.
  constexpr int64_t lo = std::numeric_limits<int32_t>::min();
  constexpr int64_t hi = std::numeric_limits<int32_t>::max();
  if (h.MachineIdx < lo || h.MachineIdx > hi || h.Row < lo || h.Row > hi) {
    return Fail(printfmt::Sprintf("checkpoint: handle {%d, %d} does not fit the 32-bit machine and row columns",
                               h.MachineIdx, h.Row));
  }
  // The outputs are set only after both halves have passed, so on an error the caller's values are
  // untouched.
  machine = static_cast<int32_t>(h.MachineIdx);
  row = static_cast<int32_t>(h.Row);
  return {};
}

// Reads the first len values of a column into a vector, converting them to T, which may be wider
// than the stored type. The column must have at least len rows. `want` only feeds the error
// message, so the caller has to pass the id that belongs to ArrayT.
template <class T, class ArrayT>
Result<std::vector<T>> copyNumbers(const ArrayPtr& a, int64_t len, std::string_view machine, std::string_view column,
                                   arrow::TypeId want) {
  // The type is checked before the typed view is made, because the view reads the column's buffer
  // as values of its own type.
  if (!ArrayT::Accepts(*a->type)) return Fail(wrongKind(machine, column, a, want));
  ArrayT arr(a);
  std::vector<T> out(static_cast<size_t>(len));
  for (int64_t i = 0; i < len; ++i) out[static_cast<size_t>(i)] = static_cast<T>(arr.Value(i));
  return out;
}

// A list column is one flat run of handles plus offsets that cut it into rows. With offsets 0, 2,
// 2, 5, row 0 gets handles 0 and 1, row 1 is empty and row 2 gets handles 2 to 4. The types are
// checked level by level, since the next level can be viewed only once the one above it is known.
Result<std::vector<std::vector<model::EntityHandle>>> decodeCollectionColumn(const ArrayPtr& a, int64_t len,
                                                                             std::string_view machine,
                                                                             std::string_view column) {
  if (a->type->id() != arrow::TypeId::kList) return Fail(wrongKind(machine, column, a, arrow::TypeId::kList));
  arrow::ListArray list(a);
  const ArrayPtr& values = list.values();
  if (values->type->id() != arrow::TypeId::kStruct) {
    return Fail(printfmt::Sprintf("checkpoint: machine %q column %q list values are %s, want *arrow.StructArray", machine,
                               column, arrayTypeName(*values->type)));
  }
  arrow::StructArray st(values);
  if (st.num_fields() != 2) {
    return Fail(printfmt::Sprintf("checkpoint: machine %q column %q child struct has %d fields, want 2", machine, column,
                               static_cast<int64_t>(st.num_fields())));
  }
  // Both children are read as Int32Array below, so both must have that type before the views are
  // made.
  for (size_t f = 0; f < 2; ++f) {
    if (st.field(f)->type->id() != arrow::TypeId::kInt32) {
      return Fail(printfmt::Sprintf("checkpoint: machine %q column %q child field %d is %s, want *arrow.Int32Array",
                                 machine, column, static_cast<int64_t>(f), arrayTypeName(*st.field(f)->type)));
    }
  }
  arrow::Int32Array machines(st.field(0));
  arrow::Int32Array rows(st.field(1));
  // A list column of L rows has L + 1 offsets, the last one closing the last row. Reading len rows
  // therefore takes len + 1 of them, and a column shorter than the record is refused here.
  const int64_t offsets = a->length + 1;
  if (offsets < len + 1) {
    return Fail(printfmt::Sprintf("checkpoint: machine %q column %q has %d list offsets, need %d", machine, column,
                               offsets, len + 1));
  }
  // Both halves of a handle are read at the same position, so the shorter child sets the limit.
  const int64_t childLen = std::min(machines.length(), rows.length());
  std::vector<std::vector<model::EntityHandle>> out(static_cast<size_t>(len));
  for (int64_t r = 0; r < len; ++r) {
    const int64_t lo = list.value_offset(r);
    const int64_t hi = list.value_offset(r + 1);
    // Offsets are values from the file, so they are checked before use. What passes satisfies 0 <=
    // lo <= hi <= childLen, which keeps the reserve below from going negative and the reads inside
    // both children. With five handles, a row of [3,6) is refused.
    if (lo < 0 || lo > hi || hi > childLen) {
      return Fail(
          printfmt::Sprintf("checkpoint: machine %q column %q row %d has out-of-range list offsets [%d,%d) "
                         "(child len %d)",
                         machine, column, r, lo, hi, childLen));
    }
    auto& members = out[static_cast<size_t>(r)];
    members.reserve(static_cast<size_t>(hi - lo));
    for (int64_t k = lo; k < hi; ++k) members.push_back({machines.Value(k), rows.Value(k)});
  }
  return out;
}

// The record must have the wanted columns in the wanted order, with equal names and types. The
// first difference is reported, with the count before the columns and a column's name before its
// type.
Status validateRecordSchema(const arrow::Schema& got, const arrow::Schema& want, std::string_view machine) {
  // With equal counts the loop below can use one index for both schemas.
  if (got.num_fields() != want.num_fields()) {
    // When the count is off there is no single column to blame, so the message lists the wanted
    // names instead.
    printfmt::Arg::List names;
    for (const Field& f : want.fields()) names.emplace_back(f.name());
    return Fail(printfmt::Sprintf("checkpoint: machine %q file has %d columns, want %d (%v)", machine,
                               static_cast<int64_t>(got.num_fields()), static_cast<int64_t>(want.num_fields()),
                               printfmt::Arg(names)));
  }
  for (size_t i = 0; i < want.num_fields(); ++i) {
    const Field& g = got.field(i);
    const Field& w = want.field(i);
    // Compared before the type, so that a shifted or swapped column is reported by its name and
    // not as a puzzling type difference.
    if (g.name() != w.name()) {
      return Fail(printfmt::Sprintf("checkpoint: machine %q column %d is %q, want %q", machine, static_cast<int64_t>(i),
                                 g.name(), w.name()));
    }
    if (!g.type()->Equals(*w.type())) {
      return Fail(printfmt::Sprintf("checkpoint: machine %q column %q is type %s, want %s", machine, g.name(),
                                 g.type()->ToString(), w.type()->ToString()));
    }
  }
  return {};
}

}  // namespace

// The columns come as ints, floats, dimensions, the four row columns, two per reference and one
// per collection. Counts of 1, 0, 1, 1, 1 give int0, dim0, state_idx, next_wake, entry_turn,
// passive, ref0_machine, ref0_row and coll0. The names are compared on restore, so renaming one
// makes files already written unreadable.
arrow::SchemaPtr SchemaForCounts(int64_t ints, int64_t floats, int64_t dimensions, int64_t refs, int64_t colls) {
  std::vector<Field> fields;
  for (int64_t c = 0; c < ints; ++c) fields.emplace_back(printfmt::Sprintf("int%d", c), DataType::Int64(), false);
  for (int64_t c = 0; c < floats; ++c) fields.emplace_back(printfmt::Sprintf("float%d", c), DataType::Float64(), false);
  for (int64_t c = 0; c < dimensions; ++c) fields.emplace_back(printfmt::Sprintf("dim%d", c), DataType::Int32(), false);
  // These four are there whatever the counts are, so a machine without fields or slots still has a
  // column to carry its row count.
  fields.emplace_back("state_idx", DataType::Int32(), false);
  fields.emplace_back("next_wake", DataType::Int64(), false);
  fields.emplace_back("entry_turn", DataType::Int64(), false);
  fields.emplace_back("passive", DataType::Bool(), false);
  // A reference takes two plain int columns, so the column count grows by two per slot and the
  // decoder has to take them in pairs.
  for (int64_t c = 0; c < refs; ++c) {
    fields.emplace_back(printfmt::Sprintf("ref%d_machine", c), DataType::Int32(), false);
    fields.emplace_back(printfmt::Sprintf("ref%d_row", c), DataType::Int32(), false);
  }
  for (int64_t c = 0; c < colls; ++c) {
    // BuildArchetypeRecord gives its list builder the same item field, nullable flag included. The
    // two have to change together so that the array's type stays that of the schema.
    fields.emplace_back(printfmt::Sprintf("coll%d", c), DataType::List(Field("item", handleStruct(), true)), false);
  }
  return arrow::Schema::Make(std::move(fields));
}

// The counts come from the compiled machine here, while the writer takes them from the archetype.
// A record can be decoded only where the two agree.
arrow::SchemaPtr SchemaForMachine(const model::StateMachine& m) {
  return SchemaForCounts(m.IntCount, m.FloatCount, m.DimensionCount, static_cast<int64_t>(m.ReferenceSlots.size()),
                         static_cast<int64_t>(m.CollectionSlots.size()));
}

// Builds a record of the store rows from lo up to but not including hi, so record row r is store
// row lo + r. hi must not be below lo; equal bounds give a record without rows.
Result<arrow::RecordBatchPtr> BuildArchetypeRecord(const store::Archetype& a, int64_t lo, int64_t hi) {
  const int64_t n = hi - lo;
  // The columns below are appended without their names, and RecordBatch::Make pairs them with this
  // schema by position. Each block must therefore stay in the schema's order.
  arrow::SchemaPtr schema = SchemaForCounts(static_cast<int64_t>(a.intSlots()), static_cast<int64_t>(a.floatSlots()),
                                            static_cast<int64_t>(a.dimensionSlots()),
                                            static_cast<int64_t>(a.refSlots()), static_cast<int64_t>(a.collSlots()));
  std::vector<ArrayPtr> columns;
  columns.reserve(schema->num_fields());
  for (size_t s = 0; s < a.intSlots(); ++s) {
    store::Cells<int64_t> cells = a.RangeInts(static_cast<int64_t>(s), lo, hi);
    OT_ASSIGN_OR_RETURN(ArrayPtr col, (bulkColumn<arrow::Int64Builder, int64_t>(cells.span(), n, "int")));
    columns.push_back(std::move(col));
  }
  for (size_t s = 0; s < a.floatSlots(); ++s) {
    store::Cells<double> cells = a.RangeFloats(static_cast<int64_t>(s), lo, hi);
    OT_ASSIGN_OR_RETURN(ArrayPtr col, (bulkColumn<arrow::Float64Builder, double>(cells.span(), n, "float")));
    columns.push_back(std::move(col));
  }
  // Only the index goes into the record. Its text is in the machine's strings file, so both files
  // have to be written from the same state of the store.
  for (size_t s = 0; s < a.dimensionSlots(); ++s) {
    store::Cells<model::DimensionIdx> cells = a.RangeDimensions(static_cast<int64_t>(s), lo, hi);
    OT_ASSIGN_OR_RETURN(ArrayPtr col,
                        (bulkColumn<arrow::Int32Builder, model::DimensionIdx>(cells.span(), n, "dimension")));
    columns.push_back(std::move(col));
  }
  {
    store::Cells<int32_t> states = a.RangeStateIdx(lo, hi);
    OT_ASSIGN_OR_RETURN(ArrayPtr col, (bulkColumn<arrow::Int32Builder, int32_t>(states.span(), n, "int32")));
    columns.push_back(std::move(col));
    store::Cells<int64_t> wake = a.RangeNextWake(lo, hi);
    OT_ASSIGN_OR_RETURN(ArrayPtr w, (bulkColumn<arrow::Int64Builder, int64_t>(wake.span(), n, "int")));
    columns.push_back(std::move(w));
    store::Cells<int64_t> entry = a.RangeEntryTurn(lo, hi);
    OT_ASSIGN_OR_RETURN(ArrayPtr e, (bulkColumn<arrow::Int64Builder, int64_t>(entry.span(), n, "int")));
    columns.push_back(std::move(e));
    store::Cells<store::Flag> passive = a.RangePassive(lo, hi);
    // The flags are not stored as bool, so this column cannot go through bulkColumn and repeats
    // its length check before first(n).
    if (static_cast<int64_t>(passive.span().size()) < n) {
      return Fail(printfmt::Sprintf("checkpoint: bool column has %d rows, need %d",
                                 static_cast<int64_t>(passive.span().size()), n));
    }
    arrow::BoolBuilder b;
    b.Reserve(n);
    // Any flag other than 0 becomes true, and the decoder gives back 1 for true. A flag of 2 would
    // thus return as 1.
    for (store::Flag f : passive.span().first(static_cast<size_t>(n))) b.Append(f != 0);
    columns.push_back(b.Finish());
  }
  for (size_t s = 0; s < a.refSlots(); ++s) {
    store::Cells<model::EntityHandle> refs = a.RangeRefs(static_cast<int64_t>(s), lo, hi);
    if (static_cast<int64_t>(refs.span().size()) < n) {
      return Fail(printfmt::Sprintf("checkpoint: reference column has %d rows, need %d",
                                 static_cast<int64_t>(refs.span().size()), n));
    }
    arrow::Int32Builder machines;
    arrow::Int32Builder rows;
    machines.Reserve(n);
    rows.Reserve(n);
    // One handle that does not fit ends the whole build: the columns made so far are dropped with
    // the function's locals, and the caller gets the error.
    for (const model::EntityHandle& h : refs.span().first(static_cast<size_t>(n))) {
      int32_t m = 0;
      int32_t r = 0;
      OT_RETURN_IF_ERROR(narrowHandle(h, m, r));
      machines.Append(m);
      rows.Append(r);
    }
    columns.push_back(machines.Finish());
    columns.push_back(rows.Finish());
  }
  for (size_t s = 0; s < a.collSlots(); ++s) {
    // The spans are views of lists held elsewhere, so the store must not change until they have
    // been copied into the builder.
    std::vector<std::span<const model::EntityHandle>> lists = a.RangeColls(static_cast<int64_t>(s), lo, hi);
    if (static_cast<int64_t>(lists.size()) < n) {
      return Fail(
          printfmt::Sprintf("checkpoint: collection column has %d rows, need %d", static_cast<int64_t>(lists.size()), n));
    }
    arrow::ListBuilder list(Field("item", handleStruct(), true));
    // The list builder owns its child builders; these are references to them, good while `list`
    // lives. The casts hold because the children are made from handleStruct, with the machine as
    // field 0 and the row as field 1.
    auto& members = static_cast<arrow::StructBuilder&>(list.values());
    auto& machines = static_cast<arrow::Int32Builder&>(members.field(0));
    auto& rows = static_cast<arrow::Int32Builder&>(members.field(1));
    list.Reserve(n);
    for (int64_t r = 0; r < n; ++r) {
      // Starts row r's list at the present end of the handles, so it must come before the row's
      // members. A row without handles is this call alone: lists of 2, 0 and 1 handles give the
      // offsets 0, 2, 2, 3.
      list.Append();
      for (const model::EntityHandle& h : lists[static_cast<size_t>(r)]) {
        int32_t m = 0;
        int32_t row = 0;
        OT_RETURN_IF_ERROR(narrowHandle(h, m, row));
        // A struct builder does not append to its children by itself, so one member takes three
        // appends. Leaving one out would give the struct and its children different lengths.
        members.Append();
        machines.Append(m);
        rows.Append(row);
      }
    }
    columns.push_back(list.Finish());
  }
  return arrow::RecordBatch::Make(std::move(schema), n, std::move(columns));
}

// Copies the record into plain vectors, one per column, with a reference's two columns joined into
// handles. The values themselves, such as state indexes, are not judged here.
Result<ArchetypeColumns> DecodeArchetypeRecord(const arrow::RecordBatch& record, const model::StateMachine& machine) {
  arrow::SchemaPtr want = SchemaForMachine(machine);
  // Once this passes, column i has the name and type of field i of `want`. The walk below depends
  // on that: it takes columns by position and does not test for the end.
  OT_RETURN_IF_ERROR(validateRecordSchema(*record.schema(), *want, machine.Name));
  const int64_t len = record.num_rows();
  const std::string& name = machine.Name;
  ArchetypeColumns out;
  size_t c = 0;
  // Hands out the next column and its name and moves on, so it has to be called once per column in
  // the order of SchemaForCounts. An extra or missing call would shift everything after it. The
  // name is a reference into `want`, which is why the schema is kept in a local.
  auto next = [&]() -> std::pair<const ArrayPtr&, const std::string&> {
    const size_t i = c++;
    return {record.column(i), want->field(i).name()};
  };
  for (int64_t s = 0; s < machine.IntCount; ++s) {
    auto [a, col] = next();
    OT_ASSIGN_OR_RETURN(auto v, (copyNumbers<int64_t, arrow::Int64Array>(a, len, name, col, arrow::TypeId::kInt64)));
    out.Ints.push_back(std::move(v));
  }
  for (int64_t s = 0; s < machine.FloatCount; ++s) {
    auto [a, col] = next();
    OT_ASSIGN_OR_RETURN(auto v, (copyNumbers<double, arrow::Float64Array>(a, len, name, col, arrow::TypeId::kFloat64)));
    out.Floats.push_back(std::move(v));
  }
  for (int64_t s = 0; s < machine.DimensionCount; ++s) {
    auto [a, col] = next();
    OT_ASSIGN_OR_RETURN(
        auto v, (copyNumbers<model::DimensionIdx, arrow::Int32Array>(a, len, name, col, arrow::TypeId::kInt32)));
    out.Dimensions.push_back(std::move(v));
  }
  {
    // The index is taken as stored, negative values included; RebuildSystemCells compares it with
    // the machine's states.
    auto [a, col] = next();
    OT_ASSIGN_OR_RETURN(out.StateIdx,
                        (copyNumbers<int32_t, arrow::Int32Array>(a, len, name, col, arrow::TypeId::kInt32)));
  }
  {
    auto [a, col] = next();
    OT_ASSIGN_OR_RETURN(out.NextWake,
                        (copyNumbers<int64_t, arrow::Int64Array>(a, len, name, col, arrow::TypeId::kInt64)));
  }
  {
    auto [a, col] = next();
    OT_ASSIGN_OR_RETURN(out.EntryTurn,
                        (copyNumbers<int64_t, arrow::Int64Array>(a, len, name, col, arrow::TypeId::kInt64)));
  }
  {
    auto [a, col] = next();
    if (!arrow::BoolArray::Accepts(*a->type)) return Fail(wrongKind(name, col, a, arrow::TypeId::kBool));
    arrow::BoolArray flags(a);
    out.Passive.resize(static_cast<size_t>(len));
    for (int64_t i = 0; i < len; ++i) out.Passive[static_cast<size_t>(i)] = flags.Value(i) ? 1 : 0;
  }
  for (size_t s = 0; s < machine.ReferenceSlots.size(); ++s) {
    // The columns are 32 bits wide but are read into int64_t, the width of a handle's halves.
    // Widening loses nothing, so what narrowHandle let through comes back unchanged.
    auto [ma, mcol] = next();
    OT_ASSIGN_OR_RETURN(auto machines,
                        (copyNumbers<int64_t, arrow::Int32Array>(ma, len, name, mcol, arrow::TypeId::kInt32)));
    auto [ra, rcol] = next();
    OT_ASSIGN_OR_RETURN(auto rows,
                        (copyNumbers<int64_t, arrow::Int32Array>(ra, len, name, rcol, arrow::TypeId::kInt32)));
    std::vector<model::EntityHandle> handles(static_cast<size_t>(len));
    for (size_t i = 0; i < handles.size(); ++i) handles[i] = {machines[i], rows[i]};
    out.Refs.push_back(std::move(handles));
  }
  for (size_t s = 0; s < machine.CollectionSlots.size(); ++s) {
    auto [a, col] = next();
    OT_ASSIGN_OR_RETURN(auto lists, decodeCollectionColumn(a, len, name, col));
    out.Colls.push_back(std::move(lists));
  }
  return out;
}

// Joins the separate columns into one SystemCells per row. The state pointers lead into
// machine.States, so the machine must outlive the cells and its list of states must not be moved
// or resized meanwhile.
Result<std::vector<store::SystemCells>> RebuildSystemCells(const ArchetypeColumns& cols,
                                                           const model::StateMachine& machine,
                                                           const store::columns& layout) {
  // The state column sets the row count, and the others are read at the same index, so they must
  // have that length too.
  const size_t n = cols.StateIdx.size();
  if (cols.NextWake.size() != n || cols.EntryTurn.size() != n) {
    return Fail(printfmt::Sprintf("checkpoint: machine %q has %d state_idx rows but %d wake and %d entry rows",
                               machine.Name, static_cast<int64_t>(n), static_cast<int64_t>(cols.NextWake.size()),
                               static_cast<int64_t>(cols.EntryTurn.size())));
  }
  // The age and turn fields' int columns, when the machine has them.
  const std::vector<int64_t>* ages = nullptr;
  const std::vector<int64_t>* turns = nullptr;
  // Pairs a slot with the address of the pointer it fills, so that both fields go through the same
  // checks.
  for (auto [slot, column] : {std::pair{layout.ageSlot, &ages}, std::pair{layout.turnSlot, &turns}}) {
    // A negative slot means the machine has no such field. Its pointer stays null, and the rows
    // then get 0.
    if (slot < 0) continue;
    // The slot is compared with the number of int columns first, since the second half of the test
    // indexes with it.
    if (static_cast<size_t>(slot) >= cols.Ints.size() || cols.Ints[static_cast<size_t>(slot)].size() != n) {
      return Fail(printfmt::Sprintf("checkpoint: machine %q has %d state_idx rows but no int%d column of as many rows",
                                 machine.Name, static_cast<int64_t>(n), static_cast<int64_t>(slot)));
    }
    *column = &cols.Ints[static_cast<size_t>(slot)];
  }
  std::vector<store::SystemCells> out(n);
  for (size_t r = 0; r < n; ++r) {
    const int32_t idx = cols.StateIdx[r];
    // With two states, 0 and 1 pass and 2 is refused. A negative index is let through as a row
    // without a state. The sign is tested first because -1 cast to size_t is a huge number and
    // would be refused as well.
    if (idx >= 0 && static_cast<size_t>(idx) >= machine.States.size()) {
      return Fail(printfmt::Sprintf("checkpoint: machine %q row %d has state_idx %d, only %d states", machine.Name,
                                 static_cast<int64_t>(r), static_cast<int64_t>(idx),
                                 static_cast<int64_t>(machine.States.size())));
    }
    // A negative index keeps its value in stateIdx while the state pointer is null, so users of
    // the pointer have to test it. Age and turn are copies: the same numbers also stay in
    // cols.Ints.
    out[r] = store::SystemCells{.state = idx < 0 ? nullptr : &machine.States[static_cast<size_t>(idx)],
                                .nextWake = cols.NextWake[r],
                                .entryTurn = cols.EntryTurn[r],
                                .stateIdx = idx,
                                .age = ages != nullptr ? (*ages)[r] : 0,
                                .turn = turns != nullptr ? (*turns)[r] : 0};
  }
  return out;
}

}  // namespace ot::checkpoint
