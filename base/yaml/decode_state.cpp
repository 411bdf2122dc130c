#include "base/yaml/decode_state.h"

#include <utility>

#include "base/printfmt/printfmt.h"
#include "base/yaml/repeated_keys.h"
#include "base/yaml/type_errors.h"

namespace ot::yaml::internal {
namespace {

// The budget of the outermost decode running on this thread, if any.
thread_local DecodeBudget* active_budget = nullptr;

constexpr int64_t kAliasRatioRangeLow = 400000;
constexpr int64_t kAliasRatioRangeHigh = 4000000;

}  // namespace

double AllowedAliasRatio(int64_t decodes) {
  if (decodes <= kAliasRatioRangeLow) return 0.99;
  if (decodes >= kAliasRatioRangeHigh) return 0.10;
  double range = static_cast<double>(kAliasRatioRangeHigh - kAliasRatioRangeLow);
  return 0.99 - 0.89 * (static_cast<double>(decodes - kAliasRatioRangeLow) / range);
}

bool IsMergeKey(const Node& key) { return key.kind == Kind::kScalar && key.value == "<<" && key.tag == "!!merge"; }

DecodeState::DecodeState(bool known_fields) : known_fields_(known_fields) {
  if (active_budget != nullptr) {
    budget_ = active_budget;
  } else {
    own_budget_ = std::make_unique<DecodeBudget>();
    budget_ = own_budget_.get();
    active_budget = budget_;
  }
}

DecodeState::~DecodeState() {
  if (own_budget_) active_budget = nullptr;
}

bool DecodeState::Enter(const Node& node) {
  DecodeBudget& b = *budget_;
  if (b.fatal) return false;
  ++b.decodes;
  if (b.alias_depth > 0) ++b.aliases;
  if (b.aliases > 100 && b.decodes > 1000 &&
      static_cast<double>(b.aliases) / static_cast<double>(b.decodes) > AllowedAliasRatio(b.decodes)) {
    Fail(Error::New("yaml: document contains excessive aliasing"));
    return false;
  }
  if (b.depth >= kMaxDecodeDepth) {
    Fail(Error::New("yaml: line " + std::to_string(node.line) + ": exceeded max depth of " +
                    std::to_string(kMaxDecodeDepth)));
    return false;
  }
  ++b.depth;
  return true;
}

void DecodeState::Leave() { --budget_->depth; }

bool DecodeState::EnterAlias(const Node& alias) {
  DecodeBudget& b = *budget_;
  if (alias.alias() == nullptr) {
    Fail(Error::New("yaml: line " + std::to_string(alias.line) + ": unknown anchor '" + std::string(alias.value) +
                    "' referenced"));
    return false;
  }
  if (!b.expanding.insert(&alias).second) {
    Fail(Error::New("yaml: anchor '" + std::string(alias.value) + "' value contains itself"));
    return false;
  }
  ++b.alias_depth;
  return true;
}

void DecodeState::LeaveAlias(const Node& alias) {
  --budget_->alias_depth;
  budget_->expanding.erase(&alias);
}

void DecodeState::CannotUnmarshal(const Node& node, std::string_view type_name) {
  std::string value;
  if (node.tag != "!!seq" && node.tag != "!!map") {
    // Go cuts long values by bytes, even inside a multi-byte character; so do we.
    value = node.value.size() > 10 ? " `" + std::string(node.value.substr(0, 7)) + "...`"
                                   : " `" + std::string(node.value) + "`";
  }
  lines_.push_back(printfmt::Sprintf("line %d: cannot unmarshal %s%s into %s", node.line, node.tag, value, type_name));
}

void DecodeState::FieldNotFound(const Node& key, std::string_view name, std::string_view record) {
  lines_.push_back(printfmt::Sprintf("line %d: field %s not found in type %s", key.line, name, record));
}

bool DecodeState::CheckDuplicateKeys(const Node& mapping) {
  // Go compares every pair of keys (same kind, same text) and reports each later key against
  // each earlier one. Pairs grow with the square of repeats, so only the first occurrence is
  // compared against; the order is Go's: by the earlier key, then by the later one. The parser
  // has already looked at the keys of the mappings it made.
  if (mapping.keys_distinct()) return true;
  const std::vector<std::pair<size_t, size_t>> repeats = RepeatedKeys(mapping);
  for (auto [earlier, later] : repeats) {
    const Node& a = *mapping.content[earlier];
    const Node& b = *mapping.content[later];
    lines_.push_back(
        printfmt::Sprintf("line %d: mapping key %s already defined at line %d", b.line, printfmt::Quote(b.value), a.line));
  }
  return repeats.empty();
}

bool DecodeState::TakeReaderResult(Status result) {
  if (result.ok()) return true;
  if (const TypeErrors* type_errors = AsTypeErrors(result.error())) {
    lines_.insert(lines_.end(), type_errors->lines.begin(), type_errors->lines.end());
    return false;
  }
  // The reader's own error is what the caller gets, even if a nested decode failed first.
  budget_->fatal = std::move(result).error();
  return false;
}

void DecodeState::Fail(Error err) {
  if (!budget_->fatal) budget_->fatal = std::move(err);
}

std::vector<const Node*> DecodeState::MergeSources(const Node& merge) {
  auto is_map = [](const Node& n) { return Resolve(n).kind == Kind::kMapping; };
  std::vector<const Node*> sources;
  bool ok = true;
  if (merge.kind == Kind::kSequence) {
    for (const Node* item : merge.content) {
      if (!is_map(*item)) {
        ok = false;
        break;
      }
      sources.push_back(item);
    }
  } else if (is_map(merge)) {
    sources.push_back(&merge);
  } else {
    ok = false;
  }
  if (!ok) {
    Fail(Error::New("yaml: map merge requires map or sequence of maps as the value"));
    return {};
  }
  return sources;
}

std::set<std::string>* DecodeState::MergeKeys(const Node& parent, std::set<std::string>* outer,
                                              std::set<std::string>& own) {
  if (outer != nullptr) return outer;  // already holds this mapping's keys and those above it
  for (size_t i = 0; i + 1 < parent.content.size(); i += 2) {
    const Node& key = Resolve(*parent.content[i]);
    if (key.kind == Kind::kScalar && !IsMergeKey(key) && !IsNull(key)) own.emplace(key.value);
  }
  return &own;
}

Status DecodeState::Finish() {
  if (budget_->fatal) return std::unexpected(*budget_->fatal);
  if (!lines_.empty()) return std::unexpected(MakeTypeErrors(std::move(lines_)));
  return {};
}

}  // namespace ot::yaml::internal
