// Per-turn rules on environment layers: assign, decay or diffuse, every so many turns.
//
//   EnvironmentRule r{.Layer = 0, .Every = 2, .Offset = 1, .Step = Decay{.Rate = 0.1}};
//   r.Due(3);                                   // true: 3 mod 2 == 1
//   LayerReads reads = OwnReads(r.Programs(), r.Layer);
//
// Built by the environment compiler, read-only afterwards; safe to share.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <variant>
#include <vector>

#include "core/engine/model/expr.h"
#include "core/engine/model/value.h"

namespace ot::model {

// Sets or adds the value of Expr in each cell Where selects (every cell without Where).
struct Assign {
  UpdateOp Op = UpdateOp::kSet;
  std::shared_ptr<const ExprProgram> Expr{};   // the value
  std::shared_ptr<const ExprProgram> Where{};  // which cells; null for all
};

struct Decay {
  double Rate = 0;
};

struct Diffuse {
  double Rate = 0;
  bool RespectWalls = false;
};

using RuleStep = std::variant<Assign, Decay, Diffuse>;

struct EnvironmentRule {
  int64_t Layer = 0;   // LayerIdx of the environment's layers
  int64_t Every = 1;   // period in turns, at least 1
  int64_t Offset = 0;  // 0 to Every - 1
  RuleStep Step{};

  // Offset equals turn mod Every (an Every below 1 counts as 1).
  bool Due(int64_t turn) const;
  // The rule's compiled expressions in evaluation order: an Assign's Where (when present),
  // then its Expr (when present); none for Decay and Diffuse.
  std::vector<const ExprProgram*> Programs() const;
};

// What a rule's programs read of one layer.
struct LayerReads {
  bool Own = false;         // some environment call names the layer
  bool Neighbours = false;  // such a call is count_neighbours or sum_neighbours

  bool operator==(const LayerReads&) const = default;
};

// Scans the environment-call operations of `programs` (null entries skipped) for `layer`.
LayerReads OwnReads(std::span<const ExprProgram* const> programs, int64_t layer);

}  // namespace ot::model
