// JSON text carried through a record as it was written: a tool's argument object, a stored
// reply, a schema. Marshalled, it is embedded in the surrounding text without white space
// between tokens; read from a record, it holds the member's value as the reader re-encodes it.
//
//   struct Call { std::string Name; jsonrecord::RawJSON Input; };   // Field("input", &Call::Input)
//
// Plain value; safe to share between threads.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "base/errors/error.h"

namespace ot::jsonrecord {

class RawJSON {
 public:
  RawJSON() = default;
  explicit RawJSON(std::string text) : text_(std::move(text)) {}
  const std::string& String() const { return text_; }
  bool empty() const { return text_.empty(); }
  // Empty raw JSON is left out of members marked kOmitEmpty.
  bool IsZero() const { return text_.empty(); }
  // The text without white space between tokens; "null" when empty; an error when the text
  // is not one JSON value.
  Result<std::string> MarshalJSON() const;
  Status UnmarshalJSON(std::string_view json);
  friend bool operator==(const RawJSON&, const RawJSON&) = default;

 private:
  std::string text_;
};

// The JSON text without white space between tokens; the text must already have parsed.
std::string Compact(std::string_view text);

}  // namespace ot::jsonrecord
