/*
 * Evaluates expression builtins that query a spatial world and turns each result, or failure to
 * get one, into an Answer with an Outcome. AnyEnvCall selects the world for the frame, then
 * dispatches in stages: first the calls that test x for placement themselves, then those that go
 * without that test, and last those that share a single test. CellCall is the final stage and
 * relies on that shared test having passed.
 */
#include "core/engine/runtime/eval/env_call.h"

#include <cstdint>
#include <optional>

#include "core/engine/calc/builtin.h"
#include "core/engine/model/spatial/location_id.h"

namespace ot::eval {
namespace {

using calc::Answer;
using calc::Outcome;
using spatial::LocationID;

Answer Failed(Outcome outcome) { return Answer{.Value = {}, .Outcome = outcome}; }
// Outcome keeps its default here, which is how success is reported; only Failed sets it.
Answer Int(int64_t v) { return Answer{.Value = {.Float = false, .I = v}}; }
Answer Of(spatial::Number n) { return Answer{.Value = {.Float = n.Float, .I = n.Float ? 0 : n.I, .F = n.F}}; }
// Tests for presence, not for the number: a held 0 is answered as 0, and only an empty optional
// becomes the failure.
Answer Or(std::optional<int64_t> v, Outcome otherwise) { return v ? Int(*v) : Failed(otherwise); }

// A float drops its fraction toward zero, so 2.9 gives 2 and -2.9 gives -2. Location operands pass
// through here too.
int64_t AsInt(model::ExprValue v) { return v.Float ? static_cast<int64_t>(v.F) : v.I; }
LocationID AsLocation(model::ExprValue v) { return LocationID(AsInt(v)); }

// Builtins of one location x and a second argument y (neighbour, num_occupants and
// cell_value are answered before, in EnvCall).
Answer CellCall(const space::World& w, const model::ExprOp& op, LocationID x, model::ExprValue y) {
  switch (op.Func) {
    case calc::kExprFuncRowOf:
    case calc::kExprFuncColOf: {
      // Row and column share one lookup, and an empty result means x has no lattice coordinate to
      // report.
      const std::optional<spatial::GridPoint> at = w.LatticeCoord(x);
      if (!at) return Failed(Outcome::kOutOfBounds);
      return Int(op.Func == calc::kExprFuncRowOf ? at->Row : at->Col);
    }
    case calc::kExprFuncIsOpen:
      return Int(w.Open(x, AsInt(y)) ? 1 : 0);
    case calc::kExprFuncOutDegree:
      return Int(w.Exits(x));
    case calc::kExprFuncCountNeighbours:
      return Or(w.CountNeighbours(op.Layer, x), Outcome::kOutOfBounds);
    case calc::kExprFuncSumNeighbours: {
      const std::optional<space::NeighbourSum> s = w.SumNeighbours(op.Layer, x);
      if (!s) return Failed(Outcome::kOutOfBounds);
      // A sum flagged inexact is refused as an overflow instead of being returned as an
      // approximate number. The empty check must come first because s is dereferenced here.
      if (s->Inexact) return Failed(Outcome::kOverflow);
      return Of(s->Sum);
    }
    case calc::kExprFuncInDegree:
      return Or(w.InDegree(x), Outcome::kOutOfBounds);
    case calc::kExprFuncNeighbourAt: {
      const std::optional<LocationID> n = w.NeighbourAt(x, AsInt(y));
      return n ? Int(n->Value()) : Failed(Outcome::kOutOfBounds);
    }
    case calc::kExprFuncExitValue: {
      const std::optional<spatial::Number> v = w.ExitValue(op.Attr, x, AsInt(y));
      return v ? Of(*v) : Failed(Outcome::kOutOfBounds);
    }
    case calc::kExprFuncFindExit:
      // The sought value is compared as a double and skips AsInt, so 2.5 stays 2.5 and an integer
      // 3 becomes 3.0.
      return Or(w.FindExit(op.Attr, x, y.Float ? y.F : static_cast<double>(y.I)), Outcome::kOutOfBounds);
    default:
      // Reached when no stage handles the function. An unplaced x has already been answered with
      // kUnplaced by then.
      return Failed(Outcome::kUnsupported);
  }
}

}  // namespace

Answer AnyEnvCall(const space::Access& access, model::Frame frame, const model::ExprOp& op, model::ExprValue x,
                  model::ExprValue y) {
  if (access.World == nullptr) return Failed(Outcome::kNoValue);
  const space::World& w = access.World->Frame(frame);
  // The calls EnvCall answers inline, with the same outcomes, for callers that come here.
  switch (op.Func) {
    case calc::kExprFuncNeighbour: {
      const LocationID at = AsLocation(x);
      if (!at.Placed()) return Failed(Outcome::kUnplaced);
      const std::optional<LocationID> n = w.Neighbour(at, AsInt(y));
      return n ? Int(n->Value()) : Failed(Outcome::kOutOfBounds);
    }
    case calc::kExprFuncNumOccupants: {
      const LocationID at = AsLocation(x);
      if (!at.Placed()) return Failed(Outcome::kUnplaced);
      return Or(w.Occupants(op.Machine, at), Outcome::kOutOfBounds);
    }
    case calc::kExprFuncCellValue: {
      const LocationID at = AsLocation(x);
      if (!at.Placed()) return Failed(Outcome::kUnplaced);
      const std::optional<spatial::Number> v = w.Read(op.Layer, at);
      return v ? Of(*v) : Failed(Outcome::kOutOfBounds);
    }
    default:
      break;
  }
  // These must run before the shared placement test: kExprFuncLocatedAt takes two plain integers,
  // so x is not a location there.
  switch (op.Func) {
    case calc::kExprFuncLocatedAt:
      return Or(w.LatticeNode(AsInt(x), AsInt(y)), Outcome::kOutOfBounds);
    case calc::kExprFuncPathDistance: {
      // Search is needed by the path calls alone, so its absence is checked in each of them and
      // leaves the other builtins working.
      if (access.Search == nullptr) return Failed(Outcome::kNoValue);
      const std::optional<spatial::Number> d = w.PathDistance(*access.Search, AsLocation(x), AsLocation(y));
      return d ? Of(*d) : Failed(Outcome::kUnreachable);
    }
    case calc::kExprFuncPathDirection:
      if (access.Search == nullptr) return Failed(Outcome::kNoValue);
      return Or(w.PathDirection(*access.Search, AsLocation(x), AsLocation(y)), Outcome::kUnreachable);
    case calc::kExprFuncPathNext: {
      if (access.Search == nullptr) return Failed(Outcome::kNoValue);
      const std::optional<LocationID> n = w.PathNext(*access.Search, AsLocation(x), AsLocation(y));
      return n ? Int(n->Value()) : Failed(Outcome::kUnreachable);
    }
    default:
      break;
  }
  const LocationID at = AsLocation(x);
  if (!at.Placed()) return Failed(Outcome::kUnplaced);
  switch (op.Func) {
    case calc::kExprFuncEuclidean: {
      // The shared test covered only x; y is a location in this call and in kExprFuncEdgeValue, so
      // each tests it separately.
      if (!AsLocation(y).Placed()) return Failed(Outcome::kUnplaced);
      const std::optional<double> d = w.Euclidean(at, AsLocation(y));
      return d ? Answer{.Value = {.Float = true, .F = *d}} : Failed(Outcome::kOutOfBounds);
    }
    case calc::kExprFuncEdgeValue: {
      if (!AsLocation(y).Placed()) return Failed(Outcome::kUnplaced);
      const space::EdgeAnswer e = w.EdgeValue(op.Attr, at, AsLocation(y));
      // Nodes is tested before Found, so when both are false the answer is kOutOfBounds;
      // kUnreachable means the nodes were fine but no edge was found.
      if (!e.Nodes) return Failed(Outcome::kOutOfBounds);
      if (!e.Found) return Failed(Outcome::kUnreachable);
      return Of(e.Value);
    }
    default:
      return CellCall(w, op, at, y);
  }
}

}  // namespace ot::eval
