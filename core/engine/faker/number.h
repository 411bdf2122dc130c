// The number a rendered numeric template stands for.
//
//   RenderedNumber(" 42 ");   // 42
//   RenderedNumber("1e3");    // 1000
//   RenderedNumber("0x1p-2"); // 0.25
//   RenderedNumber("Inf");    // +infinity
//   RenderedNumber("4a");     // error: parsing "4a": invalid syntax
//
// The entity creator converts the render of a numeric field with this function, and the
// numeric template check converts its trial render with it too, so a template that passes the
// check converts the same way at run time. Pure; thread-safe.
#pragma once

#include <string_view>

#include "base/errors/error.h"

namespace ot::faker {

// `text` with leading and trailing ASCII white space removed, read as a 64-bit float: an
// optional sign, then decimal digits with an optional point and exponent ("1.5e3"), hex digits
// with an optional point and a binary exponent ("0x1.8p1"), or one of the words "inf" and
// "infinity"; or "nan"; all in any letter case. A value beyond the float range fails with "value out of
// range"; one too small to tell from zero reads as zero or a subnormal.
Result<double> RenderedNumber(std::string_view text);

}  // namespace ot::faker
