/*
 * Expands a template from left to right in one pass, copying plain text and letting each token's
 * generator append its value in place.
 */
#include "base/printfmt/printfmt.h"
#include "core/engine/faker/faker.h"
#include "core/engine/faker/registry.h"
#include "core/engine/faker/token.h"

namespace ot::faker {

Result<std::string> Faker::Render(std::string_view tmpl) {
  std::string out;
  out.reserve(tmpl.size() + 32);
  size_t at = 0;
  Token token;
  for (;;) {
    switch (NextToken(tmpl, at, token)) {
      case Scan::kDone:
        out.append(tmpl.substr(at));
        return out;
      case Scan::kUnterminated:
        return Fail(UnterminatedBrace(tmpl));
      case Scan::kToken:
        break;
    }
    // `at` is the end of the previous token, so this copies the plain text between the two.
    out.append(tmpl.substr(at, token.begin - at));
    const GeneratorSpec* spec = FindGenerator(token.name);
    if (spec == nullptr) return Fail(printfmt::Errorf("unknown fake-data generator %q", token.name));
    // On failure the partial text is dropped, but draws made for earlier tokens stay consumed.
    OT_RETURN_IF_ERROR(spec->generate(*gen_, token.params, out));
    at = token.end;
  }
}

}  // namespace ot::faker
