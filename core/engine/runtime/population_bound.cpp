/*
 * Turns a birth that RoomToGrow rejected into the partition's stored error and one log entry, and
 * returns false so that the inline check can pass the result straight on.
 */
#include "core/engine/runtime/population_bound.h"

#include "base/printfmt/printfmt.h"
#include "base/log/log.h"

namespace ot::runtime {

bool RefuseGrowth(Experiment& run, PartitionRuntime& part, const store::Archetype& a, int64_t n) {
  if (!part.births.growthErr.ok()) return false;  // the turn's first refusal is the one reported
  const std::string& machine = a.Machine->Name;
  // Repeats RoomToGrow's row test to tell which limit failed; the ids are blamed only if the rows
  // fit. With a bound of 100 and 98 rows, n = 3 gives 98 > 97, the bound; n = 2 gives 98 > 98,
  // false, so the ids.
  Error err = a.TotalCount > run.populationBound - n
                  ? printfmt::Errorf("%w: machine %q holds %d rows and %d more would pass the bound of %d (turn %d)",
                                  Error::From(ErrPopulationBound), machine, a.TotalCount, n, run.populationBound,
                                  part.clock.turn)
                  : printfmt::Errorf("%w: machine %q has no entity id left for %d more rows (the last is %d, turn %d)",
                                  Error::From(ErrPopulationBound), machine, n, a.NextID(), part.clock.turn);
  log::Default().Error("births refused: the population bound is reached; the run stops at the end of the turn",
                       {{"partition", part.id}, {"error", err.message()}});
  // Moves err, so it has to follow the log call that reads its message.
  part.births.growthErr = Fail(std::move(err));
  return false;
}

}  // namespace ot::runtime
