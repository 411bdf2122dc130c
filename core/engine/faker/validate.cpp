/*
 * Checks faker templates: a scan collects the generator name of each token, and the names are
 * looked up in the registry until one is unknown or returns something other than a scalar. The
 * numeric check starts with that check, then asks for a lone token with a numeric output type and
 * renders it once, because bad parameters such as "9,1" show up only when the generator runs.
 */
#include <string>
#include <vector>

#include "base/printfmt/printfmt.h"
#include "core/engine/faker/faker.h"
#include "core/engine/faker/number.h"
#include "core/engine/faker/registry.h"
#include "core/engine/faker/token.h"

namespace ot::faker {

Result<std::vector<std::string>> generatorNames(std::string_view tmpl) {
  std::vector<std::string> names;
  size_t at = 0;
  Token token;
  for (;;) {
    switch (NextToken(tmpl, at, token)) {
      case Scan::kDone:
        return names;
      case Scan::kUnterminated:
        return Fail(UnterminatedBrace(tmpl));
      case Scan::kToken:
        break;
    }
    names.emplace_back(token.name);
    // Resuming after the token's last brace keeps inner braces out of the list: "{a:{b}{c}}{d}"
    // gives "a" and "d".
    at = token.end;
  }
}

Status Validate(std::string_view tmpl) {
  OT_ASSIGN_OR_RETURN(const std::vector<std::string> names, generatorNames(tmpl));
  for (const std::string& name : names) {
    const GeneratorSpec* spec = FindGenerator(name);
    if (spec == nullptr) {
      return Fail(printfmt::Errorf("faker generator %q in template %q is not a known generator of the fake-data library",
                                name, tmpl));
    }
    if (!IsScalarType(spec->output_type)) {
      return Fail(printfmt::Errorf("faker generator %q in template %q returns %s, not a single scalar value", name, tmpl,
                                spec->output_type));
    }
  }
  return {};
}

Status ValidateNumeric(std::string_view tmpl) {
  OT_RETURN_IF_ERROR(Validate(tmpl));
  // Validate has read the names, so this scan succeeds.
  OT_ASSIGN_OR_RETURN(const std::vector<std::string> names, generatorNames(tmpl));
  // Counting names alone would let "n{number}" through, so the outer characters are tested too.
  if (names.size() != 1 || tmpl.size() < 2 || tmpl.front() != '{' || tmpl.back() != '}') {
    return Fail(
        printfmt::Errorf("a numeric faker field must be a single generator token with no surrounding text, got %q", tmpl));
  }
  // Not null: Validate has already found this name.
  const GeneratorSpec* spec = FindGenerator(names.front());
  if (!IsNumericType(spec->output_type)) {
    return Fail(printfmt::Errorf("faker generator %q in template %q returns %s, not a number", names.front(), tmpl,
                              spec->output_type));
  }
  // A stream seeded with zeros makes the trial render the same on every call.
  random::Pcg zeros(0, 0);
  Faker trial(zeros);
  const Result<std::string> out = trial.Render(tmpl);
  if (!out) return Fail(printfmt::Errorf("numeric faker template %q cannot render: %w", tmpl, out.error()));
  // The shape test looks only at the outer characters, so "{number:7,7}}" passes it and is stopped
  // here, since "7}" does not parse.
  if (const Result<double> number = RenderedNumber(*out); !number) {
    return Fail(printfmt::Errorf("numeric faker template %q renders %q, not a number: %w", tmpl, *out, number.error()));
  }
  return {};
}

}  // namespace ot::faker
