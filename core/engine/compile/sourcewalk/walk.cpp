#include "core/engine/compile/sourcewalk/walk.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/yaml/parse.h"
#include "core/engine/compile/sourcewalk/details.h"
#include "core/engine/compile/sourcewalk/doc_shape.h"
#include "core/engine/compile/sourcewalk/line_col.h"

namespace ot::sourcewalk {
namespace {

using provenance::SegKind;
using PathId = provenance::SourceMap::PathId;
using provenance::Element;
using provenance::Position;

Position PosOf(const yaml::Node& node) { return {node.line, node.column}; }

bool IsNullItem(const yaml::Node& node) { return yaml::IsNull(node); }

bool IsNullOrMergeKey(const yaml::Node& key) {
  return yaml::IsNull(key) || (key.kind == yaml::Kind::kScalar && key.tag == "!!merge");
}

bool IsBlank(std::string_view line) {
  for (char c : line) {
    if (c != ' ' && c != '\t' && c != '\r') return false;
  }
  return true;
}

size_t LeadingSpaces(std::string_view s) {
  size_t n = 0;
  while (n < s.size() && s[n] == ' ') ++n;
  return n;
}

// Whether V is walked no further and its details belong to its element.
bool IsLeaf(const yaml::Node& v, std::string_view concept_name, const Shape* shape) {
  if (concept_name == "probabilities" || concept_name == "environment_map") return false;
  const Shape* s = Unwrap(shape);
  if (concept_name == "legend" && v.kind == yaml::Kind::kMapping && s != nullptr && s->kind == ShapeKind::kTable) {
    const Shape* item = Unwrap(s->inner);
    if (item != nullptr && item->kind == ShapeKind::kTable) return false;
  }
  if (s != nullptr && s->kind == ShapeKind::kList && !ConceptOf(s->inner).empty()) return false;
  if (v.kind == yaml::Kind::kSequence) {
    bool scalars = true;
    for (const yaml::Node* item : v.content) scalars = scalars && item->kind == yaml::Kind::kScalar;
    if (scalars) return true;
  }
  return !IsContainer(shape);
}

// Whether null items of a sequence walked with `shape` take a position.
bool NullItemsCount(const Shape* shape) {
  const Shape* s = Unwrap(shape);
  if (s == nullptr || s->kind != ShapeKind::kList || s->own_reader) return true;
  const Shape* item = s->inner;
  if (item == nullptr) return true;
  if (item->kind == ShapeKind::kOptional || item->kind == ShapeKind::kAny || item->kind == ShapeKind::kList ||
      item->kind == ShapeKind::kTable) {
    return true;
  }
  return false;
}

// The value of the first entry of mapping `node` whose key text is `key`; null when none.
const yaml::Node* EntryValue(const yaml::Node& node, std::string_view key) {
  if (node.kind != yaml::Kind::kMapping) return nullptr;
  for (size_t i = 0; i + 1 < node.content.size(); i += 2) {
    if (node.content[i]->value == key) return node.content[i + 1];
  }
  return nullptr;
}

// The text of a name value: empty for a mapping or sequence.
std::string_view NameText(const yaml::Node* value) {
  if (value == nullptr || value->kind == yaml::Kind::kMapping || value->kind == yaml::Kind::kSequence) return "";
  return value->value;
}

// The concept a shape gives, else `fallback` (a key's own text).
std::string_view ConceptOr(const Shape* shape, std::string_view fallback) {
  const std::string& c = ConceptOf(shape);
  return c.empty() ? fallback : std::string_view(c);
}

// The walk keeps one state for the node it stands on (the innermost semantic path, the
// breadcrumbs, the record key being walked) and each visit changes it on the way down and
// restores it on the way up, so a node costs its own step rather than a copy of its scope.
class Walker {
 public:
  // `index` is null when the walk fills no element index.
  Walker(std::string_view text, provenance::SourceMap& source, provenance::Index* index, const WalkOptions& options)
      : text_(text),
        source_(source),
        index_(index),
        machines_only_(options.MachinesOnly),
        pair_keys_(options.PairKeys) {}

  void WalkNode(const yaml::Node& node, const Shape* shape) {
    if (node.kind == yaml::Kind::kSequence) {
      WalkSequence(node, shape);
    } else if (node.kind == yaml::Kind::kMapping) {
      WalkMapping(node, shape);
    }
  }

 private:
  // Restores the walk's semantic path and record key when a visit returns.
  class Restore {
   public:
    explicit Restore(Walker& w) : w_(w), container_(w.container_), environment_(w.environment_) {}
    ~Restore() {
      w_.container_ = container_;
      w_.environment_ = environment_;
      if (sem_) w_.sem_ = *sem_;
      w_.steps_.pop_back();
    }
    Restore(const Restore&) = delete;
    Restore& operator=(const Restore&) = delete;
    // Makes the path recorded in the source map as `id` the semantic path below this visit.
    void SetSem(PathId id) {
      if (!sem_) sem_ = w_.sem_;
      w_.sem_ = id;
    }

