// The int or float kind of every payload key, decided over all emit sites at once.
//
// A literal or field cell gives its key a kind of its own; an expression cell gives the kind
// of its program. A handler's expression may forward keys of the message it handles
// ("payload.<key>"): while one of those is unknown the program is dynamic, and the cell waits
// on that key and is compiled again once the key is known. Keys that stay unknown because they
// are computed only from one another are found as strongly connected components of the
// forwarding graph and reported once per component.
//
// Every order here comes from the cells sorted by message, key and site text, so the result
// and the order of the findings do not depend on the order in which the cells were collected.

#include <algorithm>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/errors/error_list.h"
#include "base/printfmt/printfmt.h"
#include "core/engine/calc/compile.h"
#include "core/engine/calc/opcode.h"
#include "core/engine/compile/load/passes.h"
#include "core/engine/compile/load/payload.h"
#include "core/engine/compile/load/rules.h"
#include "core/engine/model/config.h"

namespace ot::load {
namespace {

using model::ExprKind;
using model::ValueTypeEnum;

ExprKind ExprKindOfValueType(ValueTypeEnum type) {
  if (type == ValueTypeEnum::kInt) return ExprKind::kInt;
  if (type == ValueTypeEnum::kFloat) return ExprKind::kFloat;
  return ExprKind::kNone;
}

ValueTypeEnum ValueTypeOfExprKind(ExprKind kind) {
  return kind == ExprKind::kFloat ? ValueTypeEnum::kFloat : ValueTypeEnum::kInt;
}

// "int" or "float" for the kinds a numeric key can take.
std::string KindName(ValueTypeEnum type) { return std::string(model::String(ExprKindOfValueType(type))); }

// One key of one message.
struct KeyRef {
  model::MessageIdx Message = 0;
  int64_t Slot = 0;
  auto operator<=>(const KeyRef&) const = default;
};

struct KeyKind {
  bool Known = false;
  ValueTypeEnum Kind = ValueTypeEnum::kInt;
  size_t From = 0;              // the cell that first gave the kind
  std::vector<size_t> Waiting;  // cells waiting for this key's kind
};

// The cells left unresolved for one key, and the unknown keys they forward.
struct UnresolvedKey {
  std::vector<size_t> Cells;
  std::vector<KeyRef> Edges;
};

class KindInference {
 public:
  KindInference(model::Config& cfg, const std::vector<EmittedCell>& cells) : cfg_(cfg), cells_(cells) {
    std::vector<std::string> label(cells_.size());
    for (size_t i = 0; i < cells_.size(); ++i) label[i] = KeyText({cells_[i].Message, cells_[i].Slot});
    std::vector<size_t> order(cells_.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::ranges::stable_sort(order, [&](size_t a, size_t b) {
      if (label[a] != label[b]) return label[a] < label[b];
      return cells_[a].Site.String() < cells_[b].Site.String();
    });
    std::vector<EmittedCell> sorted;
    sorted.reserve(order.size());
    for (size_t i : order) sorted.push_back(cells_[i]);
    cells_ = std::move(sorted);

    keys_.resize(cfg_.MessageSchemas.size());
    operands_.resize(cfg_.MessageSchemas.size());
    for (size_t m = 0; m < cfg_.MessageSchemas.size(); ++m) {
      keys_[m].resize(cfg_.MessageSchemas[m].Keys.size());
      operands_[m].assign(cfg_.MessageSchemas[m].Keys.size(), ExprKind::kNone);
    }
    resolved_.assign(cells_.size(), false);
    waits_.assign(cells_.size(), false);
  }

  void Run() {
    // Every literal and field cell gives its kind before any expression is looked at.
    for (size_t i = 0; i < cells_.size(); ++i) {
      if (cells_[i].Expr != nullptr) {
        queue_.push_back(i);
      } else {
        resolved_[i] = true;
        Give(i, cells_[i].Kind);
      }
    }
    for (size_t head = 0; head < queue_.size(); ++head) Visit(queue_[head]);
    RejectCycles();
    for (size_t m = 0; m < keys_.size(); ++m) {
      for (size_t s = 0; s < keys_[m].size(); ++s) {
        if (keys_[m][s].Known) cfg_.MessageSchemas[m].Keys[s].Kind = keys_[m][s].Kind;
      }
    }
  }

  Status Errors() const { return errs_.Join(); }

 private:
  bool InRange(const KeyRef& key) const {
    return key.Message >= 0 && static_cast<size_t>(key.Message) < keys_.size() && key.Slot >= 0 &&
           static_cast<size_t>(key.Slot) < keys_[static_cast<size_t>(key.Message)].size();
  }
  KeyKind& State(const KeyRef& key) { return keys_[static_cast<size_t>(key.Message)][static_cast<size_t>(key.Slot)]; }
  const std::string& KeyName(const KeyRef& key) const {
    return cfg_.MessageSchemas[static_cast<size_t>(key.Message)].Keys[static_cast<size_t>(key.Slot)].Name;
  }
  const std::string& MessageName(model::MessageIdx message) const {
    return cfg_.MessageNames[static_cast<size_t>(message)];
  }
  // "<message>.<key>", the text cells are sorted and cycles are named by.
  std::string KeyText(const KeyRef& key) const {
    if (key.Message < 0 || static_cast<size_t>(key.Message) >= cfg_.MessageSchemas.size()) return {};
    const model::MessageSchema& schema = cfg_.MessageSchemas[static_cast<size_t>(key.Message)];
    if (key.Slot < 0 || static_cast<size_t>(key.Slot) >= schema.Keys.size()) return {};
    return MessageName(key.Message) + "." + KeyName(key);
  }
  KeyRef KeyOf(size_t i) const { return {cells_[i].Message, cells_[i].Slot}; }

  void Visit(size_t i) {
    if (resolved_[i]) return;
    const EmittedCell& cell = cells_[i];
    ExprKind kind = cell.Expr->Kind;
    if (kind == ExprKind::kDynamic) {
      Result<model::ExprProgram> program = Recompile(cell);
      if (!program.ok()) {
        resolved_[i] = true;
        errs_.Add(program.error());
        return;
      }
      kind = program->Kind;
    }
    if (kind == ExprKind::kDynamic) {
      Wait(i);
      return;
    }
    resolved_[i] = true;
    if (cell.HasFallback && ExprKindOfValueType(cell.Kind) != kind) {
      const std::string expr_kind(model::String(kind));
      errs_.Add(issue::Violation{rulePayloadFallbackKind,
                                 cell.Site,
                                 {KeyName(KeyOf(i)), cell.Expr->Raw, expr_kind, KindName(cell.Kind), expr_kind}}
                    .AsError());
    }
    Give(i, ValueTypeOfExprKind(kind));
  }

  // Registers the cell with every unknown key it forwards, once: a cell woken by one of them and
  // still dynamic stays registered with the others.
  void Wait(size_t i) {
    if (waits_[i]) return;
    waits_[i] = true;
    for (const KeyRef& key : UnknownForwards(i)) State(key).Waiting.push_back(i);
  }

  // The keys of the handled message that the cell's program reads and whose kind is not known,
  // each once, in program order. Only a handler's expression forwards keys.
  std::vector<KeyRef> UnknownForwards(size_t i) {
    std::vector<KeyRef> out;
    const EmittedCell& cell = cells_[i];
    const auto* handler = std::get_if<calc::HandlerScope>(&cell.Scope);
    if (handler == nullptr || cell.Expr == nullptr) return out;
    for (const model::ExprOp& op : cell.Expr->Ops) {
      if (static_cast<calc::ExprOpCode>(op.Code) != calc::ExprOpCode::kPushPayload) continue;
      const KeyRef key{handler->Message, op.Payload.Slot};
      if (!InRange(key) || State(key).Known) continue;
      if (std::ranges::find(out, key) == out.end()) out.push_back(key);
    }
    return out;
  }

  // The cell's expression compiled again with the kinds known so far of the handled message's
  // keys; a cell of an event keeps its program.
  Result<model::ExprProgram> Recompile(const EmittedCell& cell) const {
    const auto* handler = std::get_if<calc::HandlerScope>(&cell.Scope);
    if (handler == nullptr) return *cell.Expr;
    calc::HandlerScope scope = *handler;
    scope.PayloadKinds = operands_.at(static_cast<size_t>(handler->Message));
    return calc::CompileExpression(cell.Expr->Raw, scope, calc::Want::kWantNumber, cell.Site);
  }

  void Give(size_t i, ValueTypeEnum kind) {
    const KeyRef key = KeyOf(i);
    if (!InRange(key)) return;
    KeyKind& state = State(key);
    if (state.Known) {
      if (state.Kind == kind) return;
      // Taxonomy and dimension keys have their domains compared where payloads are built.
      const EmittedCell& first = cells_[state.From];
      if (cells_[i].Dim == kNoTaxonomy && first.Dim == kNoTaxonomy) {
        errs_.Add(issue::Violation{rulePayloadKeyMixedKinds,
                                   cells_[i].Site,
                                   {KeyName(key), MessageName(key.Message), KindName(state.Kind), first.Site.String(),
                                    KindName(kind), cells_[i].Site.String()}}
                      .AsError());
      }
      return;
    }
    state.Known = true;
    state.Kind = kind;
    state.From = i;
    if (kind == ValueTypeEnum::kInt || kind == ValueTypeEnum::kFloat) {
      operands_[static_cast<size_t>(key.Message)][static_cast<size_t>(key.Slot)] = ExprKindOfValueType(kind);
    }
    for (size_t waiting : state.Waiting) queue_.push_back(waiting);
    state.Waiting.clear();
  }

  void RejectCycles() {
    std::vector<KeyRef> nodes;
    std::map<KeyRef, UnresolvedKey> unresolved;
    for (size_t i = 0; i < cells_.size(); ++i) {
      if (resolved_[i]) continue;
      const KeyRef key = KeyOf(i);
      auto [it, fresh] = unresolved.try_emplace(key);
      if (fresh) nodes.push_back(key);
      it->second.Cells.push_back(i);
      std::ranges::move(UnknownForwards(i), std::back_inserter(it->second.Edges));
    }
    for (const std::vector<KeyRef>& component : Components(nodes, unresolved)) {
      if (component.size() == 1) {
        const std::vector<KeyRef>& edges = unresolved[component[0]].Edges;
        if (std::ranges::find(edges, component[0]) == edges.end()) continue;
      }
      errs_.Add(CycleIssue(component, unresolved));
    }
  }

  // Tarjan's strongly connected components, from every node in list order that has no index
  // yet, following edges in list order; each component in pop order. Iterative, so a long chain
  // of forwards cannot exhaust the stack.
  static std::vector<std::vector<KeyRef>> Components(const std::vector<KeyRef>& nodes,
                                                     std::map<KeyRef, UnresolvedKey>& graph) {
    std::map<KeyRef, int64_t> index;
    std::map<KeyRef, int64_t> low;
    std::map<KeyRef, bool> on_stack;
    std::vector<KeyRef> stack;
    std::vector<std::vector<KeyRef>> sccs;
    int64_t next = 0;
    struct Frame {
      KeyRef Key;
      size_t Edge = 0;
    };
    auto edges_of = [&](const KeyRef& key) -> const std::vector<KeyRef>* {
      auto it = graph.find(key);
      return it == graph.end() ? nullptr : &it->second.Edges;
    };
    auto enter = [&](std::vector<Frame>& frames, const KeyRef& key) {
      index[key] = next;
      low[key] = next;
      ++next;
      stack.push_back(key);
      on_stack[key] = true;
      frames.push_back({key, 0});
    };
    for (const KeyRef& root : nodes) {
      if (index.contains(root)) continue;
      std::vector<Frame> frames;
      enter(frames, root);
      while (!frames.empty()) {
        Frame& frame = frames.back();
        const std::vector<KeyRef>* edges = edges_of(frame.Key);
        if (edges != nullptr && frame.Edge < edges->size()) {
          const KeyRef target = (*edges)[frame.Edge++];
          if (!index.contains(target)) {
            enter(frames, target);  // invalidates `frame`
          } else if (on_stack[target]) {
            low[frame.Key] = std::min(low[frame.Key], index[target]);
          }
          continue;
        }
        const KeyRef key = frame.Key;
        frames.pop_back();
        if (!frames.empty()) low[frames.back().Key] = std::min(low[frames.back().Key], low[key]);
        if (low[key] != index[key]) continue;
        std::vector<KeyRef> component;
        KeyRef popped;
        do {
          popped = stack.back();
          stack.pop_back();
          on_stack[popped] = false;
          component.push_back(popped);
        } while (popped != key);
        sccs.push_back(std::move(component));
      }
    }
    return sccs;
  }

  Error CycleIssue(const std::vector<KeyRef>& component, std::map<KeyRef, UnresolvedKey>& unresolved) const {
    std::vector<std::string> names;
    std::vector<std::string> sites;
    const provenance::ConfigPath* at = nullptr;
    for (const KeyRef& key : component) {
      names.push_back(KeyText(key));
      for (size_t i : unresolved[key].Cells) {
        const provenance::ConfigPath& site = cells_[i].Site;
        sites.push_back(site.String());
        if (at == nullptr || site.String() < at->String()) at = &site;
      }
    }
    std::ranges::sort(names);
    std::ranges::sort(sites);
    sites.erase(std::unique(sites.begin(), sites.end()), sites.end());
    auto join = [](const std::vector<std::string>& parts, std::string_view sep) {
      std::string out;
      for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += sep;
        out += parts[i];
      }
      return out;
    };
    return issue::Violation{
        rulePayloadKeyCycle, at != nullptr ? *at : provenance::ConfigPath{}, {join(names, ", "), join(sites, "; ")}}
        .AsError();
  }

  model::Config& cfg_;
  std::vector<EmittedCell> cells_;
  std::vector<std::vector<KeyKind>> keys_;
  std::vector<std::vector<ExprKind>> operands_;
  std::vector<size_t> queue_;  // first in, first out: `Run` reads it from a moving head
  std::vector<bool> resolved_;
  std::vector<bool> waits_;
  ErrorList errs_;
};

}  // namespace

Status InferPayloadKinds(model::Config& cfg, const std::vector<EmittedCell>& cells) {
  KindInference inference(cfg, cells);
  inference.Run();
  return inference.Errors();
}

}  // namespace ot::load
