// Fuzz target for core/engine/faker: the input is a scenario's faker template. Scans its
// names, runs both checks and renders it from a fixed seed. Errors returned as values are
// expected; a crash, leak, hang, sanitizer report or broken invariant below is a bug.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/random/pcg.h"
#include "core/engine/faker/faker.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view tmpl(reinterpret_cast<const char*>(data), size);
  const auto names = ot::faker::generatorNames(tmpl);
  const auto valid = ot::faker::Validate(tmpl);
  const auto numeric = ot::faker::ValidateNumeric(tmpl);
  ot::random::Pcg rng(1, 0);
  ot::faker::Faker fake(rng);
  const auto text = fake.Render(tmpl);
  // A template the scan refuses can neither be valid nor render; a numeric one is valid.
  if (!names && (valid.ok() || text)) __builtin_trap();
  if (numeric.ok() && !valid.ok()) __builtin_trap();
  return 0;
}
