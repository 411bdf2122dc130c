// The fake-data library's registry: every generator by its exact name, with the output type
// it declares and the function that draws its value.
//
//   const GeneratorSpec* spec = FindGenerator("number");   // output_type "int"
//   std::string out;
//   random::Pcg rng(7, 0);
//   Status ok = spec->generate(rng, "1,100", out);   // appends e.g. "42"
//
// The table is constant data, sorted by name, and never changes at run time: lookups are safe
// from any thread. A generator's draws come only from the Pcg it is given (no global state),
// so a given stream position always renders the same value.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/errors/error.h"
#include "base/random/pcg.h"

namespace ot::faker {

// Appends one value to `out`, drawing from `rng`. `params` is the text after the token's first
// ':' (empty when there is none). A parameter the generator cannot use is an error, and then
// nothing is appended.
using GenerateFn = Status (*)(random::Pcg& rng, std::string_view params, std::string& out);

struct GeneratorSpec {
  std::string_view name;
  // The declared type name of the value: one of kScalarTypes, or a list ("[]string") or record
  // ("AddressInfo") type name.
  std::string_view output_type;
  GenerateFn generate;
};

// Output types that are one scalar value (what a text field may hold).
inline constexpr std::string_view kScalarTypes[] = {
    "string", "bool",  "time",   "int",    "int8",   "int16", "int32",   "int64",
    "uint",   "uint8", "uint16", "uint32", "uint64", "float", "float32", "float64",
};

// Output types that are a number (what a float field may hold): the scalars less string, bool
// and time.
inline constexpr std::string_view kNumericTypes[] = {
    "int",    "int8",   "int16",  "int32", "int64",   "uint",    "uint8",
    "uint16", "uint32", "uint64", "float", "float32", "float64",
};

bool IsScalarType(std::string_view type);
bool IsNumericType(std::string_view type);

// The generator named exactly `name`, or null.
const GeneratorSpec* FindGenerator(std::string_view name);

// Every generator, sorted by name.
std::span<const GeneratorSpec> Generators();

}  // namespace ot::faker
