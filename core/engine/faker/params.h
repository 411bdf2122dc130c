// Reading the parameters of a token ("{number:1,100}" gives "1,100"): comma-separated values,
// each trimmed of blanks. Errors name the generator and quote the parameters.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/errors/error.h"

namespace ot::faker {

struct IntRange {
  int64_t min;
  int64_t max;
};

struct FloatRange {
  double min;
  double max;
};

// Fails unless `params` is empty: for generators that take none.
Status NoParams(std::string_view generator, std::string_view params);

// "min,max" as two whole numbers with min <= max; `fallback` when `params` is empty.
Result<IntRange> ParseIntRange(std::string_view generator, std::string_view params, IntRange fallback);

// "min,max" as two finite numbers with min <= max; `fallback` when `params` is empty.
Result<FloatRange> ParseFloatRange(std::string_view generator, std::string_view params, FloatRange fallback);

// One whole number in [low, high]; `fallback` when `params` is empty.
Result<int64_t> ParseCount(std::string_view generator, std::string_view params, int64_t fallback, int64_t low,
                           int64_t high);

}  // namespace ot::faker
