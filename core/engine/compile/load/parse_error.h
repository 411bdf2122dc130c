// The mark of a failure of the strict decoder, so that load issues can tell decoding failures
// (one issue per decoder line, stage parse) from everything else.
#pragma once

#include <string>

#include "base/errors/error.h"

namespace ot::load {

struct ParseError {
  ot::Error Err;  // the decoder's error: a type-error list, a syntax error, "EOF", ...
  std::string Error() const { return Err.message(); }
};

// The decoder's error marked as a ParseError; its text is the decoder's text.
inline Error WrapParseError(Error err) { return Error::Typed(ParseError{std::move(err)}, "*load.parseError"); }

}  // namespace ot::load
