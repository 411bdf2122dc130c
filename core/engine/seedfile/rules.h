// The rules the seed-file reader raises, L1204 to L1210, and the identity of a location cell's
// failure.
//
//   issue::Violation{ruleSeedUnavailable, issue_path, {"Shop", "shops.csv", "has no data rows"}}
//   // machine "Shop": seed file "shops.csv" cannot be used (has no data rows); ...
//
// Only L1204, L1205, L1209 and L1210 reach the user under their own codes: a cell that breaks
// L1206, L1207 or L1208 makes its file unusable, and the filled template becomes part of the
// L1204 reason. Read-only package values; share them freely.
#pragma once

#include "base/errors/error.h"
#include "core/engine/issue/rule.h"

namespace ot::seedfile {

inline constexpr char kSeedOwner[] = "ot.core.internal.engine.seed";

// clang-format off
inline const issue::Rule ruleSeedUnavailable{
    "L1204", issue::Severity::kWarning, issue::CategorySeeding, kSeedOwner,
    "Seed file not used",
    "machine %q: seed file %q cannot be used (%s); the machine is seeded by count in its initial state"};

inline const issue::Rule ruleSeedSchemaMismatch{
    "L1205", issue::Severity::kWarning, issue::CategorySeeding, kSeedOwner,
    "Seed header schema mismatch",
    "machine %q: seed file %q header column %q matches no field, reference, or state column; it is silently "
    "ignored at run time"};

// The closing L1205 of a header with more unknown columns than are listed one by one: the same
// finding, its text counting the columns left unnamed.
inline const issue::Rule ruleSeedSchemaMismatchMore{
    "L1205", issue::Severity::kWarning, issue::CategorySeeding, kSeedOwner,
    "Seed header schema mismatch",
    "machine %q: seed file %q: and %d more header columns like these match no field, reference, or state "
    "column; they are silently ignored at run time"};

// The most unknown header columns given an L1205 each.
inline constexpr size_t kUnknownColumnLimit = 10;

inline const issue::Rule ruleSeedCellTaxonomyValue{
    "L1206", issue::Severity::kError, issue::CategorySeeding, kSeedOwner,
    "CSV cell is not a value of its taxonomy",
    "unknown taxonomy value %q for taxonomy %q"};

inline const issue::Rule ruleSeedCellCatalogLabel{
    "L1207", issue::Severity::kError, issue::CategorySeeding, kSeedOwner,
    "CSV cell is not a label of its catalog",
    "unknown catalog label %q for catalog %q"};

inline const issue::Rule ruleSeedCellNumber{
    "L1208", issue::Severity::kError, issue::CategorySeeding, kSeedOwner,
    "CSV cell is not a number",
    "invalid %s %q"};

inline const issue::Rule ruleSeedCellNotFinite{
    "L1209", issue::Severity::kError, issue::CategorySeeding, kSeedOwner,
    "Seed cell is not a finite number",
    "machine %q: seed file %q row %d field %q: %v is not a finite number"};

inline const issue::Rule ruleSeedCellLocation{
    "L1210", issue::Severity::kError, issue::CategorySeeding, kSeedOwner,
    "Seed cell is not a location",
    "machine %q: seed file %q: %s"};
// clang-format on

// Wrapped by every location failure of a cell, so that a file's outcome can tell it apart
// (L1210, an error) from the other cell failures (L1204, a warning).
inline constexpr Sentinel errLocationCell{"not a location"};

}  // namespace ot::seedfile
