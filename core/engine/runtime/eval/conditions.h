// Run-time checks of the compiled conditions of an event or handler for one entity.
//
//   int failed = FirstFailedCondition(view, event.Conditions, msg, store.Frames(), access, &rng, faults);
//   if (failed < 0) mask[j] = true;                      // every condition holds
//   std::vector<ConditionResult> why = CheckConditions(view, event.Conditions, nullptr, store.Frames(), access);
//
// A value that cannot be obtained (a row not visible in the frame, an unresolved path, no
// message, an absent payload value) makes its condition unmet; nothing here returns an error.
// Fault outcomes (narrowing, ...) are counted in the Faults record under surface "condition".
// Runs on the task of the partition that owns the entity; reads the store without locks.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "base/random/pcg.h"
#include "core/engine/model/condition.h"
#include "core/engine/model/machine.h"
#include "core/engine/model/message.h"
#include "core/engine/model/state.h"
#include "core/engine/runtime/eval/faults.h"
#include "core/engine/runtime/eval/int_expr.h"
#include "core/engine/runtime/space/access.h"
#include "core/engine/store/frame.h"
#include "core/engine/store/view.h"

namespace ot::calc {
struct RunProgram;
}  // namespace ot::calc

namespace ot::eval {

// What one condition is evaluated with: the reader bound to its two frames, the world, the
// message being handled (null outside handlers) and the random stream (null when only checking).
struct Context {
  store::Reader R;
  space::Access Space{};
  const model::Message* Msg = nullptr;
  ot::random::Pcg* Rand = nullptr;
};

// A value a condition read, or nothing.
using ReportValue = std::variant<std::monostate, int64_t, double, model::DimensionIdx>;

// The report on one condition.
struct ConditionResult {
  std::string Field{};
  model::Operator Operator{};
  ReportValue Expected{};  // the threshold
  ReportValue Actual{};    // the value read
  bool Passed = false;
};

// Evaluates the conditions in order and stops at the first unmet one: its index, or -1 when
// every condition holds (an empty list too). Later conditions are not evaluated, so they
// count no faults and draw nothing from `rng` (null when there is no stream).
int FirstFailedCondition(const store::ArchetypeView& view, const std::vector<model::Condition>& conditions,
                         const model::Message* message, store::Frames frames, space::Access space, ot::random::Pcg* rng,
                         Faults& faults);

// mask[i] = (FirstFailedCondition of events[i]'s conditions, outside any handler, is -1) for
// every event, in event order: the same evaluations, draws and faults as those calls one after
// another, in one call per step. `mask` holds at least events.size() flags.
void EventConditionMask(const store::ArchetypeView& view, std::span<const model::Event> events, store::Frames frames,
                        space::Access space, ot::random::Pcg* rng, Faults& faults, std::span<bool> mask);

// The conditions of a state's events made ready once per run for the steps that ask only which
// events pass (no decision row): when every condition is a field read or an expression with a
// run form, all read through the same frames, and the registers of each program are the first
// ones of one list of fields, a step fills those registers once for all of them and compares
// each field straight from its row. When every condition is an expression against an int
// threshold whose operations all take and give ints, the state's conditions run as one list in
// the int form of int_expr.h; when every one is such an expression (num_occupants of a location
// among its operations too), a field read or random() against a float threshold, as one list
// whose world operations read the world and draw as the general mask does. Not usable
// otherwise, or for more than kMaxEvents events. Given the machine, such a list compares an
// int field against an int threshold from the register fill.
// The plan points into the events it was made of, which must outlive it.
class ConditionPlan {
 public:
  static constexpr size_t kMaxEvents = 32;

  ConditionPlan() = default;
  explicit ConditionPlan(std::span<const model::Event> events, const model::StateMachine* machine = nullptr);

  bool Usable() const { return usable_; }

