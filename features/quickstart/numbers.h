// The numbers of a plan: weights turned into probabilities, and the untyped `init` and update
// values of a plan turned into the type of the field they land in.
//
//   NormalizeRow(1, {0, 2});            // {0.25, 0.25, 0.5}: a zero weight counts as 1
//   NormalizeDist({{"A", 1}, {"B", 3}}); // {A: 0.25, B: 0.75}
//   ToInt(canonjson::Value{"12.9"});     // 12
//
// A weight, stay or value that is not finite counts as 0, and a number beyond the 64-bit range
// saturates at its bounds, so no conversion is undefined. Pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/canonjson/json.h"

namespace ot::quickstart {

// x rounded to four decimal places, halves up for x >= 0; 0 for a value that is not finite.
double Round4(double x);
// The shares of the positive weights under non-blank keys, each rounded to four places; empty
// when the positive weights sum to nothing or fewer than two entries are left.
std::map<std::string, double> NormalizeDist(const std::map<std::string, double>& weights);
// The chance of staying, then one per event weight, each rounded to four places. Negative
// weights count as 0; when the event weights sum to 0 each counts as 1; when nothing is left
// the row is 1 then the weights.
std::vector<double> NormalizeRow(double stay, const std::vector<double>& weights);

// A plan's value as a whole number, a float and a text (see the table in the package README).
int64_t ToInt(const canonjson::Value& value);
double ToFloat(const canonjson::Value& value);
std::string ToStr(const canonjson::Value& value);

// The shortest decimal text that reads back as `x`, never with an exponent ("0.1", "1000000").
std::string PlainDecimal(double x);

}  // namespace ot::quickstart
