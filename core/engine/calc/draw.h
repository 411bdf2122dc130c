// The random builtins: draws from the run's seeded stream.
//
//   ot::random::Pcg rng(/*seed=*/2026, /*stream=*/0);
//   Random(rng);              // {a float in [0, 1), ok}: one word
//   RandomInt(rng, 6);        // {an int in [0, 6), ok}: one word, rarely more
//   RandomInt(rng, 0);        // {int 0, no_value}: no word drawn
//
// The words each call takes are part of the contract: a run repeats only when every draw
// takes the same words in the same order. Thread safety: as the stream passed in.
#pragma once

#include <cstdint>

#include "base/random/random.h"
#include "core/engine/calc/outcome.h"
#include "core/engine/model/expr.h"
#include "core/engine/model/value.h"

namespace ot::calc {

// The low 53 bits of the stream's next word times 2^-53; float.
Answer Random(ot::random::Pcg& rng);
// n <= 0: no_value, and nothing drawn. A power of two: the next word masked with n - 1.
// Otherwise the high half of the 128-bit product of the next word and n, drawing again while
// the low half is below (2^64 - n) mod n (only tested once the low half falls below n); int.
Answer RandomInt(ot::random::Pcg& rng, int64_t n);

// The random builtin `fn` with its argument (the int zero when it takes none). Without a
// stream (rng null): no_value. A function number other than random or random_int:
// unsupported. random_int reads its argument's I member.
Answer Draw(ot::random::Pcg* rng, model::ExprFunc fn, model::ExprValue arg);

}  // namespace ot::calc
