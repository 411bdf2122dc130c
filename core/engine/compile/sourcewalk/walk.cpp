#include "core/engine/compile/sourcewalk/walk.h"

#include <string>
#include <vector>

#include "base/yaml/parse.h"
#include "core/engine/compile/sourcewalk/details.h"
#include "core/engine/compile/sourcewalk/doc_shape.h"
#include "core/engine/compile/sourcewalk/line_col.h"

namespace ot::sourcewalk {
namespace {

using provenance::ConfigPath;
using provenance::Crumb;
using provenance::Element;
using provenance::Position;

// Where the walk stands; passed down by value.
struct Scope {
  ConfigPath sem;                // path of the innermost element that has one
  std::vector<Crumb> path;       // breadcrumbs from the root to the current node
  std::string container;         // key of the innermost record key being walked
  bool environment = false;      // below the root key `environment`
};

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
bool IsLeaf(const yaml::Node& v, const std::string& concept_name, const Shape* shape) {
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
std::string NameText(const yaml::Node* value) {
  if (value == nullptr || value->kind == yaml::Kind::kMapping || value->kind == yaml::Kind::kSequence) return "";
  return value->value;
}

class Walker {
 public:
  Walker(std::string_view text, provenance::SourceMap& source, provenance::Index& index)
      : text_(text), starts_(LineStarts(text)), source_(source), index_(index) {}

  void WalkNode(const yaml::Node& node, const Shape* shape, const Scope& scope) {
    if (node.kind == yaml::Kind::kSequence) {
      WalkSequence(node, shape, scope);
    } else if (node.kind == yaml::Kind::kMapping) {
      WalkMapping(node, shape, scope);
    }
  }

 private:
  void WalkMapping(const yaml::Node& node, const Shape* shape, const Scope& scope) {
    const Shape* s = Unwrap(shape);
    if (s != nullptr && s->kind == ShapeKind::kTable) {
      int next = 0;
      for (size_t i = 0; i + 1 < node.content.size(); i += 2) {
        const yaml::Node& key = *node.content[i];
        const int position = IsNullOrMergeKey(key) ? -1 : next++;
        VisitEntry(key, *node.content[i + 1], s->inner, position, scope);
      }
      return;
    }
    for (size_t i = 0; i + 1 < node.content.size(); i += 2) {
      const yaml::Node& key = *node.content[i];
      VisitKey(key, *node.content[i + 1], KeyShape(s, key.value), scope);
    }
  }

  void WalkSequence(const yaml::Node& node, const Shape* shape, const Scope& scope) {
    const Shape* item_shape = ItemShape(shape);
    const Shape* s = Unwrap(shape);
    if (s == nullptr || s->kind != ShapeKind::kList) item_shape = nullptr;
    const bool nulls_count = NullItemsCount(shape);
    int next = 0;
    for (size_t i = 0; i < node.content.size(); ++i) {
      const yaml::Node& item = *node.content[i];
      const int position = (nulls_count || !IsNullItem(item)) ? next++ : -1;
      VisitItem(item, static_cast<int>(i), item_shape, position, scope);
    }
  }

  void VisitKey(const yaml::Node& k, const yaml::Node& v, const Shape* shape, const Scope& scope) {
    const std::string& key = k.value;
    std::string concept_name = ConceptOf(shape);
    if (concept_name.empty()) concept_name = key;
    Scope child = scope;
    child.container = key;
    if (scope.path.empty() && (key == "catalog" || key == "taxonomy" || key == "policy_tables")) {
      source_.Set(ConfigPath().Property(key), PosOf(k));
    } else if (!scope.path.empty() && key == "fields" && scope.path.back().Concept == "machine") {
      source_.Set(scope.sem.Property("fields"), PosOf(k));
    }
    if (scope.environment) source_.Set(scope.sem.Property(key), PosOf(k));
    if (concept_name == "environment") {
      child.sem = ConfigPath::Environment();
      child.environment = true;
      source_.Set(child.sem, PosOf(k));
    } else if (concept_name == "environment_map") {
      child.sem = scope.sem.Map();
      source_.Set(child.sem, PosOf(k));
    }
    child.path.push_back({concept_name, key, -1, -1});
    const bool leaf = IsLeaf(v, concept_name, shape);
    Element e{PosOf(k), PosOf(k), concept_name, key, -1, child.path, {}};
    if (leaf) AppendDetails(text_, starts_, &v, 0, e.Detail);
    index_.Add(std::move(e));
    if (scope.environment && key == "grid") GridRows(v, child);
    if (!leaf) WalkNode(v, shape, child);
  }

  void VisitEntry(const yaml::Node& k, const yaml::Node& v, const Shape* shape, int position, const Scope& scope) {
    const std::string& key = k.value;
    std::string concept_name = ConceptOf(shape);
    if (concept_name.empty()) concept_name = key;
    if (scope.environment && scope.container == "legend") concept_name = "legend";
    Scope child = scope;
    child.container.clear();
    if (concept_name == "state") {
      child.sem = scope.sem.State(key);
      source_.Set(child.sem, PosOf(k));
    } else if (concept_name == "machine") {
      child.sem = ConfigPath::Machine(key);
      source_.Set(child.sem, PosOf(k));
    } else if (concept_name == "catalog") {
      source_.Set(ConfigPath::Catalog(key), PosOf(k));
    } else if (concept_name == "taxonomy") {
      source_.Set(ConfigPath::Taxonomy(key), PosOf(k));
    } else if (concept_name == "legend" || concept_name == "environment_layer") {
      child.sem = concept_name == "legend" ? scope.sem.Legend(key) : scope.sem.Layer(key);
      source_.Set(child.sem, PosOf(k));
      Properties(v, child.sem);
    }
    child.path.push_back({concept_name, key, -1, position});
    const bool leaf = IsLeaf(v, concept_name, shape);
    Element e{PosOf(k), PosOf(k), concept_name, key, -1, child.path, {}};
    if (leaf) AppendDetails(text_, starts_, &v, 0, e.Detail);
    index_.Add(std::move(e));
    if (!leaf) WalkNode(v, shape, child);
  }

  void VisitItem(const yaml::Node& n, int i, const Shape* shape, int position, const Scope& scope) {
    std::string concept_name;
    if (scope.container == "actions") {
      concept_name = "action";
    } else if (scope.container == "conditions") {
      concept_name = "condition";
    } else if (scope.container == "probabilities") {
      concept_name = "probability_row";
    } else if (!scope.container.empty()) {
      concept_name = scope.container;
    } else {
      concept_name = "item";
    }
    if (!ConceptOf(shape).empty()) concept_name = ConceptOf(shape);

    Scope child = scope;
    std::string name;
    Position name_pos;
    int index = i;
    const yaml::Node* name_value = EntryValue(n, "name");
    if (concept_name == "event" || concept_name == "handler" || concept_name == "field") {
      name = NameText(name_value);
      if (!name.empty()) name_pos = PosOf(*name_value);
      index = (concept_name == "handler" && name.empty()) ? i : -1;
      if (!name.empty()) {
        ConfigPath p = concept_name == "event"     ? scope.sem.Event(name)
                       : concept_name == "handler" ? scope.sem.Handler(name)
                                              : scope.sem.Field(name, name);
        source_.Set(p, name_pos);
        if (concept_name != "field") child.sem = p;
      }
    } else if (concept_name == "message") {
      const yaml::Node* message = EntryValue(n, "message");
      name = NameText(message);
      if (!name.empty()) {
        name_pos = PosOf(*message);
        index = -1;
        child.sem = scope.sem.Message(name);
        source_.Set(child.sem, name_pos);
      }
    } else if (concept_name == "reference") {
      index = -1;
      if (n.kind == yaml::Kind::kScalar) {
        name = n.value;
        name_pos = PosOf(n);
      } else {
        name = NameText(name_value);
        if (name_value != nullptr) name_pos = PosOf(*name_value);
      }
      if (!name.empty()) source_.Set(scope.sem.Reference(name, name), name_pos);
    } else if (concept_name == "collection") {
      if (name_value != nullptr) name_pos = PosOf(*name_value);
    } else if (concept_name == "action") {
      source_.Set(scope.sem.Action(i), PosOf(n));
    } else if (concept_name == "condition") {
      source_.Set(scope.sem.Condition(i), PosOf(n));
    } else if (concept_name == "probability_row") {
      source_.Set(scope.sem.ProbRow(i), PosOf(n));
    } else if (concept_name == "environment_rule") {
      child.sem = scope.sem.Rule(i);
      source_.Set(child.sem, PosOf(n));
      Properties(n, child.sem);
    }
    child.path.push_back({concept_name, name, index, position});
    const bool leaf = IsLeaf(n, concept_name, shape);
    Element e{PosOf(n), name_pos, concept_name, name, index, child.path, {}};
    if (leaf && n.kind != yaml::Kind::kScalar) AppendDetails(text_, starts_, &n, 0, e.Detail);
    index_.Add(std::move(e));
    if (!leaf) WalkNode(n, shape, child);
  }

  // Records `Property`(key) of `path` for each entry of mapping `v`; nothing deeper.
  void Properties(const yaml::Node& v, const ConfigPath& path) {
    if (v.kind != yaml::Kind::kMapping) return;
    for (size_t i = 0; i + 1 < v.content.size(); i += 2) {
      const yaml::Node& key = *v.content[i];
      source_.Set(path.Property(key.value), PosOf(key));
    }
  }

  // The rows of the environment map's `grid` value `v`; `scope` is that of the grid key.
  void GridRows(const yaml::Node& v, const Scope& scope) {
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
    for (size_t r = 0; r < rows.size(); ++r) {
      const int row = static_cast<int>(r);
      const Position pos = literal ? Position{v.line + row + 1, static_cast<int>(indentation) + 1} : PosOf(v);
      source_.Set(scope.sem.Grid(row), pos);
      if (!literal) continue;
      std::vector<Crumb> path = scope.path;
      path.push_back({"grid_row", "", row, row});
      index_.Add(Element{pos, {}, "grid_row", "", row, std::move(path), {}});
    }
  }

  // The text of 1-based line `line` up to its line feed; empty when there is no such line.
  std::string_view SourceLine(int line) const {
    if (line < 1 || static_cast<size_t>(line) > starts_.size()) return {};
    const size_t from = starts_[line - 1];
    const size_t lf = text_.find('\n', from);
    return text_.substr(from, lf == std::string_view::npos ? std::string_view::npos : lf - from);
  }

  std::string_view text_;
  std::vector<size_t> starts_;
  provenance::SourceMap& source_;
  provenance::Index& index_;
};

}  // namespace

WalkResult Walk(std::string_view text) {
  auto doc = yaml::Parse(text);
  if (!doc) return WalkResult{};
  return Walk(text, *doc);
}

WalkResult Walk(std::string_view text, const yaml::Document& doc) {
  WalkResult result;
  if (doc.empty() || doc.root().content.empty()) return result;
  const yaml::Node& root = *doc.root().content.front();
  result.order = ReadDeclOrder(root);
  Walker walker(text, result.source, result.index);
  walker.WalkNode(root, RootShape(), Scope{});
  return result;
}

}  // namespace ot::sourcewalk
