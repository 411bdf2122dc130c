// The typed ids of the laboratory's rows: labs, workbenches, scenarios, experiments and
// workflow sessions.
//
//   ot::Result<models::LabID> id = models::ParseLabID(request.path_param("lab"));
//   if (!id.ok()) return BadRequest(id.error());       // "invalid lab id ...: ..."
//   std::string text = id->String();                   // lowercase, 36 characters
//
// Each id is a 16-byte UUID in its standard byte order. The five are distinct types, so one
// kind can never be passed where another is expected. The zero id (all bytes 0) means "no
// id": it prints, but it is refused by every parser, by Value and by MarshalJSON. Rows get
// their ids from the database; this code only parses, prints and passes them on.
//
// Ids are plain values: copied, compared and hashed without allocation, usable as keys of
// ordered and unordered maps, safe to share between threads.
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/errors/error.h"
#include "data/models/sql_value.h"

namespace ot::models {

using UUIDBytes = std::array<uint8_t, 16>;

namespace id_internal {

// The shared rules of the five id types; `kind` is the word used in messages ("lab").
Result<UUIDBytes> parseID(std::string_view kind, std::string_view text);
std::string formatID(const UUIDBytes& bytes);
Result<std::string> idValue(std::string_view kind, const UUIDBytes& bytes);
Status scanID(std::string_view kind, const ColumnValue& source, UUIDBytes& destination);
Result<std::string> marshalID(std::string_view kind, const UUIDBytes& bytes);
Status unmarshalID(std::string_view kind, std::string_view json, UUIDBytes& destination);

}  // namespace id_internal

// One id type per `Kind`, which names the kind word (`static constexpr std::string_view
// kWord`). Use the aliases below; the template only shares the code.
template <class Kind>
class ID {
 public:
  constexpr ID() = default;

  // The id of `text` (see ParseLabID), or the error naming this kind.
  static Result<ID> Parse(std::string_view text) {
    Result<UUIDBytes> bytes = id_internal::parseID(Kind::kWord, text);
    if (!bytes.ok()) return Fail(bytes.error());
    return ID(*bytes);
  }

  // The lowercase 36-character form; the zero id prints as 00000000-0000-0000-0000-000000000000.
  std::string String() const { return id_internal::formatID(bytes_); }
  bool IsZero() const { return bytes_ == UUIDBytes{}; }
  const UUIDBytes& Bytes() const { return bytes_; }

  // The statement parameter (the 36-character text); "invalid %s id: zero UUID" for the zero id.
  Result<std::string> Value() const { return id_internal::idValue(Kind::kWord, bytes_); }
  // Reads a text or bytes column; anything else, NULL included, fails with "scanning %s id
  // from %T". A nullable column is scanned into an optional holder, never into an id.
  Status Scan(const ColumnValue& source) { return id_internal::scanID(Kind::kWord, source, bytes_); }

  // The JSON string of the 36-character text; "marshaling %s id: zero UUID" for the zero id.
  Result<std::string> MarshalJSON() const { return id_internal::marshalID(Kind::kWord, bytes_); }
  // Reads a JSON string as Parse does; a JSON null reads as the empty text (a length error),
  // any other JSON value fails with "decoding %s id: ...". Unchanged on failure.
  Status UnmarshalJSON(std::string_view json) { return id_internal::unmarshalID(Kind::kWord, json, bytes_); }

  friend bool operator==(const ID&, const ID&) = default;
  friend auto operator<=>(const ID&, const ID&) = default;

 private:
  explicit constexpr ID(const UUIDBytes& bytes) : bytes_(bytes) {}
  UUIDBytes bytes_{};
};

namespace id_internal {
struct LabTag {
  static constexpr std::string_view kWord = "lab";
};
struct WorkbenchTag {
  static constexpr std::string_view kWord = "workbench";
};
struct ScenarioTag {
  static constexpr std::string_view kWord = "scenario";
};
struct ExperimentTag {
  static constexpr std::string_view kWord = "experiment";
};
struct WorkflowSessionTag {
  static constexpr std::string_view kWord = "workflow session";
};
}  // namespace id_internal

using LabID = ID<id_internal::LabTag>;
using WorkbenchID = ID<id_internal::WorkbenchTag>;
using ScenarioID = ID<id_internal::ScenarioTag>;
using ExperimentID = ID<id_internal::ExperimentTag>;
using WorkflowSessionID = ID<id_internal::WorkflowSessionTag>;

// The only way to make an id from outside input. Accepted: the 36-character form, 32 hex
// digits, the 36-character form between any two characters (braces), and "urn:uuid:" (any
// case) before the 36-character form; hex digits in either case. Failures: "invalid %s id
// %q: %w" wrapping "invalid UUID length: %d", "invalid urn prefix: %q" or "invalid UUID
// format"; "invalid %s id: zero UUID" for the zero id.
inline Result<LabID> ParseLabID(std::string_view text) { return LabID::Parse(text); }
inline Result<WorkbenchID> ParseWorkbenchID(std::string_view text) { return WorkbenchID::Parse(text); }
inline Result<ScenarioID> ParseScenarioID(std::string_view text) { return ScenarioID::Parse(text); }
inline Result<ExperimentID> ParseExperimentID(std::string_view text) { return ExperimentID::Parse(text); }
inline Result<WorkflowSessionID> ParseWorkflowSessionID(std::string_view text) {
  return WorkflowSessionID::Parse(text);
}

}  // namespace ot::models

template <class Kind>
struct std::hash<ot::models::ID<Kind>> {
  size_t operator()(const ot::models::ID<Kind>& id) const noexcept {
    // The bytes of a UUID from the database are random, so folding them is a good hash.
    uint64_t lo = 0;
    uint64_t hi = 0;
    for (int i = 0; i < 8; ++i) {
      lo = (lo << 8) | id.Bytes()[i];
      hi = (hi << 8) | id.Bytes()[i + 8];
    }
    return static_cast<size_t>(lo ^ (hi * 0x9E3779B97F4A7C15ULL));
  }
};
