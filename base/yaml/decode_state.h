// The bookkeeping of one decode: collected type errors, the fatal error that aborts it, merge
// state, and the budget that refuses alias bombs and runaway depth.
//
// The budget is shared by every decode running on the same thread while an outer decode is
// active, so that a custom reader decoding its node again (possibly expanding aliases again)
// cannot escape the limits of the decode that called it. Not thread-safe; one per decode call.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/errors/error.h"
#include "base/yaml/node.h"

namespace ot::yaml {

// Deepest nesting of decodes (aliases followed, custom readers' nested decodes included). Only
// recursive record types can nest this deep; the limit is far below the parser's because each
// level costs several stack frames, and decoding must not overflow the stack of a worker thread
// (nor of a sanitizer build, whose frames are larger).
inline constexpr int kMaxDecodeDepth = 1000;

}  // namespace ot::yaml

namespace ot::yaml::internal {

struct DecodeBudget {
  int64_t decodes = 0;  // nodes decoded
  int64_t aliases = 0;  // nodes decoded while expanding an alias
  int alias_depth = 0;
  int depth = 0;
  std::unordered_set<const Node*> expanding;  // alias nodes being expanded (lookups only)
  std::optional<Error> fatal;
};

// The share of alias expansions Go's decoder allows among `decodes` decoded nodes: 0.99 up to
// 400,000 decodes, falling linearly to 0.10 at 4,000,000 and beyond.
double AllowedAliasRatio(int64_t decodes);

// Whether the key node is a merge key (`<<`).
bool IsMergeKey(const Node& key);

class DecodeState {
 public:
  explicit DecodeState(bool known_fields);
  ~DecodeState();
  DecodeState(const DecodeState&) = delete;
  DecodeState& operator=(const DecodeState&) = delete;

  bool known_fields() const { return known_fields_; }
  bool failed() const { return budget_->fatal.has_value(); }

  // Counts one node decode; false when the decode has failed or must fail now (excessive
  // aliasing, too deep). Pair every true result with Leave().
  bool Enter(const Node& node);
  void Leave();
  // Starts expanding an alias; false when it cannot (undefined, or its own value contains it).
  bool EnterAlias(const Node& alias);
  void LeaveAlias(const Node& alias);

  // "line N: cannot unmarshal !!tag `value` into type".
  void CannotUnmarshal(const Node& node, std::string_view type_name);
  // "line N: field name not found in type record".
  void FieldNotFound(const Node& key, std::string_view name, std::string_view record);
  // Adds one line per repeated key of the mapping; false when there was any.
  bool CheckDuplicateKeys(const Node& mapping);
  // Takes a custom reader's result: true when it succeeded.
  bool TakeReaderResult(Status result);
  // Aborts the decode with `err` (the first fatal error wins, except a reader's own error).
  void Fail(Error err);

  // The keys already set by mappings that take precedence over the one being decoded, when it
  // is the source of a merge; null otherwise. Taking it clears it, so nested mappings never see it.
  std::set<std::string>* TakeMerged() { return std::exchange(merged_, nullptr); }
  // The mappings a merge value names (a mapping, an alias of one, or a sequence of those), in
  // precedence order; fails the decode when the value is anything else.
  std::vector<const Node*> MergeSources(const Node& merge);
  // Prepares decoding the merge sources of `parent`: returns the set of keys already decided
  // (`outer` when the parent is itself a merge source, else the parent's own keys in `own`).
  std::set<std::string>* MergeKeys(const Node& parent, std::set<std::string>* outer, std::set<std::string>& own);
  void SetMerged(std::set<std::string>* merged) { merged_ = merged; }

  // The outcome: the fatal error, else the collected type errors, else success.
  Status Finish();

 private:
  bool known_fields_;
  std::unique_ptr<DecodeBudget> own_budget_;
  DecodeBudget* budget_;
  std::vector<std::string> lines_;
  std::set<std::string>* merged_ = nullptr;
};

}  // namespace ot::yaml::internal
