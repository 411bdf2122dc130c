// Decoding a node tree into records, with the semantics and messages of Go's yaml.v3 decoder.
//
//   yaml::Document doc;
//   authoring::RawScenario raw;
//   if (auto r = yaml::DecodeText(text, doc, raw, {.known_fields = true}); !r) {
//     if (const yaml::TypeErrors* te = yaml::AsTypeErrors(r.error())) { ... te->lines ... }
//     else return ot::Fail(r.error());      // a syntax error, "EOF", excessive aliasing, ...
//   }
//
// Problems of shape (a wrong type, an unknown key when `known_fields`, a repeated key) are
// collected while decoding carries on, and come back together as one TypeErrors error, in
// document order. Other problems abort the decode: "yaml: document contains excessive
// aliasing", "yaml: anchor 'x' value contains itself", "yaml: map merge requires map or
// sequence of maps as the value", "yaml: line N: exceeded max depth of 1000" (nesting beyond
// kMaxDecodeDepth, reachable only with recursive records), or a custom reader's own error.
//
// A null value (`~`, `null`, nothing) resets its target to the type's empty value (nullopt for an
// optional) and is never an error. Aliases decode as the node they name. Merge keys (`<<`)
// merge the entries of the mappings they name; keys written in the mapping itself win.
// Thread-safe as long as different calls decode into different targets.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/errors/error.h"
#include "base/yaml/decode_scalar.h"
#include "base/yaml/decode_state.h"
#include "base/yaml/node.h"
#include "base/yaml/parse.h"
#include "base/yaml/record.h"
#include "base/yaml/type_errors.h"

namespace ot::yaml {

struct DecodeOptions {
  // Strict: a key that names no field of the record is a type error.
  bool known_fields = false;
};

// Decodes `node` (a document node decodes its top value) into `out`. Opaque `const Node*`
// members of `out` point into the node's Document afterwards. Nested decodes made by custom
// readers are not strict unless they ask to be.
template <class T>
Status Decode(const Node& node, T& out, const DecodeOptions& options = {});

// Parses the first document of `text` into `document` (which then owns every node `out` may
// point at) and decodes it into `out`. A syntax error or "EOF" is returned as Parse gives it.
template <class T>
Status DecodeText(std::string_view text, Document& document, T& out, const DecodeOptions& options = {});

namespace internal {

template <class T>
bool DecodeValue(DecodeState& state, const Node& node, T& out);

// Leaves the depth counted by DecodeState::Enter when the decode of a node returns.
class DepthScope {
 public:
  explicit DepthScope(DecodeState& state) : state_(state) {}
  ~DepthScope() { state_.Leave(); }
  DepthScope(const DepthScope&) = delete;
  DepthScope& operator=(const DepthScope&) = delete;

