/*
 * Turns the text of seed-file reference cells into entity handles once the rows they point at
 * exist. Each cell passes a fixed chain of checks: shape, target loaded from a file, target of the
 * slot's machine, target has rows, row in range. The first check that fails gives the cell its one
 * error. A cell that passes is written to the store at once, so failures in other cells do not
 * undo it.
 */
#include "core/engine/seed/seed_reference.h"

#include <charconv>

#include "base/printfmt/printfmt.h"
#include "core/engine/issue/rule.h"
#include "core/engine/seed/rules.h"

namespace ot::seed {
namespace {

Error shapeError(std::string_view raw, std::string reason) {
  return issue::Violation{ruleSeedRefShape, {}, {raw, std::move(reason)}}.AsError();
}

// A decimal integer with an optional sign, nothing else, within the 64-bit range.
std::optional<int64_t> parseRow(std::string_view text) {
  std::string_view digits = text;
  // from_chars takes a minus sign but no plus sign: a plus is stripped here, once.
  if (digits.starts_with('+')) {
    digits.remove_prefix(1);
    // Without this test "+-1" would lose its plus and from_chars would accept the rest as -1.
    if (digits.starts_with('-')) return std::nullopt;
  }
  int64_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Both conditions are needed: a number beyond 64 bits or an empty text sets ec, while "2x"
  // parses as 2 without an error and shows only in the end pointer.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

}  // namespace

Result<std::pair<std::string, int64_t>> parseSeedReference(std::string_view raw) {
  const size_t open = raw.find('[');
  if (open == std::string_view::npos || !raw.ends_with(']')) {
    return Fail(shapeError(raw, "expected Entity[row] format"));
  }
  if (open == 0) return Fail(shapeError(raw, "empty entity type"));
  // For "Household[2]" open is 9 and the size 12, so one character is taken from index 10. The
  // checks above guarantee at least open + 2 characters, so the unsigned length cannot wrap.
  const std::string_view rowText = raw.substr(open + 1, raw.size() - open - 2);
  const std::optional<int64_t> row = parseRow(rowText);
  if (!row) return Fail(shapeError(raw, printfmt::Sprintf("row index %q is not an integer", rowText)));
  return std::pair{std::string(raw.substr(0, open)), *row};
}

Status resolveSeedReferences(store::EntityStore& st, const std::vector<seedRefCell>& cells, const rowIndex& rows,
                             const std::map<std::string, bool, std::less<>>& fileLoaded) {
  std::vector<Error> failures;
  int64_t unlisted = 0;  // failures past the listed ones, counted without their text
  for (const seedRefCell& cell : cells) {
    const auto fail = [&](const Error& violation) {
      if (failures.size() >= kListedReferenceFailures) {
        ++unlisted;
        return;
      }
      failures.push_back(printfmt::Errorf("%s row %d column %q: %w", cell.File, cell.Row, cell.Col, violation));
    };
    Result<std::pair<std::string, int64_t>> parsed = parseSeedReference(cell.Raw);
    if (!parsed.ok()) {
      fail(parsed.error());
      continue;
    }
    const auto& [type, row] = *parsed;
    // Only the presence of the key counts; the mapped bool is not read.
    if (!fileLoaded.contains(type)) {
      fail(issue::Violation{ruleSeedRefNotFileLoaded, {}, {cell.Raw, type}}.AsError());
      continue;
    }
    if (type != cell.SlotMachine) {
      // The slot holds entities of its own machine only: the run reads the target's cells by
      // the slot's machine layout.
      fail(issue::Violation{ruleSeedRefWrongMachine, {}, {cell.Raw, cell.Slot, cell.SlotMachine, type}}.AsError());
      continue;
    }
    const auto handles = rows.find(type);
    if (handles == rows.end() || handles->second.empty()) {
      fail(issue::Violation{ruleSeedRefNoInstances, {}, {cell.Raw, type}}.AsError());
      continue;
    }
    const int64_t n = static_cast<int64_t>(handles->second.size());
    // The negative test has to come before the cast to size_t below, where -1 would become a huge
    // index.
    if (row < 0 || row >= n) {
      fail(issue::Violation{ruleSeedRefRowRange, {}, {cell.Raw, row, type, n}}.AsError());
      continue;
    }
    st.SetReference(cell.Handle, cell.SlotIdx, handles->second[static_cast<size_t>(row)]);
  }
  if (failures.empty()) return {};
  if (unlisted > 0) {
    failures.push_back(printfmt::Errorf("and %d more seed reference failures like these", unlisted));
  }
  return Error::Join(std::move(failures));
}

}  // namespace ot::seed