  // EventConditionMask over the plan's events as bits (bit i: event i passes): the same
  // evaluations, draws and faults. The plan must be usable.
  // Inline, so that the int list and the loops are two functions of their own.
  uint32_t MaskBits(const store::ArchetypeView& view, store::Frames frames, space::Access space, ot::random::Pcg* rng,
                    Faults& faults) const {
    if (!intList_) return loopBits(view, frames, space, rng, faults);
    if (!worldList_) return intListBits(view, frames, space, rng, faults);
    if (!sumList_) return worldListBits(view, frames, space, rng, faults);
    return sumListBits(view, frames, space, rng, faults);
  }

 private:
  struct Check {
    const model::Condition* condition = nullptr;
    const calc::RunProgram* run = nullptr;  // null for a field read
    model::FieldIdx field = -1;             // the field a field read compares
  };
  // The state's conditions as one int list in intOps_, when every check has an int form or is
  // a field read or a draw against a float threshold. With `machine`, a read of one of its int
  // fields against an int threshold loads the field's register and tests it in the list.
  void planIntList(const model::StateMachine* machine);
  // What the world operations of an int list read and draw from; with kSums, the sums of
  // neighbour counts too.
  template <bool kSums>
  struct WorldSource;
  // MaskBits when the state has an int list with world operations, one without, and none.
  uint32_t worldListBits(const store::ArchetypeView& view, store::Frames frames, space::Access space,
                         ot::random::Pcg* rng, Faults& faults) const;
  // worldListBits of a list that sums neighbour counts: a function of its own, so that the
  // lists without sums keep their registers.
  uint32_t sumListBits(const store::ArchetypeView& view, store::Frames frames, space::Access space,
                       ot::random::Pcg* rng, Faults& faults) const;
  uint32_t intListBits(const store::ArchetypeView& view, store::Frames frames, space::Access space,
                       ot::random::Pcg* rng, Faults& faults) const;
  uint32_t loopBits(const store::ArchetypeView& view, store::Frames frames, space::Access space, ot::random::Pcg* rng,
                    Faults& faults) const;
  // intListBits, or with kWorld worldListBits (sumListBits with kSums too).
  template <bool kWorld, bool kSums = false>
  uint32_t listBits(const store::ArchetypeView& view, store::Frames frames, space::Access space, ot::random::Pcg* rng,
                    Faults& faults) const;
  // The bits of a row the plan's frame does not hold, as the general mask gives them. Out of
  // line: the row is always held in a run.
  [[gnu::noinline]] uint32_t unheldBits(const store::ArchetypeView& view, store::Frames frames, space::Access space,
                                        ot::random::Pcg* rng, Faults& faults) const;
  // loopBits; kMixed false when every check is an expression against an int threshold.
  template <bool kMixed>
  uint32_t maskBits(const store::ArchetypeView& view, store::Frames frames, space::Access space, ot::random::Pcg* rng,
                    Faults& faults) const;
  std::span<const model::Event> events_{};
  model::Reads reads_{};
  std::vector<model::ExprField> fill_{};  // the registers filled once per step, in order
  int zeroTo_ = 0;                        // the registers from fill_.size() up to here hold 0
  std::vector<Check> checks_{};           // every event's conditions, in event order
  std::vector<uint32_t> ends_{};          // per event, one past its last check
  std::vector<IntExprOp> intOps_{};       // with intList_: every event's conditions in the int form
  uint32_t unconditioned_ = 0;            // with intList_: the events without conditions
  bool intExpressionsOnly_ = false;       // every check an expression against an int threshold
  bool intList_ = false;                  // MaskBits runs intOps_
  bool worldList_ = false;                // with intList_: intOps_ has world operations
  bool sumList_ = false;                  // with worldList_: intOps_ sums neighbour counts
  bool usable_ = false;
};

// One result per condition, every condition evaluated, with no random stream and with faults
// counted in a record of its own that is discarded.
std::vector<ConditionResult> CheckConditions(const store::ArchetypeView& view,
                                             const std::vector<model::Condition>& conditions,
                                             const model::Message* message, store::Frames frames, space::Access space);

// The display name of the condition's left side; `schema` is the message's payload schema or null.
std::string ConditionFieldName(const model::StateMachine& machine, const model::MessageSchema* schema,
                               const model::Condition& condition);

}  // namespace ot::eval
