// Fake-data templates: text with brace tokens, each naming a generator of our own fake-data
// library (registry.h) and optionally giving it parameters after a colon.
//
//   random::Pcg rng(run_seed, stream);                      // the creator's own stream
//   faker::Faker fake(rng);
//   Result<std::string> v = fake.Render("{firstname} from {city}");  // "Clara from Quito"
//   Result<std::string> n = fake.Render("{number:1,100}");          // "42"
//
//   faker::Validate("{name} of {city}");        // ok: every generator known and scalar
//   faker::ValidateNumeric("{float64range:0,1}");   // ok: one numeric token whose trial render parses
//
// Every value is drawn from the Pcg the Faker was built on and from nothing else, so one seed
// renders the same texts on every run and platform. The generators, their output types and
// their draws are listed in registry.cpp and generators_*.cpp.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/errors/error.h"
#include "base/random/pcg.h"

namespace ot::faker {

// Renders templates with draws from one caller-owned random stream.
//
// The Faker borrows the stream: it must outlive the Faker, and both belong to one task at a
// time (there is no locking). Copying a Faker gives a second view of the same stream.
class Faker {
 public:
  explicit Faker(random::Pcg& source) : gen_(&source) {}

  // The template with every token replaced by a value its generator draws, tokens taken left
  // to right. Fails on an unterminated "{", an unknown generator name or parameters the
  // generator cannot use; then the stream may have advanced by the tokens before the failure.
  Result<std::string> Render(std::string_view tmpl);

 private:
  random::Pcg* gen_;
};

// The generator names of the template's tokens, in order (a name may be empty, as in "{}").
// Fails with "unterminated '{' in template %q" when the text ends inside a token.
Result<std::vector<std::string>> generatorNames(std::string_view tmpl);

// Valid when every token names a known generator whose output is one scalar value (one of
// kScalarTypes). A template without tokens is valid. Returns the first problem found.
Status Validate(std::string_view tmpl);

// Valid for a number field: Validate passes, the template is exactly one token and nothing
// else, the generator's output is numeric (kNumericTypes), and a trial render from a stream
// seeded with zeros reads as a number with RenderedNumber (number.h). Returns the first
// problem found.
Status ValidateNumeric(std::string_view tmpl);

}  // namespace ot::faker
