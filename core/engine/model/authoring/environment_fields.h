// The shared reader shape of the environment's records: a key check with the block's label,
// then a plain (not strict) decode of the node into the record's fields.
//
//   template <> struct EnvFields<RawEnvLayer> {
//     static constexpr std::string_view kName = "authoring.RawEnvLayer";
//     static constexpr auto kFields = std::tuple{yaml::Field("type", &RawEnvLayer::Type), ...};
//   };
//   Status ReadEnvLayer(const yaml::Node& node, RawEnvLayer& out) {
//     return ReadEnvBlock(node, kLayerLabel, kLayerKeys, out);
//   }
//
// The records themselves have readers (yaml::Record<T>::Read), so the fields are decoded through
// EnvPlain<T>, a T that the decoder reads field by field.
#pragma once

#include <span>
#include <string_view>
#include <utility>

#include "base/errors/error.h"
#include "base/yaml/decode.h"
#include "base/yaml/node.h"
#include "base/yaml/readers.h"
#include "base/yaml/record.h"

namespace ot::authoring {

// Specialise for each environment record: kName (the name messages print) and kFields (its keys
// and members, in field order).
template <class T>
struct EnvFields;

// T, decoded field by field.
template <class T>
struct EnvPlain : T {};

}  // namespace ot::authoring

template <class T>
struct ot::yaml::Record<ot::authoring::EnvPlain<T>> {
  static constexpr std::string_view kName = ot::authoring::EnvFields<T>::kName;
  static constexpr auto kFields = ot::authoring::EnvFields<T>::kFields;
};

namespace ot::authoring {

// yaml::DecodeKnown into a fresh T that then replaces `out`, whatever the result (a value that
// did not decode stays empty, the others keep what was decoded).
template <class T>
Status ReadEnvBlock(const yaml::Node& node, std::string_view label, std::span<const std::string_view> accepted,
                    T& out) {
  EnvPlain<T> plain;
  Status result = yaml::DecodeKnown(node, label, accepted, plain);
  out = std::move(static_cast<T&>(plain));
  return result;
}

}  // namespace ot::authoring