   private:
    Walker& w_;
    std::string_view container_;
    bool environment_;
    std::optional<PathId> sem_;  // the outer path, when this visit replaced it
  };

  void WalkMapping(const yaml::Node& node, const Shape* shape) {
    const Shape* s = Unwrap(shape);
    if (s != nullptr && s->kind == ShapeKind::kTable) {
      int next = 0;
      for (size_t i = 0; i + 1 < node.content.size(); i += 2) {
        const yaml::Node& key = *node.content[i];
        const int position = IsNullOrMergeKey(key) ? -1 : next++;
        VisitEntry(key, *node.content[i + 1], s->inner, position);
      }
      return;
    }
    for (size_t i = 0; i + 1 < node.content.size(); i += 2) {
      const yaml::Node& key = *node.content[i];
      VisitKey(key, *node.content[i + 1], KeyShape(s, key.value));
    }
  }

  void WalkSequence(const yaml::Node& node, const Shape* shape) {
    const Shape* item_shape = ItemShape(shape);
    const Shape* s = Unwrap(shape);
    if (s == nullptr || s->kind != ShapeKind::kList) item_shape = nullptr;
    const bool nulls_count = NullItemsCount(shape);
    int next = 0;
    for (size_t i = 0; i < node.content.size(); ++i) {
      const yaml::Node& item = *node.content[i];
      const int position = (nulls_count || !IsNullItem(item)) ? next++ : -1;
      VisitItem(item, static_cast<int>(i), item_shape, position);
    }
  }

  void VisitKey(const yaml::Node& k, const yaml::Node& v, const Shape* shape) {
    const std::string_view key = k.value;
    const std::string_view concept_name = ConceptOr(shape, key);
    const bool at_root = steps_.empty();
    const bool in_environment = environment_;
    if (at_root && (key == "catalog" || key == "taxonomy" || key == "policy_tables")) {
      source_.SetChild(PathId{}, SegKind::kProperty, key, PosOf(k));
    } else if (!at_root && key == "fields" && steps_.back().concept_name == "machine") {
      source_.SetChild(sem_, SegKind::kProperty, "fields", PosOf(k));
    }
    if (in_environment) source_.SetChild(sem_, SegKind::kProperty, key, PosOf(k));
    Push(concept_name);
    // At an odd depth (its parent's even) this key opens a (key, item) pair of the breadcrumb.
    if (!pair_keys_.empty() && steps_.back().depth % 2 == 0 && !IsPairKey(key.empty() ? concept_name : key)) {
      steps_.back().pruned = true;
    }
    const int parent = steps_.back().parent;
    Restore restore(*this);
    container_ = key;
    if (concept_name == "environment") {
      restore.SetSem(source_.RecordChild(PathId{}, SegKind::kEnvironment, "", PosOf(k)));
      environment_ = true;
    } else if (concept_name == "environment_map") {
      restore.SetSem(source_.RecordChild(sem_, SegKind::kMap, "", PosOf(k)));
    }
    const bool leaf = IsLeaf(v, concept_name, shape);
    if (Recording()) {
      Element e{PosOf(k), PosOf(k), std::string(concept_name), std::string(key), -1, -1, parent, {}};
      if (leaf && !machines_only_) AppendDetails(text_, Starts(), &v, 0, e.Detail);
      Added(index_->Add(std::move(e)));
    }
    if (in_environment && key == "grid") GridRows(v);
    if (!leaf) WalkNode(v, shape);
  }

  void VisitEntry(const yaml::Node& k, const yaml::Node& v, const Shape* shape, int position) {
    const std::string_view key = k.value;
    std::string_view concept_name = ConceptOr(shape, key);
    if (environment_ && container_ == "legend") concept_name = "legend";
    Push(concept_name);
    const int parent = steps_.back().parent;
    Restore restore(*this);
    container_ = {};
    if (concept_name == "state") {
      restore.SetSem(source_.RecordChild(sem_, SegKind::kState, key, PosOf(k)));
    } else if (concept_name == "machine") {
      restore.SetSem(source_.RecordChild(PathId{}, SegKind::kSm, key, PosOf(k)));
    } else if (concept_name == "catalog") {
      source_.SetChild(PathId{}, SegKind::kCatalog, key, PosOf(k));
    } else if (concept_name == "taxonomy") {
      source_.SetChild(PathId{}, SegKind::kTaxonomy, key, PosOf(k));
    } else if (concept_name == "legend" || concept_name == "environment_layer") {
      const bool legend = concept_name == "legend";
      const PathId within = source_.ChildPath(sem_, SegKind::kProperty, legend ? "legend" : "layers");
      restore.SetSem(source_.RecordChild(within, legend ? SegKind::kLegend : SegKind::kLayer, key, PosOf(k)));
      Properties(v, sem_);
    }
    const bool leaf = IsLeaf(v, concept_name, shape);
    if (Recording()) {
      Element e{PosOf(k), PosOf(k), std::string(concept_name), std::string(key), -1, position, parent, {}};
      if (leaf && !machines_only_) AppendDetails(text_, Starts(), &v, 0, e.Detail);
      Added(index_->Add(std::move(e)));
    }
    if (!leaf) WalkNode(v, shape);
  }

