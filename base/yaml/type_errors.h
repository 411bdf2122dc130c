// The typed payload of a decode that found values of the wrong shape.
//
// Decoding carries on past such problems and returns all of them at once, one line each, in
// document order, e.g. "line 3: cannot unmarshal !!str `abc` into int". The error's text is
// "yaml: unmarshal errors:\n  " followed by the lines joined with "\n  ".
#pragma once

#include <string>
#include <vector>

#include "base/errors/error.h"

namespace ot::yaml {

struct TypeErrors {
  std::vector<std::string> lines;
  std::string Error() const;
};

// An error carrying TypeErrors{lines} (its %T name is "*yaml.TypeError").
Error MakeTypeErrors(std::vector<std::string> lines);

// The TypeErrors the error itself carries, or null. A wrap or a join of a TypeErrors error is
// not one: only the error as made by MakeTypeErrors counts.
const TypeErrors* AsTypeErrors(const Error& err);

}  // namespace ot::yaml
