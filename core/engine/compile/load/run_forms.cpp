/*
 * Walks a const Config and hands each program it reaches to calc::KeepLowered. Direct loops cover
 * field, environment and layer programs, while model::Programs finds those inside states,
 * conditions and actions and calls keep on them.
 */
#include "core/engine/compile/load/run_forms.h"

#include "core/engine/calc/run_program.h"
#include "core/engine/model/walk.h"

namespace ot::load {
namespace {

// The bool is there for model::Programs, which takes keep as its visitor; the direct calls ignore
// it.
bool keep(const model::ExprProgram& program) {
  calc::KeepLowered(program);
  return true;
}

void keepAll(const std::vector<model::Condition>& conditions, const std::vector<model::Action>& actions) {
  for (const model::Condition& c : conditions) model::Programs(c, keep);
  for (const model::Action& a : actions) model::Programs(a, keep);
}

void keepAccepted(const std::vector<model::MessagesAccepted>& groups) {
  for (const model::MessagesAccepted& group : groups) {
    for (const model::Handler& h : group.Handlers) keepAll(h.Conditions, h.Actions);
  }
}

}  // namespace

void KeepRunForms(const model::Config& cfg) {
  for (const model::StateMachine& m : cfg.StateMachines) {
    for (const model::Field& f : m.Fields) {
      // A field without an initialiser expression has a null pointer here.
      if (f.InitExpr != nullptr) keep(*f.InitExpr);
    }
    keepAccepted(m.MessagesAccepted);
    for (const model::State& s : m.States) {
      // Events and message handlers of the state are walked separately below, down to their
      // conditions and actions.
      model::Programs(s, keep);
      for (const model::Event& e : s.Events) keepAll(e.Conditions, e.Actions);
      keepAccepted(s.MessagesAccepted);
    }
  }
  for (const model::EnvironmentRule& rule : cfg.EnvironmentRules) {
    for (const model::ExprProgram* p : rule.Programs()) keep(*p);
  }
  for (const auto& init : cfg.LayerInits) {
    // Entries may be null, and those are skipped.
    if (init != nullptr) keep(*init);
  }
}

}  // namespace ot::load