  void VisitItem(const yaml::Node& n, int i, const Shape* shape, int position) {
    std::string_view concept_name;
    if (container_ == "actions") {
      concept_name = "action";
    } else if (container_ == "conditions") {
      concept_name = "condition";
    } else if (container_ == "probabilities") {
      concept_name = "probability_row";
    } else if (!container_.empty()) {
      concept_name = container_;
    } else {
      concept_name = "item";
    }
    concept_name = ConceptOr(shape, concept_name);

    std::optional<PathId> sem;  // the semantic path below this item, when it has its own
    std::string_view name;
    Position name_pos;
    int index = i;
    // Only named items read their name entry: the others' keys are not visited at all.
    if (concept_name == "event" || concept_name == "handler" || concept_name == "field") {
      const yaml::Node* name_value = EntryValue(n, "name");
      name = NameText(name_value);
      if (!name.empty()) name_pos = PosOf(*name_value);
      index = (concept_name == "handler" && name.empty()) ? i : -1;
      if (!name.empty()) {
        if (concept_name == "field") {
          source_.SetChild(sem_, SegKind::kField, name, name_pos);  // a field opens no path
        } else {
          const bool event = concept_name == "event";
          sem = source_.RecordChild(sem_, event ? SegKind::kEvent : SegKind::kHandler, name, name_pos);
        }
      }
    } else if (concept_name == "message") {
      const yaml::Node* message = EntryValue(n, "message");
      name = NameText(message);
      if (!name.empty()) {
        name_pos = PosOf(*message);
        index = -1;
        sem = source_.RecordChild(sem_, SegKind::kMessage, name, name_pos);
      }
    } else if (concept_name == "reference") {
      index = -1;
      if (n.kind == yaml::Kind::kScalar) {
        name = n.value;
        name_pos = PosOf(n);
      } else {
        const yaml::Node* name_value = EntryValue(n, "name");
        name = NameText(name_value);
        if (name_value != nullptr) name_pos = PosOf(*name_value);
      }
      if (!name.empty()) source_.SetChild(sem_, SegKind::kReference, name, name_pos);
    } else if (concept_name == "collection") {
      if (const yaml::Node* name_value = EntryValue(n, "name")) name_pos = PosOf(*name_value);
    } else if (concept_name == "action") {
      source_.SetChild(sem_, SegKind::kAction, std::to_string(i), PosOf(n));
    } else if (concept_name == "condition") {
      source_.SetChild(sem_, SegKind::kCondition, std::to_string(i), PosOf(n));
    } else if (concept_name == "probability_row") {
      source_.SetChild(sem_, SegKind::kProbRow, std::to_string(i), PosOf(n));
    } else if (concept_name == "environment_rule") {
      sem = source_.RecordChild(source_.ChildPath(sem_, SegKind::kProperty, "rules"), SegKind::kRule, std::to_string(i),
                                PosOf(n));
      Properties(n, *sem);
    }
    Push(concept_name);
    const int parent = steps_.back().parent;
    Restore restore(*this);
    if (sem) restore.SetSem(*sem);
    const bool leaf = IsLeaf(n, concept_name, shape);
    if (Recording()) {
      Element e{PosOf(n), name_pos, std::string(concept_name), std::string(name), index, position, parent, {}};
      if (leaf && n.kind != yaml::Kind::kScalar && !machines_only_) AppendDetails(text_, Starts(), &n, 0, e.Detail);
      Added(index_->Add(std::move(e)));
    }
    if (!leaf) WalkNode(n, shape);
  }

  // The element number the next element's Parent names: the innermost step's element.
  int Parent() const {
    if (steps_.empty()) return -1;
    return steps_.back().element;
  }

  // Enters a node's step: below its parent's element, at its parent's depth until its own
  // element is added, and left out of the index when its parent is.
  void Push(std::string_view concept_name) {
    Step step{.concept_name = concept_name, .parent = Parent(), .element = -1, .depth = 0, .pruned = false};
    if (!steps_.empty()) {
      step.depth = steps_.back().depth;
      step.pruned = steps_.back().pruned;
    }
    steps_.push_back(step);
  }

  bool IsPairKey(std::string_view text) const {
    for (std::string_view key : pair_keys_) {
      if (key == text) return true;
    }
    return false;
  }

