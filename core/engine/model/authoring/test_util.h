// Helpers shared by this package's tests.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "base/errors/error.h"
#include "base/yaml/parse.h"
#include "base/yaml/type_errors.h"

namespace ot::authoring::testing {

using Lines = std::vector<std::string>;

// The type-error lines of a result; none for a success; the text of any other error.
inline Lines ErrorLines(const Status& r) {
  if (r.ok()) return {};
  if (const yaml::TypeErrors* te = yaml::AsTypeErrors(r.error())) return te->lines;
  return {"not a type error: " + r.error().message()};
}

// Parses `text` into `doc` (which owns the nodes the block keeps) and decodes its top value
// with `decode` (DecodeTaxonomies, DecodeCatalogs, ...).
template <class Out, class DecodeFn>
Status DecodeBlock(const char* text, yaml::Document& doc, Out& out, DecodeFn decode) {
  Result<yaml::Document> parsed = yaml::Parse(text);
  if (!parsed) return std::unexpected(parsed.error());
  doc = std::move(*parsed);
  return decode(doc.root(), out);
}

}  // namespace ot::authoring::testing