 private:
  DecodeState& state_;
};

// Decodes the sources of a merge value into `out`, each seeing the keys already decided.
template <class T>
void DecodeMerge(DecodeState& state, const Node& parent, const Node& merge, std::set<std::string>* outer, T& out) {
  std::set<std::string> own;
  std::set<std::string>* decided = state.MergeKeys(parent, outer, own);
  for (const Node* source : state.MergeSources(merge)) {
    state.SetMerged(decided);
    DecodeValue(state, *source, out);
    state.SetMerged(nullptr);
    if (state.failed()) return;
  }
}

// Decodes a key into its text; false for a null key (skipped, as Go skips it) or a key that is
// not a scalar (a type error). A scalar key is read in place: `name` views its text and the
// decode is counted as any other; an alias key is decoded into `storage`, which `name` views.
inline bool DecodeKey(DecodeState& state, const Node& key, std::string_view& name, std::string& storage) {
  if (IsNull(Resolve(key))) return false;
  if (key.kind == Kind::kScalar) {
    if (!state.Enter(key)) return false;
    state.Leave();
    name = key.value;
    return true;
  }
  if (!DecodeValue(state, key, storage)) return false;
  name = storage;
  return true;
}

// Decodes `value` into the member one field of the table names in `out`.
template <class C, class M, class T>
void DecodeFieldValue(DecodeState& state, const Node& value, const Field<C, M>& field, T& out) {
  DecodeValue(state, value, out.*(field.member));
}

// A member of a boxed part: the part is made for the key and dropped again while it holds only
// defaults (a null value, or a value that did not decode), so it is present only when given.
template <class C, class P, class M, class T>
void DecodeFieldValue(DecodeState& state, const Node& value, const PartField<C, P, M>& field, T& out) {
  Box<P>& part = out.*(field.part);
  const bool made = !part;
  if (made) part.emplace();
  DecodeValue(state, value, (*part).*(field.member));
  if (made && *part == P{}) part = Box<P>{};
}

// The field of record T named `name`, decoded from `value`; false when T has no such field.
template <class T>
bool DecodeField(DecodeState& state, std::string_view name, const Node& value, T& out) {
  bool found = false;
  std::apply(
      [&](const auto&... field) {
        const auto decode_if_named = [&](const auto& f) {
          if (found || f.key != name) return;
          found = true;
          DecodeFieldValue(state, value, f, out);
        };
        (decode_if_named(field), ...);
      },
      Record<T>::kFields);
  return found;
}

// Walks a mapping's entries the way records and string maps both read them: repeated keys are
// reported first, merge keys wait until the explicit keys are decided, and keys an outer mapping
// already decided (while merging) are skipped. `on_entry(key_node, name, value_node)` decodes one;
// `name` lives only for the call.
template <class T, class OnEntry>
bool DecodeEntries(DecodeState& state, const Node& node, T& out, OnEntry&& on_entry) {
  if (!state.CheckDuplicateKeys(node)) return false;
  std::set<std::string>* merged = state.TakeMerged();
  const Node* merge = nullptr;
  for (size_t i = 0; i + 1 < node.content.size() && !state.failed(); i += 2) {
    const Node& key = *node.content[i];
    if (IsMergeKey(key)) {
      merge = node.content[i + 1];
      continue;
    }
    std::string storage;
    std::string_view name;
    if (!DecodeKey(state, key, name, storage)) continue;
    if (merged != nullptr && !merged->emplace(name).second) continue;
    on_entry(key, name, *node.content[i + 1]);
  }
  if (merge != nullptr && !state.failed()) DecodeMerge(state, node, *merge, merged, out);
  return true;
}

template <class T>
bool DecodeRecord(DecodeState& state, const Node& node, T& out) {
  return DecodeEntries(state, node, out, [&](const Node& key, std::string_view name, const Node& value) {
    if (!DecodeField(state, name, value, out) && state.known_fields()) {
      state.FieldNotFound(key, name, Record<T>::kName);
    }
  });
}

template <class M>
bool DecodeStringMap(DecodeState& state, const Node& node, M& out) {
  return DecodeEntries(state, node, out, [&](const Node&, std::string_view name, const Node& value_node) {
    // A new key's value is decoded in its slot, not built aside and moved; a key `out` already
    // holds keeps its value unless the new one decodes.
    if (auto [slot, inserted] = out.try_emplace(std::string(name)); inserted) {
      if (!DecodeValue(state, value_node, slot->second)) out.erase(slot);
      return;
    }
    typename M::mapped_type value{};
    if (DecodeValue(state, value_node, value)) out.insert_or_assign(std::string(name), std::move(value));
  });
}

template <class V>
bool DecodeSequence(DecodeState& state, const Node& node, V& out) {
  using Item = typename V::value_type;
  // A null item decodes to nothing in a list of records (read field by field or by a reader of
  // their own) or scalars, and to an empty slot in a list of optionals, lists, tables, kept
  // nodes or records that ask for it.
  constexpr bool kNullDropped = !NullItemsKept<Item> && !IsOptional<Item>::value && !IsVector<Item>::value &&
                                !IsStringMap<Item>::value && !std::is_same_v<Item, const Node*>;
  out.clear();
  out.reserve(node.content.size());
  for (const Node* item : node.content) {
    if constexpr (kNullDropped) {
      const Node& target = Resolve(*item);
      if (IsNull(target)) continue;
    }
    if constexpr (std::is_class_v<Item>) {
      // Decoded in its slot, which is dropped again when the item cannot be used: a record is
      // not built aside and moved.
      Item& value = out.emplace_back();
      if (!DecodeValue(state, *item, value)) out.pop_back();
    } else {
      Item value{};
      if (DecodeValue(state, *item, value)) out.push_back(value);
    }
    if (state.failed()) return false;
  }
  return true;
}

// Decodes a node that is neither null, an alias nor a document into `out` by its type.
template <class T>
bool DecodePresent(DecodeState& state, const Node& node, T& out) {
  bool shaped = false;  // the node has the shape the target needs
  if constexpr (ReaderRecord<T>) {
    return state.TakeReaderResult(Record<T>::Read(node, out));
  } else if constexpr (IsOptional<T>::value) {
    if (!out) out.emplace();
    return DecodePresent(state, node, *out);
  } else if constexpr (std::is_same_v<T, std::string>) {
    shaped = ScalarToString(node, out);
  } else if constexpr (std::is_same_v<T, bool>) {
    shaped = ScalarToBool(node, out);
  } else if constexpr (std::is_same_v<T, int>) {
    shaped = ScalarToInt(node, out);
  } else if constexpr (std::is_same_v<T, int64_t>) {
    shaped = ScalarToInt64(node, out);
  } else if constexpr (std::is_same_v<T, Int>) {
    shaped = ScalarToInt64(node, out.value);
  } else if constexpr (std::is_same_v<T, uint64_t>) {
    shaped = ScalarToUint64(node, out);
  } else if constexpr (std::is_same_v<T, double>) {
    shaped = ScalarToDouble(node, out);
  } else if constexpr (IsVector<T>::value) {
    if (node.kind == Kind::kSequence) return DecodeSequence(state, node, out);
  } else if constexpr (IsStringMap<T>::value) {
    if (node.kind == Kind::kMapping) return DecodeStringMap(state, node, out);
  } else if constexpr (FieldRecord<T>) {
    if (node.kind == Kind::kMapping) return DecodeRecord(state, node, out);
  } else {
    static_assert(kAlwaysFalse<T>, "no YAML shape for this type: declare a yaml::Record<T>");
  }
  if (shaped) return true;
  state.CannotUnmarshal(node, TypeName<T>());
  return false;
}

// Decodes any node into `out`; false when the node could not be used (the reason is recorded
// in `state`).
template <class T>
bool DecodeValue(DecodeState& state, const Node& node, T& out) {
  if (!state.Enter(node)) return false;
  DepthScope scope(state);
  if constexpr (std::is_same_v<T, const Node*>) {
    out = &node;  // kept as is, aliases included, for a later pass
    return true;
  } else {
    if (node.kind == Kind::kDocument) {
      return node.content.size() == 1 && DecodeValue(state, *node.content[0], out);
    }
    if (node.kind == Kind::kAlias) {
      if (!state.EnterAlias(node)) return false;
      bool good = DecodeValue(state, *node.alias(), out);
      state.LeaveAlias(node);
      return good;
    }
    if (IsNull(node)) {
      out = T{};
      return true;
    }
    return DecodePresent(state, node, out);
  }
}

}  // namespace internal

template <class T>
Status Decode(const Node& node, T& out, const DecodeOptions& options) {
  internal::DecodeState state(options.known_fields);
  internal::DecodeValue(state, node, out);
  return state.Finish();
}

template <class T>
Status DecodeText(std::string_view text, Document& document, T& out, const DecodeOptions& options) {
  OT_ASSIGN_OR_RETURN(document, Parse(text));
  return Decode(document.root(), out, options);
}

}  // namespace ot::yaml
