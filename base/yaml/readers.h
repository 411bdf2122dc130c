// Helpers for custom readers: blocks whose shape their own code checks.
//
//   ot::Status ReadEffects(const yaml::Node& node, RawEffects& out) {
//     return yaml::DecodeKnown(node, "effects", {"add", "remove"}, out.lists);
//   }
//
// Type errors made here are TypeErrors errors, so the decoder that called the reader appends
// their lines to its own and carries on. Pure functions; thread-safe.
#pragma once

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/error.h"
#include "base/printfmt/printfmt.h"
#include "base/yaml/decode.h"
#include "base/yaml/node.h"
#include "base/yaml/type_errors.h"

namespace ot::yaml {

// A TypeErrors error of one line: "line N: " + the formatted text, N being the node's line.
template <class... A>
Error TypeError(const Node& node, std::string_view format, A&&... args) {
  return MakeTypeErrors(
      {"line " + std::to_string(node.line) + ": " + printfmt::Sprintf(format, std::forward<A>(args)...)});
}

// Nothing when `node` is not a mapping or each of its keys is accepted; else a TypeErrors with
// one line per other key, in document order: `line N: <label>: unknown field "key"`. Merge keys
// (`<<`) are left to the decoder, which merges them.
Status CheckKnownFields(const Node& node, std::string_view label, std::span<const std::string_view> accepted);
inline Status CheckKnownFields(const Node& node, std::string_view label,
                               std::initializer_list<std::string_view> accepted) {
  return CheckKnownFields(node, label, std::span<const std::string_view>(accepted.begin(), accepted.size()));
}

// Gathers results into one: successes are skipped; the first error that is not a TypeErrors is
// returned at once, unchanged (lines gathered so far are dropped); the lines of TypeErrors are
// joined into one TypeErrors. With a label, each line "line N: text" becomes
// "line N: <label>: text" (a line without the "line N: " prefix gets "<label>: " in front).
Status JoinTypeErrors(std::string_view label, std::span<const Status> results);
template <class... R>
Status JoinTypeErrors(std::string_view label, const R&... results) {
  const Status list[] = {results...};
  return JoinTypeErrors(label, std::span<const Status>(list, sizeof...(R)));
}

// CheckKnownFields, then a (non-strict) decode of `node` into `out`. When the decode fails the
// result is the two joined without a label, else the key check's result alone.
template <class T>
Status DecodeKnown(const Node& node, std::string_view label, std::span<const std::string_view> accepted, T& out) {
  Status keys = CheckKnownFields(node, label, accepted);
  Status decoded = Decode(node, out);
  if (!decoded.ok()) return JoinTypeErrors("", keys, decoded);
  return keys;
}
template <class T>
Status DecodeKnown(const Node& node, std::string_view label, std::initializer_list<std::string_view> accepted, T& out) {
  return DecodeKnown(node, label, std::span<const std::string_view>(accepted.begin(), accepted.size()), out);
}

// The keys, in document order, of the mapping under the first entry of `block` whose key text
// is `key`; empty when there is no such entry or its value is not a mapping. Aliases are
// followed.
std::vector<std::string> MappingKeyOrder(const Node& block, std::string_view key);

}  // namespace ot::yaml
