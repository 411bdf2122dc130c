/*
 * Turns a graph's node table, the model table, the keys held and the run's overrides into one
 * settled call per node. OverridesOf first folds override lists into maps, then Resolve takes each
 * row through Merged, ChooseVendor and a model lookup, in that order, because the model depends on
 * the vendor finally chosen. Bad overrides are carried along as notes, while a missing key or
 * model fails the whole resolution. Check walks the same table ahead of any run and tests each
 * vendor a row could end up with, using the fallback list that ChooseVendor reads.
 */
#include "agentics/workflows/plan/plan.h"

#include <algorithm>

#include "base/printfmt/printfmt.h"

namespace ot::modelplan {

namespace {

bool KnownTier(std::string_view tier) { return std::ranges::find(kTiers, tier) != std::end(kTiers); }
// The empty effort counts as known because kEfforts contains it; the empty tier does not.
bool KnownEffort(std::string_view effort) { return std::ranges::find(kEfforts, effort) != std::end(kEfforts); }

// Why a (vendor, tier) pair names no table entry: the vendor's parse error or "unknown tier %q".
Status CheckModelKey(const ModelKey& key) {
  // The vendor is tested first, so a key wrong in both parts reports only its vendor.
  if (auto vendor = provider::ParseVendor(key.Provider.Name); !vendor.ok()) return vendor.error();
  if (!KnownTier(key.Tier)) return printfmt::Errorf("unknown tier %q", key.Tier);
  return {};
}

std::string ModelOf(const Models& models, const Vendor& vendor, std::string_view tier) {
  auto it = models.find(ModelKey{vendor, Tier(tier)});
  return it == models.end() ? std::string() : it->second;
}

bool Has(const std::vector<Field>& fields, std::string_view field) {
  return std::ranges::find(fields, field) != fields.end();
}

// The row with its override applied; unknown override values become notes in Info.
Call Merged(const NodeRow& row, const NodeOverride* override) {
  Call call{.Graph = row.Graph, .Node = row.Node, .Provider = row.Provider, .Tier = row.Tier, .Effort = row.Effort};
  if (!override) return call;
  // An empty provider means no override, so a failed parse leaves a note only when there was text
  // to parse. The tier below works alike: "turbo" over a "fast" row keeps "fast" and adds a note.
  if (auto vendor = provider::ParseVendor(override->Provider); vendor.ok()) {
    call.Provider = *vendor;
    call.Overridden.push_back("provider");
  } else if (!override->Provider.empty()) {
    call.Info.push_back(printfmt::Sprintf("override provider %q not applied: unknown provider", override->Provider));
  }
  if (KnownTier(override->Tier)) {
    call.Tier = override->Tier;
    call.Overridden.push_back("tier");
  } else if (!override->Tier.empty()) {
    call.Info.push_back(printfmt::Sprintf("override tier %q not applied: unknown tier", override->Tier));
  }
  // Emptiness has to be tested first here, since KnownEffort accepts "". Without it, an override
  // of the tier alone would also wipe the row's effort and list "effort" as overridden.
  if (!override->Effort.empty()) {
    if (KnownEffort(override->Effort)) {
      call.Effort = override->Effort;
      call.Overridden.push_back("effort");
    } else {
      call.Info.push_back(printfmt::Sprintf("override effort %q not applied: unknown effort", override->Effort));
    }
  }
  return call;
}

struct Chosen {
  Vendor vendor;
  Reason reason;
};

// First rule that applies: a provider override with a key, the user's preference with a key,
// the call's own vendor with a key, the first fallback vendor with a key.
ot::Result<Chosen> ChooseVendor(const Call& call, const Available& available) {
  // An empty vendor stands for no choice, so it never matches, whatever the set holds.
  auto keyed = [&](const Vendor& v) { return !v.empty() && available.Vendors.contains(v); };
  // call.Provider holds either the row's vendor or the override, and Overridden tells which. With
  // keys for both, a row on Anthropic and a preference for Gemini give Gemini; an explicit
  // override to Anthropic gives Anthropic. An override without a key falls through to the later
  // rules.
  if (Has(call.Overridden, "provider") && keyed(call.Provider)) return Chosen{call.Provider, "preferred"};
  if (keyed(available.Preferred)) return Chosen{available.Preferred, "user_preference"};
  if (keyed(call.Provider)) return Chosen{call.Provider, "preferred"};
  for (const Vendor& vendor : FallbackOrder()) {
    if (keyed(vendor)) return Chosen{vendor, "fallback"};
  }
  return Fail(Error::From(ErrNoVendor));
}

// Notes on overrides that no call of the graph took, sorted.
std::vector<std::string> Unapplied(std::string_view graph, const NodeTable& table, const Overrides& overrides) {
  std::vector<std::string> notes;
  if (overrides.Nodes) {
    for (const auto& [key, override] : *overrides.Nodes) {
      // Tested before the row search so that an override for another graph gets one note, not a
      // second about a missing node.
      if (key.Graph != graph) {
        notes.push_back(printfmt::Sprintf("override of node %s of graph %s not applied: the run is graph %s", key.Node,
                                          key.Graph, graph));
        continue;
      }
      const bool has_row = std::ranges::any_of(table, [&](const NodeRow& row) {
        return row.Graph == graph && row.Node == key.Node;
      });
      if (!has_row) {
        notes.push_back(
            printfmt::Sprintf("override of node %s not applied: graph %s has no such node", key.Node, graph));
      }
    }
  }
  if (overrides.Models) {
    for (const auto& [key, model] : *overrides.Models) {
      // Model overrides apply by vendor and tier, not by node, so the test is whether the key and
      // name are usable.
      if (Status valid = CheckModelKey(key); !valid.ok()) {
        notes.push_back(printfmt::Sprintf("model override %s %s %q not applied: %v", key.Provider.Name, key.Tier,
                                          model, valid.error()));
      } else if (model.empty()) {
        notes.push_back(
            printfmt::Sprintf("model override %s %s not applied: names no model", key.Provider.Name, key.Tier));
      }
    }
  }
  std::ranges::sort(notes);
  return notes;
}

// The keyed map of entries (last of a key wins) and a note for each replaced entry.
template <class Key, class Value, class Entry, class KeyOf, class ValueOf, class NoteOf>
std::optional<std::map<Key, Value>> Keyed(const std::vector<Entry>& entries, KeyOf key_of, ValueOf value_of,
                                          NoteOf note_of, std::vector<std::string>& notes) {
  // No entries gives nullopt rather than an empty map, and readers of Overrides skip the absent
  // map.
  if (entries.empty()) return std::nullopt;
  std::map<Key, Value> out;
  std::map<Key, size_t> last;
  // A first pass finds the last index of each key, so the second can note replaced entries in
  // their original order. For keys A, B, A, last[A] is 2 and last[B] is 1: entry 0 is noted and A
  // takes its value from entry 2.
  for (size_t i = 0; i < entries.size(); ++i) last[key_of(entries[i])] = i;
  for (size_t i = 0; i < entries.size(); ++i) {
    const Key key = key_of(entries[i]);
    out[key] = value_of(entries[i]);
    if (last[key] != i) notes.push_back(note_of(entries[i]));
  }
  return out;
}

}  // namespace

// Built on the first call, once even under concurrent callers, and the reference stays valid
// afterwards.
const std::vector<Vendor>& FallbackOrder() {
  static const std::vector<Vendor> order = {provider::VendorAnthropic, provider::VendorGemini, provider::VendorOpenAI};
  return order;
}

Available AvailableFor(const provider::Credentials& credentials) {
  Available out{.Preferred = credentials.Preferred()};
  for (const Vendor& vendor : credentials.Vendors()) out.Vendors.insert(vendor);
  return out;
}

ot::Result<Offer> OfferFor(const provider::Credentials& credentials, const Models& models) {
  // An empty Call has no vendor and no overrides, which leaves only the user's preference and then
  // the fallback order to decide.
  OT_ASSIGN_OR_RETURN(Chosen chosen, ChooseVendor(Call{}, AvailableFor(credentials)));
  Offer offer{.Vendors = credentials.Vendors()};
  // A tier without a model still gets a choice, with an empty name, where Resolve would fail.
  for (std::string_view tier : kTiers) offer.Choices.push_back({Tier(tier), ModelOf(models, chosen.vendor, tier)});
  return offer;
}

// Both calls append to the same Replaced list, so node notes come before model notes.
Overrides OverridesOf(const std::vector<NodeEntry>& nodes, const std::vector<ModelEntry>& models) {
  Overrides out;
  out.Nodes = Keyed<NodeKey, NodeOverride>(
      nodes, [](const NodeEntry& e) { return e.Key; }, [](const NodeEntry& e) { return e.Override; },
      [](const NodeEntry& e) {
        return printfmt::Sprintf("override of node %s of graph %s replaced by a later entry", e.Key.Node, e.Key.Graph);
      },
      out.Replaced);
  out.Models = Keyed<ModelKey, std::string>(
      models, [](const ModelEntry& e) { return e.Key; }, [](const ModelEntry& e) { return e.Model; },
      [](const ModelEntry& e) {
        return printfmt::Sprintf("model override %s %s %q replaced by a later entry", e.Key.Provider.Name, e.Key.Tier,
                                 e.Model);
      },
      out.Replaced);
  return out;
}

// Stops at the first node that cannot be settled and returns no partial plan. A graph without rows
// gives an empty plan, not an error.
ot::Result<Resolved> Resolve(std::string_view graph, const NodeTable& table, const Models& models,
                             const Available& available, const Overrides& overrides) {
  Resolved out;
  for (const NodeRow& row : table) {
    if (row.Graph != graph) continue;
    const NodeOverride* override = nullptr;
    if (overrides.Nodes) {
      if (auto it = overrides.Nodes->find(NodeKey{row.Graph, row.Node}); it != overrides.Nodes->end()) {
        override = &it->second;
      }
    }
    Call call = Merged(row, override);
    ot::Result<Chosen> chosen = ChooseVendor(call, available);
    if (!chosen.ok()) return Fail(printfmt::Errorf("graph %s node %s: %w", graph, row.Node, chosen.error()));
    call.Provider = chosen->vendor;
    call.Reason = chosen->reason;
    call.Model = ModelOf(models, call.Provider, call.Tier);
    if (overrides.Models) {
      // Looked up by the chosen vendor, not the row's. If a "deep" row on Anthropic falls back to
      // Gemini, an override for Gemini "deep" applies and one for Anthropic "deep" does not. An
      // empty name keeps the table's model.
      auto it = overrides.Models->find(ModelKey{call.Provider, call.Tier});
      if (it != overrides.Models->end() && !it->second.empty()) {
        call.Model = it->second;
        call.Overridden.push_back("model");
      }
    }
    // Tested after the override, which may supply a model the table lacks.
    if (call.Model.empty()) {
      return Fail(printfmt::Errorf("plan: graph %s node %s: vendor %s has no %s model", graph, row.Node,
                                   call.Provider.Name, call.Tier));
    }
    out.Plan[row.Node] = std::move(call);
  }
  out.Notes = overrides.Replaced;
  for (std::string& note : Unapplied(graph, table, overrides)) out.Notes.push_back(std::move(note));
  return out;
}

Status Check(std::string_view graph, const std::vector<std::string>& call_nodes, const NodeTable& table,
             const Models& models) {
  std::vector<Error> problems;
  std::map<std::string, int64_t> rows;
  for (const NodeRow& row : table) {
    if (row.Graph != graph) continue;
    // Counted before the row is validated, so a row with a bad vendor or tier is not also reported
    // as missing.
    ++rows[row.Node];
    if (std::ranges::find(call_nodes, row.Node) == call_nodes.end()) {
      problems.push_back(
          printfmt::Errorf("plan: a row names node %s, which is not a call node of graph %s", row.Node, graph));
    }
    if (Status valid = CheckModelKey({row.Provider, row.Tier}); !valid.ok()) {
      problems.push_back(printfmt::Errorf("plan: graph %s node %s: %w", graph, row.Node, valid.error()));
      continue;
    }
    if (!KnownEffort(row.Effort)) {
      problems.push_back(printfmt::Errorf("plan: graph %s node %s: unknown effort %q", graph, row.Node, row.Effort));
    }
    // Depending on the keys held, a run may land on any fallback vendor, so each needs a model for
    // this tier. The row's own vendor is added only when it is outside that order, which avoids
    // reporting it twice.
    std::vector<Vendor> reachable;
    if (std::ranges::find(FallbackOrder(), row.Provider) == FallbackOrder().end()) reachable.push_back(row.Provider);
    reachable.insert(reachable.end(), FallbackOrder().begin(), FallbackOrder().end());
    for (const Vendor& vendor : reachable) {
      if (ModelOf(models, vendor, row.Tier).empty()) {
        problems.push_back(printfmt::Errorf("plan: graph %s node %s can resolve to vendor %s, which has no %s model",
                                            graph, row.Node, vendor.Name, row.Tier));
      }
    }
  }
  // Catches both a node without a row (0) and one with duplicates (2 or more), whose later row
  // would overwrite the earlier in Resolve's plan.
  for (const std::string& node : call_nodes) {
    const int64_t count = rows.contains(node) ? rows[node] : 0;
    if (count != 1) {
      problems.push_back(
          printfmt::Errorf("plan: call node %s of graph %s has %d rows, want exactly one", node, graph, count));
    }
  }
  if (problems.empty()) return {};
  return Error::Join(std::move(problems));
}

}  // namespace ot::modelplan
