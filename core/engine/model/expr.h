// Compiled expressions: the record layout of the stack code the evaluator runs.
//
//   ExprProgram p{.Raw = "age * 2", .Kind = ExprKind::kInt, .Depth = 2};
//   p.Ops.push_back(ExprOp{.Code = 1, .Kind = ExprKind::kInt, .Const = {.I = 2}});
//   String(p.Kind);   // "int"
#pragma once

#include "core/engine/model/spatial/shape.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/engine/model/index.h"
#include "core/engine/model/path.h"
#include "core/engine/model/value.h"

namespace ot::calc {
struct RunProgram;
}  // namespace ot::calc

namespace ot::model {

// The result kind of an expression; kNone is no kind, kDynamic is settled by the value at run
// time.
enum class ExprKind : uint8_t { kNone = 0, kInt = 1, kFloat = 2, kDynamic = 3, kLocation = 4 };

// "int", "float", "dynamic", "location"; "unknown" for any other value.
std::string_view String(ExprKind kind);

// Operation codes and builtin numbers; their meaning belongs to the evaluator.
using ExprOpCode = uint8_t;
using ExprFunc = uint8_t;

// One operation; Code says which other members it uses.
struct ExprOp {
  ExprOpCode Code = 0;
  ExprKind Kind = ExprKind::kNone;
  uint8_t Reg = 0;
  ExprValue Const{};
  FieldIdx Field = 0;
  std::optional<PathExpr> Path{};
  std::string PayloadKey{};
  PayloadRead Payload{};
  ExprFunc Func = 0;
  int64_t Argc = 0;
  int64_t Layer = -1;  // environment layer; -1 when the operation names none
  MachineIdx Machine = 0;
  int64_t Attr = 0;        // environment attribute
  int64_t Jump = 0;        // target position in Ops
  spatial::Shape Shape{};  // the grid's shape, for the distance builtins
};

// An own field the code reads, with the kind it is read as.
struct ExprField {
  FieldIdx Field = 0;
  ExprKind Kind = ExprKind::kNone;
  bool operator==(const ExprField&) const = default;
};

// The run form of a program (calc::RunProgram), kept beside it once the program is loaded.
// A run form refers to the program it was lowered from, so a copied, moved or assigned program
// starts without one and is evaluated from its operations. It is set once, before the program
// is shared between threads (the program is usually held const, hence the const setter), and
// only read afterwards.
class KeptRunForm {
 public:
  KeptRunForm() = default;
  KeptRunForm(const KeptRunForm&) noexcept {}
  KeptRunForm(KeptRunForm&&) noexcept {}
  KeptRunForm& operator=(const KeptRunForm&) noexcept {
    run_.reset();
    return *this;
  }
  KeptRunForm& operator=(KeptRunForm&&) noexcept {
    run_.reset();
    return *this;
  }
  ~KeptRunForm() = default;

  // The run form, or null when none was kept.
  const calc::RunProgram* Get() const { return run_.get(); }
  void Set(std::shared_ptr<const calc::RunProgram> run) const { run_ = std::move(run); }

 private:
  mutable std::shared_ptr<const calc::RunProgram> run_{};
};

struct ExprProgram {
  std::string Raw{};  // the source as written
  std::vector<ExprOp> Ops{};
  ExprKind Kind = ExprKind::kNone;
  int64_t Depth = 0;                // deepest stack the code reaches, at most 16
  std::vector<ExprField> Fields{};  // at most 16
  KeptRunForm Run{};                // set by calc::KeepLowered; empty in a copy
};

// An expression whose Fallback stands in when it gives no value. The program is shared
// read-only with the scenario that compiled it.
struct ExprOrElse {
  std::shared_ptr<const ExprProgram> Program{};
  PayloadValue Fallback{};
};

}  // namespace ot::model