  // Whether the element whose step was just pushed goes into the index.
  bool Recording() const {
    if (index_ == nullptr || steps_.back().pruned) return false;
    return !machines_only_ || steps_.front().concept_name == "state_machines";
  }

  // Notes the number the index gave the innermost step's element; a dropped element's children
  // hang from its parent.
  void Added(int number) {
    Step& step = steps_.back();
    step.element = number >= 0 ? number : step.parent;
    if (number >= 0) ++step.depth;
  }

  // Records `Property`(key) of `path` for each entry of mapping `v`; nothing deeper.
  void Properties(const yaml::Node& v, PathId path) {
    if (v.kind != yaml::Kind::kMapping) return;
    for (size_t i = 0; i + 1 < v.content.size(); i += 2) {
      const yaml::Node& key = *v.content[i];
      source_.SetChild(path, SegKind::kProperty, key.value, PosOf(key));
    }
  }

  // The rows of the environment map's `grid` value `v`, walked while standing on the grid key.
  void GridRows(const yaml::Node& v) {
    std::string_view body = v.value;
    while (!body.empty() && body.back() == '\n') body.remove_suffix(1);
    std::vector<std::string_view> rows;
    for (size_t start = 0;;) {
      const size_t lf = body.find('\n', start);
      rows.push_back(body.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start));
      if (lf == std::string_view::npos) break;
      start = lf + 1;
    }
    const bool literal = v.kind == yaml::Kind::kScalar && (v.style & yaml::kLiteral) != 0;
    long indentation = 0;
    if (literal) {
      for (size_t r = 0; r < rows.size(); ++r) {
        const std::string_view line = SourceLine(v.line + static_cast<int>(r) + 1);
        if (IsBlank(line)) continue;
        indentation = static_cast<long>(LeadingSpaces(line)) - static_cast<long>(LeadingSpaces(rows[r]));
        break;
      }
    }
    const PathId grid = source_.ChildPath(sem_, SegKind::kProperty, "grid");
    for (size_t r = 0; r < rows.size(); ++r) {
      const int row = static_cast<int>(r);
      const Position pos = literal ? Position{v.line + row + 1, static_cast<int>(indentation) + 1} : PosOf(v);
      source_.SetChild(grid, SegKind::kGrid, std::to_string(row), pos);
      if (!literal) continue;
      if (Recording() && !machines_only_) index_->Add(Element{pos, {}, "grid_row", "", row, row, Parent(), {}});
    }
  }

  // The text of 1-based line `line` up to its line feed; empty when there is no such line.
  std::string_view SourceLine(int line) {
    const std::vector<size_t>& starts = Starts();
    if (line < 1 || static_cast<size_t>(line) > starts.size()) return {};
    const size_t from = starts[line - 1];
    const size_t lf = text_.find('\n', from);
    return text_.substr(from, lf == std::string_view::npos ? std::string_view::npos : lf - from);
  }

  // The line starts, made on first use: a walk of machines only reads them for a literal grid
  // alone, and they take a word per line of the text.
  const std::vector<size_t>& Starts() {
    if (starts_.empty()) starts_ = LineStarts(text_);
    return starts_;
  }

  std::string_view text_;
  std::vector<size_t> starts_;  // empty until Starts()
  provenance::SourceMap& source_;
  provenance::Index* index_;
  bool machines_only_ = false;
  std::span<const std::string_view> pair_keys_;  // WalkOptions::PairKeys
  // The semantic path of the innermost element that has one, as recorded in source_; the walk
  // records every path as one segment under a recorded one and so never builds a ConfigPath.
  PathId sem_;
  // One step from the root to the current node: its concept, and the element number of its
  // parent (the parent's own number, or its nearest kept ancestor's, when the index dropped it).
  struct Step {
    std::string_view concept_name;
    int parent = -1;
    int element = -1;
    int depth = 0;        // elements in the index from the root through this step's own
    bool pruned = false;  // this step and all below it are left out of the index (PairKeys)
  };
  std::vector<Step> steps_;
  std::string_view container_;  // key of the innermost record key being walked
  bool environment_ = false;    // below the root key `environment`
};

}  // namespace

WalkResult Walk(std::string_view text) {
  auto doc = yaml::Parse(text);
  if (!doc) return WalkResult{};
  return Walk(text, *doc);
}

WalkResult Walk(std::string_view text, const yaml::Document& doc, WalkOptions options) {
  WalkResult result;
  if (doc.empty() || doc.root().content.empty()) return result;
  const yaml::Node& root = *doc.root().content.front();
  result.order = ReadDeclOrder(root);
  Walker walker(text, result.source, options.Index ? &result.index : nullptr, options);
  walker.WalkNode(root, RootShape());
  return result;
}

}  // namespace ot::sourcewalk
