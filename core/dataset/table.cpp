/*
 * Checks table and view declarations, renders columns as SQL, and stamps a dataset file with its
 * size and modification time. ValidateDefs goes through the tables and then the views, passing
 * along a set of exact names and a map of lowercased ones, so that each name is compared with
 * those accepted before it. It gathers failures instead of stopping at the first and returns them
 * joined. StampFile stands apart from this and reads only file metadata.
 */
#include "core/dataset/table.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <map>
#include <optional>

#include "base/printfmt/printfmt.h"
#include "core/sqlname/sqlname.h"

namespace ot::dataset {

std::string MismatchError::Error() const {
  return printfmt::Sprintf("dataset %s: %s is %q, want %q", path, key, found, want);
}

Error Mismatch(MismatchError mismatch) { return Error::Typed(std::move(mismatch), "*dataset.MismatchError"); }

// The names are reserved in schema ot alone: ot.runs is bookkeeping, while main.runs is an
// ordinary table.
bool IsBookkeeping(const Table& table) {
  if (table.schema != "ot") return false;
  return table.name == "meta" || table.name == "runs" || table.name == "checkpoints" || table.name == "tables";
}

std::string ColumnList(const std::vector<Column>& columns) {
  std::string out;
  for (const Column& column : columns) {
    if (!out.empty()) out += ", ";
    // The name is quoted but the type goes in as it stands, so it must already be valid SQL.
    out += sqlname::QuoteColumn(column.name) + " " + column.type;
    if (column.not_null) out += " NOT NULL";
  }
  return out;
}

Result<std::set<std::string>> ColumnNames(const ColumnSource& source) {
  std::set<std::string> names;
  if (const auto* from_arrow = std::get_if<ArrowColumns>(&source)) {
    if (from_arrow->schema == nullptr) return Fail("arrow schema is nil");
    for (const arrow::Field& field : from_arrow->schema->fields()) names.insert(field.name());
  } else {
    const auto& declared = std::get<Declared>(source);
    for (size_t i = 0; i < declared.columns.size(); ++i) {
      const Column& column = declared.columns[i];
      if (column.name.empty() || column.type.empty()) {
        return Fail(printfmt::Sprintf("column %d needs a name and a type", static_cast<int64_t>(i)));
      }
      // insert reports false for a name already in the set, which catches an exact repeat.
      if (!names.insert(column.name).second) return Fail(printfmt::Sprintf("column %q is declared twice", column.name));
    }
  }
  // Both kinds of source reach this test, so an Arrow schema without fields fails just like an
  // empty declaration.
  if (names.empty()) return Fail("declares no column");
  return names;
}

bool PlainFileName(std::string_view name) {
  // The explicit length of 3 keeps the NUL byte in the search set; without it the view would end
  // before that byte. A name such as a/b is refused, while a..b passes, since two dots are barred
  // only as the whole name.
  return !name.empty() && name != ".." && name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

namespace {

// The engine's identifiers ignore case: names that differ only in it are one relation to it.
using FoldedNames = std::map<std::pair<std::string, std::string>, Table>;

// Why a relation's name cannot be declared beside the others, or nothing.
std::optional<Error> NameFault(std::string_view kind, const Table& t, FoldedNames& folded) {
  if (!PlainFileName(t.name)) {
    return Error::New(
        printfmt::Sprintf("%s %s: its name is no plain file name, which its export file needs", kind, t.String()));
  }
  std::string lower = t.name;
  // std::tolower is undefined for negative values other than EOF, so each byte is taken as
  // unsigned.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  // emplace leaves an existing entry alone, so the iterator leads to the first holder of the
  // folded name. After main.Log, main.log finds that entry under log and fails. The same spelling
  // passes here, because the callers look for exact repeats in their own set first.
  auto [at, inserted] = folded.emplace(std::pair{t.schema, lower}, t);
  if (!inserted && at->second.name != t.name) {
    return Error::New(printfmt::Sprintf("%s %s differs from %s only in case", kind, t.String(), at->second.String()));
  }
  return std::nullopt;
}

// The failures of the table declarations, in order; `seen` collects the declared names.
std::vector<Error> ValidateTableDefs(const std::vector<TableDef>& tables, std::set<Table>& seen, FoldedNames& folded) {
  std::vector<Error> failures;
  for (const TableDef& def : tables) {
    const Table& t = def.table;
    std::optional<Error> name_fault;
    // The first branch that applies is the only one reported for a table's name; its columns are
    // looked at only once the name is accepted.
    if (t.schema != "main" && t.schema != "ot") {
      failures.push_back(Error::New(printfmt::Sprintf("table %s: schema must be %q or %q", t.String(), "main", "ot")));
    } else if (t.name.empty()) {
      failures.push_back(Error::New(printfmt::Sprintf("table in schema %s has no name", t.schema)));
    } else if (IsBookkeeping(t)) {
      failures.push_back(
          Error::New(printfmt::Sprintf("table %s is the dataset's own bookkeeping and cannot be declared", t.String())));
    } else if (seen.contains(t)) {
      failures.push_back(Error::New(printfmt::Sprintf("table %s is declared twice", t.String())));
    } else if ((name_fault = NameFault("table", t, folded))) {
      failures.push_back(*name_fault);
    } else {
      // Recorded before the columns are checked, so a table with bad columns still blocks a view
      // of the same name.
      seen.insert(t);
      auto names = ColumnNames(def.columns);
      // The column set exists only if ColumnNames succeeded, so the turn column is checked after
      // this. An empty turn_column skips that check.
      if (!names) {
        failures.push_back(printfmt::Errorf("table %s: %w", t.String(), names.error()));
      } else if (!def.turn_column.empty() && !names->contains(def.turn_column)) {
        failures.push_back(Error::New(
            printfmt::Sprintf("table %s: turn column %q is not one of its columns", t.String(), def.turn_column)));
      }
    }
  }
  return failures;
}

}  // namespace

Status ValidateDefs(const std::vector<TableDef>& tables, const std::vector<ViewDef>& views) {
  std::set<Table> seen;
  FoldedNames folded;
  // Tables go first because the views are compared with the names this call collects.
  std::vector<Error> failures = ValidateTableDefs(tables, seen, folded);
  for (const ViewDef& def : views) {
    const Table& v = def.view;
    std::optional<Error> name_fault;
    if (v.schema != "main" || v.name.empty()) {
      failures.push_back(Error::New(printfmt::Sprintf("view %s: a view needs a name in schema %q", v.String(), "main")));
    } else if (seen.contains(v)) {
      failures.push_back(
          Error::New(printfmt::Sprintf("view %s takes the name of another declared table or view", v.String())));
    } else if ((name_fault = NameFault("view", v, folded))) {
      failures.push_back(*name_fault);
    } else if (def.union_of.empty()) {
      failures.push_back(Error::New(printfmt::Sprintf("view %s reads no table", v.String())));
    }
    // Added even when the view has a fault, so a later view of the same name is still reported.
    seen.insert(v);
    // The sources are checked even if the view's own name failed, so one view can add several
    // failures. A source is not required to be among the declared tables.
    for (const Table& source : def.union_of) {
      if (IsBookkeeping(source) || source.name.empty()) {
        failures.push_back(
            Error::New(printfmt::Sprintf("view %s: %s is not a table it may read", v.String(), source.String())));
      }
    }
  }
  if (failures.empty()) return {};
  return Error::Join(std::move(failures));
}

namespace {

// Folds seconds and nanoseconds into one number: 2 s and 5 ns give 2000000005.
int64_t Nanos(const struct timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

}  // namespace

Result<FileStamp> StampFile(const std::string& path) {
  struct stat st {};
  // stat follows symbolic links, so the stamp describes the file a link points to.
  if (::stat(path.c_str(), &st) != 0) {
    return Fail(
        printfmt::Errorf("dataset %s: %w", path, Error::New(printfmt::Sprintf("stat %s: %s", path, std::strerror(errno)))));
  }
  FileStamp stamp{.size = st.st_size, .mod_time = Nanos(st.st_mtim)};
  std::string wal = path + ".wal";
  struct stat wal_st {};
  // A missing log is no failure and leaves the stamp's log fields at their defaults. Other errors
  // do fail, since they leave open whether there is a log.
  if (::stat(wal.c_str(), &wal_st) == 0) {
    stamp.wal_size = wal_st.st_size;
    stamp.wal_mod_time = Nanos(wal_st.st_mtim);
  } else if (errno != ENOENT) {
    return Fail(printfmt::Errorf("dataset %s: its write-ahead log: %w", path,
                              Error::New(printfmt::Sprintf("stat %s: %s", wal, std::strerror(errno)))));
  }
  return stamp;
}

}  // namespace ot::dataset
