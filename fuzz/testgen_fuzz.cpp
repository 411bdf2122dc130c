// Fuzz target for the generative differential test: the first eight bytes are the generator's
// seed and the next eight the run seed (missing bytes read as zero). The generated scenario must
// compile and lie within what the reference interprets, and its runs through the reference and
// the engine must leave the same logs and entities; any difference, like a crash, is a bug.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "base/log/log.h"
#include "core/engine/testgen/differential.h"
#include "core/engine/testgen/generator.h"

namespace {

uint64_t Word(const uint8_t* data, size_t size, size_t at) {
  uint64_t w = 0;
  for (size_t i = 0; i < 8 && at + i < size; ++i) w |= uint64_t{data[at + i]} << (8 * i);
  return w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    ot::log::Default().SetMinLevel(ot::log::Level::kError);
    return true;
  }();
  (void)quiet;
  const ot::testgen::Scenario s = ot::testgen::Generate(Word(data, size, 0));
  const ot::Result<std::string> diff = ot::testgen::Differ(s.YAML, s.Turns, Word(data, size, 8), s.Files);
  if (!diff.ok() || !diff->empty()) {
    std::fprintf(stderr, "%s\n%s\n", diff.ok() ? diff->c_str() : diff.error().message().c_str(), s.YAML.c_str());
    std::abort();
  }
  return 0;
}
