// Which vendor, tier, effort and model each call node of a workflow uses.
//
//   modelplan::Available available = plan::AvailableFor(credentials);
//   modelplan::Overrides overrides = plan::OverridesOf(node_entries, model_entries);
//   OT_ASSIGN_OR_RETURN(modelplan::Resolved resolved, modelplan::Resolve("generate", nodes, models, available, overrides));
//   const modelplan::Call& call = resolved.Plan.at("draft");   // call.Provider, call.Model, call.Reason
//
// The node table gives every call node a default vendor, tier and effort; the model table
// names the model of each (vendor, tier). Resolve applies the run's overrides, chooses a
// vendor the run holds a key for and records why; overrides that could not be applied become
// notes, never failures. Check verifies the node table against a graph at start-up.
// Pure functions over plain values; thread-safe.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "agentics/workflows/provider/message.h"
#include "agentics/workflows/provider/vendor.h"
#include "base/errors/error.h"

namespace ot::modelplan {

using provider::Vendor;

// "fast", "balanced" or "deep".
using Tier = std::string;
// The tiers, in order.
inline constexpr std::string_view kTiers[] = {"fast", "balanced", "deep"};
// The accepted efforts, in order; the empty effort leaves the vendor's default.
inline constexpr std::string_view kEfforts[] = {"", "low", "medium", "high", "xhigh", "max"};

// The order in which a vendor is chosen when neither an override nor a preference applies.
const std::vector<Vendor>& FallbackOrder();

inline constexpr Sentinel ErrNoVendor{"plan: no key is available for any vendor"};

struct ModelKey {
  Vendor Provider{};
  modelplan::Tier Tier{};
  friend auto operator<=>(const ModelKey&, const ModelKey&) = default;
};
// Model names by (vendor, tier); an absent key and an empty name both mean no model.
using Models = std::map<ModelKey, std::string>;

struct NodeRow {
  std::string Graph{};
  std::string Node{};
  Vendor Provider{};
  modelplan::Tier Tier{};
  provider::Effort Effort{};
};
using NodeTable = std::vector<NodeRow>;

struct NodeKey {
  std::string Graph{};
  std::string Node{};
  friend auto operator<=>(const NodeKey&, const NodeKey&) = default;
};

// Each field empty when it is not overridden.
struct NodeOverride {
  std::string Provider{};
  std::string Tier{};
  std::string Effort{};
  friend bool operator==(const NodeOverride&, const NodeOverride&) = default;
};

struct NodeEntry {
  NodeKey Key{};
  NodeOverride Override{};
};
struct ModelEntry {
  ModelKey Key{};
  std::string Model{};
};

struct Overrides {
  std::optional<std::map<NodeKey, NodeOverride>> Nodes{};
  std::optional<modelplan::Models> Models{};
  std::vector<std::string> Replaced{};  // notes on entries replaced by later ones
};

struct Available {
  std::set<Vendor> Vendors{};  // those with a key
  Vendor Preferred{};
};

// An overridden field: "provider", "tier", "effort" or "model".
using Field = std::string;
// Why a vendor was chosen: "preferred", "user_preference" or "fallback".
using Reason = std::string;

struct Call {
  std::string Graph{};
  std::string Node{};
  Vendor Provider{};
  modelplan::Tier Tier{};
  provider::Effort Effort{};
  std::string Model{};
  modelplan::Reason Reason{};
  std::vector<Field> Overridden{};  // in the order applied
  std::vector<std::string> Info{};  // overrides of this node that were not applied
  friend bool operator==(const Call&, const Call&) = default;
};

// Calls by node name, for one graph.
using Plan = std::map<std::string, Call>;

struct Resolved {
  modelplan::Plan Plan{};
  std::vector<std::string> Notes{};
};

struct Choice {
  modelplan::Tier Tier{};
  std::string Model{};
  friend bool operator==(const Choice&, const Choice&) = default;
};
struct Offer {
  std::vector<Vendor> Vendors{};  // holding keys, sorted
  std::vector<Choice> Choices{};  // one per tier, in tier order
};

Available AvailableFor(const provider::Credentials& credentials);
// The models of each tier for the vendor the keys select; ErrNoVendor when there is none.
ot::Result<Offer> OfferFor(const provider::Credentials& credentials, const Models& models);
// Later entries of one key win; each replaced entry leaves a note.
Overrides OverridesOf(const std::vector<NodeEntry>& nodes, const std::vector<ModelEntry>& models);
ot::Result<Resolved> Resolve(std::string_view graph, const NodeTable& table, const Models& models,
                             const Available& available, const Overrides& overrides);
// Every problem of the graph's rows, one per line; ok when there is none.
Status Check(std::string_view graph, const std::vector<std::string>& call_nodes, const NodeTable& table,
             const Models& models);

}  // namespace ot::modelplan
