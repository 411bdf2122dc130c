// Helpers shared by the compiler tests: scopes over the test scenario and a compile at a fixed
// config path.
#pragma once

#include <memory>
#include <string>

#include "core/engine/calc/compile.h"
#include "core/engine/calc/test_scenario.h"
#include "core/engine/model/provenance/config_path.h"

namespace ot::calc::testing {

// Which scope a case compiles in.
enum class In { kWalker, kHome, kHandler, kCell };

inline const provenance::ConfigPath& TestPath() {
  static const provenance::ConfigPath path =
      provenance::ConfigPath::Machine("Walker").State("Idle").Event("tick").Action(0);
  return path;
}

// Owns a scenario and compiles expressions against it.
class Compiler {
 public:
  explicit Compiler(Space space) : cfg_(MakeScenario(space)) {}

  const model::Config& config() const { return *cfg_; }

  Scope ScopeFor(In in) const {
    const EventScope walker{.Machine = &cfg_->StateMachines[kWalkerMachine], .Config = cfg_.get()};
    switch (in) {
      case In::kWalker:
        return walker;
      case In::kHome:
        return EventScope{.Machine = &cfg_->StateMachines[kHomeMachine], .Config = cfg_.get()};
      case In::kHandler: {
        HandlerScope h;
        h.Machine = walker.Machine;
        h.Config = walker.Config;
        h.Message = 0;
        h.Schema = &cfg_->MessageSchemas[0];
        return h;
      }
      case In::kCell:
        return CellScope{.Config = cfg_.get()};
    }
    return walker;
  }

  Result<model::ExprProgram> Compile(std::string_view src, In in = In::kWalker, Want want = Want::kWantAnyKind) const {
    return CompileExpression(src, ScopeFor(in), want, TestPath());
  }

  model::Config& Config() { return *cfg_; }

 private:
  std::shared_ptr<model::Config> cfg_;
};

}  // namespace ot::calc::testing
