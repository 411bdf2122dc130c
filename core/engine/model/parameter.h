// Declared scenario parameters, the values in force and their text forms.
//
//   Parameter rate{.Name = "rate", .Type = "int", .Default = 3, .Value = 2.9};
//   rate.Overridden();                  // true
//   rate.Literal();                     // "2"
//   FormatParameterValue("float", 1e5); // "100000.0"
//   ParseParameterNumber(" 42 ");       // 42
//
// Pure functions and plain records; safe from any thread.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/engine/model/export.h"
#include "core/engine/model/provenance/source_map.h"

namespace ot::model {

// The parameter types as written: "int" or "float".
inline constexpr std::string_view kParameterInt = "int";
inline constexpr std::string_view kParameterFloat = "float";

struct Parameter {
  std::string Name{};               // name
  std::string Type{};               // type: "int" or "float"
  double Default = 0;               // default
  std::optional<double> Min{};      // min, left out when absent
  std::optional<double> Max{};      // max, left out when absent
  std::optional<double> Step{};     // step, left out when absent
  std::string Description{};        // description, left out when empty
  double Value = 0;                 // value: the value in force for this compile
  provenance::Position Position{};  // where it was declared; not serialised

  // Value differs from Default.
  bool Overridden() const { return Value != Default; }
  // FormatParameterValue(Type, Value).
  std::string Literal() const;
};

// "int": the value truncated toward zero, in decimal (NaN and values beyond the 64-bit range
// give the least 64-bit integer). Any other type: the shortest text that reads back as the
// same float, in exponent form below 1e-4 and from 1e+06 on, with ".0" appended when it holds
// neither "." nor "e" (3 gives "3.0", 1234567 gives "1.234567e+06").
std::string FormatParameterValue(std::string_view type, double value);

// The decimal or hexadecimal floating-point literal `text`, white space around it ignored;
// nullopt for a syntax error, a value out of range, an infinity or NaN.
std::optional<double> ParseParameterNumber(std::string_view text);

// A whole number of magnitude at most 2^53.
bool IsParameterInt(double value);

// The first parameter called `name`; null when none.
const Parameter* FindParameter(std::span<const Parameter> params, std::string_view name);

// For each parameter whose value differs from its default, its name and
// FormatParameterValue(type, value); nullopt (not an empty table) when none is overridden.
std::optional<ParameterOverrides> CollectParameterOverrides(std::span<const Parameter> params);

}  // namespace ot::model
