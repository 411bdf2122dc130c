// What the authored types' field lists do not say: which members a scenario may leave out and
// the text that explains a member to a model reading the schema. One row per key of every
// record the schema derives, named by the record's printed name ("authoring.RawAction") and its
// YAML key; a test checks the rows against the field lists both ways.
#pragma once

#include <span>
#include <string_view>

namespace ot::schema {

struct MemberRow {
  std::string_view Record;
  std::string_view Key;
  bool Optional = true;
  std::string_view Description;
};

std::span<const MemberRow> MemberRows();

}  // namespace ot::schema
