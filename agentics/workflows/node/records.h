// The small records workflow nodes exchange with the engine, its event log and its clients:
// the question a paused run asks, the decision that answers it, a routed edge, and the record
// of one tool call made by a graph step. Their JSON forms are the event log's and the API's.
#pragma once

#include <string>
#include <string_view>
#include <tuple>

#include "base/jsonrecord/raw_json.h"
#include "base/jsonrecord/record.h"

namespace ot::node {

using NodeID = std::string;    // a node's name, unique within its graph
using Outcome = std::string;   // how a node ended; edges are labelled with it
using CaseName = std::string;  // one case of a branch node

// What a paused run asks.
struct Ask {
  std::string ID{};
  std::string Reason{};
  jsonrecord::RawJSON Payload{};
  friend bool operator==(const Ask&, const Ask&) = default;
};

// The answer to an ask.
struct Decision {
  std::string AskID{};
  std::string Approver{};
  jsonrecord::RawJSON Body{};
  friend bool operator==(const Decision&, const Decision&) = default;
};

// One routed outcome of a node.
struct Edge {
  NodeID From{};
  Outcome On{};
  NodeID To{};
  std::string Description{};
  friend bool operator==(const Edge&, const Edge&) = default;
};

// One tool call made by a graph step. Output is absent when the call failed.
struct ToolResult {
  std::string ID{};
  std::string Step{};
  std::string Tool{};
  jsonrecord::RawJSON Input{};
  jsonrecord::RawJSON Output{};
  std::string Error{};
  bool Mutates = false;
  bool Failed() const { return !Error.empty(); }
  friend bool operator==(const ToolResult&, const ToolResult&) = default;
};

}  // namespace ot::node

namespace ot::jsonrecord {

template <>
struct Record<node::Ask> {
  using R = node::Ask;
  static constexpr std::string_view kName = "node.Ask";
  static constexpr auto kFields = std::tuple{Field("id", &R::ID), Field("reason", &R::Reason, kOmitEmpty),
                                             Field("payload", &R::Payload, kOmitEmpty)};
};

template <>
struct Record<node::Decision> {
  using R = node::Decision;
  static constexpr std::string_view kName = "node.Decision";
  static constexpr auto kFields = std::tuple{Field("ask_id", &R::AskID), Field("approver", &R::Approver, kOmitEmpty),
                                             Field("body", &R::Body, kOmitEmpty)};
};

template <>
struct Record<node::Edge> {
  using R = node::Edge;
  static constexpr std::string_view kName = "node.Edge";
  static constexpr auto kFields = std::tuple{Field("from", &R::From), Field("on", &R::On), Field("to", &R::To),
                                             Field("description", &R::Description, kOmitEmpty)};
};

template <>
struct Record<node::ToolResult> {
  using R = node::ToolResult;
  static constexpr std::string_view kName = "node.ToolResult";
  static constexpr auto kFields =
      std::tuple{Field("id", &R::ID, kOmitEmpty),        Field("step", &R::Step, kOmitEmpty),
                 Field("tool", &R::Tool),                Field("input", &R::Input, kOmitEmpty),
                 Field("output", &R::Output, kOmitEmpty), Field("error", &R::Error, kOmitEmpty),
                 Field("mutates", &R::Mutates, kOmitEmpty)};
};

}  // namespace ot::jsonrecord
