// The scenario document written as YAML. Records are written in the order of their keys in the
// authored configuration; maps come from std::map and so are written with sorted keys.
#include <concepts>
#include <map>
#include <string>
#include <string_view>

#include "base/printfmt/printfmt.h"
#include "base/yaml/emit.h"
#include "core/engine/model/authoring/probabilities.h"
#include "core/ostrel/theme_yaml.h"
#include "features/quickstart/document.h"

namespace ot::quickstart {

Scalar IntScalar(int64_t value) { return {printfmt::Sprintf("%d", value), "!!int"}; }

Scalar FloatScalar(double value) {
  // A whole number such as 3 comes out of %g as 3 and becomes 3.0 below. Text with a point or an
  // exponent, such as 0.25 or 1e+06, holds a character outside the searched set and is kept.
  std::string text = printfmt::Sprintf("%g", value);
  // A float written without a point or exponent would read back as an integer.
  if (text.find_first_not_of("-0123456789") == std::string::npos) text += ".0";
  return {std::move(text), "!!float"};
}

Scalar TextScalar(std::string value) { return {std::move(value), "!!str"}; }

namespace {

// Builds the node tree: a method makes its node, fills it and returns it by reference for the
// caller to attach with Put or Add. All nodes are made in the one doc_, so WriteDocument emits the
// tree while its Writer is still alive.
class Writer {
 public:
  yaml::Node& Key(std::string_view key) { return yaml::NewScalar(doc_, key); }
  yaml::Node& Text(std::string_view text) { return yaml::NewText(doc_, text); }
  // Strings take the same NewText path as PutText; any other tag is passed on to NewScalar
  // explicitly.
  yaml::Node& Value(const Scalar& s) { return s.Tag == "!!str" ? Text(s.Text) : yaml::NewScalar(doc_, s.Text, s.Tag); }
  yaml::Node& Int(int64_t v) { return Value(IntScalar(v)); }
  yaml::Node& Map() { return yaml::NewMapping(doc_); }
  yaml::Node& List() { return yaml::NewSequence(doc_); }
  void Put(yaml::Node& map, std::string_view key, const yaml::Node& value) { yaml::Append(doc_, map, Key(key), value); }
  void PutText(yaml::Node& map, std::string_view key, std::string_view text) { Put(map, key, Text(text)); }
  void Add(yaml::Node& list, const yaml::Node& item) { yaml::Append(doc_, list, item); }

  // A distribution wins over options when both are set. With neither, the options key is still
  // written, holding an empty list. A share of 1 is written as 1.0 by way of FloatScalar.
  yaml::Node& Taxonomy(const TaxonomyDoc& t) {
    yaml::Node& node = Map();
    if (!t.Distribution.empty()) {
      yaml::Node& dist = Map();
      for (const auto& [value, share] : t.Distribution) yaml::Append(doc_, dist, Key(value), Value(FloatScalar(share)));
      Put(node, "distribution", dist);
    } else {
      yaml::Node& options = List();
      for (const std::string& option : t.Options) Add(options, Text(option));
      Put(node, "options", options);
    }
    return node;
  }

  yaml::Node& Metadata(const MetadataDoc& m) {
    yaml::Node& node = Map();
    PutText(node, "display_name", m.DisplayName);
    PutText(node, "tagline", m.Tagline);
    PutText(node, "description", m.Description);
    PutText(node, "category", m.Category);
    yaml::Node& tags = List();
    Add(tags, Text("Quickstart"));
    Put(node, "tags", tags);
    PutText(node, "domain", m.Domain);
    PutText(node, "author", "Ostrel Quickstart");
    PutText(node, "version", "0.1");
    return node;
  }

  // At most one key follows name and func, chosen by func. A func other than the three below gets
  // those two keys alone, so a new one that takes a parameter needs its own line here.
  yaml::Node& Field(const FieldDoc& f) {
    yaml::Node& node = Map();
    PutText(node, "name", f.Name);
    PutText(node, "func", f.Func);
    if (f.Func == "default") Put(node, "init", Value(f.Init));
    if (f.Func == "faker") PutText(node, "template", f.Template);
    if (f.Func == "asset") PutText(node, "album", f.Album);
    return node;
  }

  // An empty list adds no key: a machine without counters has no counters entry rather than an
  // empty one.
  void Fields(yaml::Node& fields, std::string_view key, const std::vector<FieldDoc>& list) {
    if (list.empty()) return;
    yaml::Node& node = List();
    for (const FieldDoc& f : list) Add(node, Field(f));
    Put(fields, key, node);
  }

  yaml::Node& Action(const ActionDoc& a) {
    yaml::Node& node = Map();
    PutText(node, "type", a.Type);
    // The early return keeps field, operator and value out of a transition, even when the struct
    // has them set.
    if (a.Type == "transition") {
      PutText(node, "state", a.State);
      return node;
    }
    PutText(node, "field", a.Field);
    PutText(node, "operator", a.Operator);
    Put(node, "value", Value(a.Value));
    return node;
  }

  yaml::Node& State(const StateDoc& s) {
    yaml::Node& node = Map();
    if (!s.Description.empty()) PutText(node, "description", s.Description);
    // A terminal state gets neither events nor probabilities, whatever else the struct holds.
    if (s.Terminal) {
      Put(node, "terminal", yaml::NewScalar(doc_, "true", "!!bool"));
      return node;
    }
    yaml::Node& events = List();
    for (const EventDoc& e : s.Events) {
      yaml::Node& event = Map();
      PutText(event, "name", e.Name);
      yaml::Node& actions = List();
      for (const ActionDoc& a : e.Actions) Add(actions, Action(a));
      Put(event, "actions", actions);
      Add(events, event);
    }
    Put(node, "events", events);
    // The state's single row is wrapped as a one-row matrix without age keys, and the authoring
    // model's own marshaller decides how it is spelled.
    Put(node, "probabilities", authoring::RawProbabilityMatrix{.Rows = {s.Row}, .AgeKeys = {}}.MarshalYAML(doc_));
    return node;
  }

  yaml::Node& Machine(const MachineDoc& m) {
    yaml::Node& node = Map();
    yaml::Node& spawn = Map();
    Put(spawn, "seed", Int(m.Seed));
    Put(node, "spawn", spawn);
    PutText(node, "init_state", m.InitState);
    yaml::Node& fields = Map();
    Fields(fields, "taxonomy", m.Taxonomy);
    Fields(fields, "counters", m.Counters);
    Fields(fields, "dimensions", m.Dimensions);
    Fields(fields, "measures", m.Measures);
    Put(node, "fields", fields);
    yaml::Node& states = Map();
    for (const auto& [name, state] : m.States) Put(states, name, State(state));
    Put(node, "states", states);
    return node;
  }

  yaml::Node& Asset(const AssetAlbum& a) {
    yaml::Node& node = Map();
    PutText(node, "prefix", a.Prefix);
    PutText(node, "format", a.Format);
    Put(node, "width", Int(a.Width));
    Put(node, "height", Int(a.Height));
    Put(node, "duration", Int(a.Duration));
    Put(node, "count", Int(a.Count));
    PutText(node, "base_url", a.BaseURL);
    return node;
  }

  yaml::Node& Scenario(const ScenarioDoc& d) {
    yaml::Node& root = Map();
    PutText(root, "type", "ostrel_scenario");
    PutText(root, "name", d.Name);
    yaml::Node& taxonomy = Map();
    for (const auto& [name, t] : d.Taxonomy) Put(taxonomy, name, Taxonomy(t));
    Put(root, "taxonomy", taxonomy);
    Put(root, "metadata", Metadata(d.Metadata));
    yaml::Node& machines = Map();
    for (const auto& [name, m] : d.Machines) Put(machines, name, Machine(m));
    Put(root, "state_machines", machines);
    if (!d.Assets.empty()) {
      yaml::Node& assets = Map();
      // The map puts the listed albums in name order. emplace keeps the first album of a name and
      // drops later ones, so the YAML keys stay unique. The string_view keys point into the
      // albums, which must stay unchanged until the loop below ends.
      std::map<std::string_view, const AssetAlbum*> by_name;
      for (const AssetAlbum* a : d.Assets) by_name.emplace(a->Name, a);
      for (const auto& [name, a] : by_name) Put(assets, name, Asset(*a));
      Put(root, "assets", assets);
    }
    return root;
  }

 private:
  yaml::Document doc_;
};

// A record of texts and records of texts as a mapping under its keys, every empty text left
// out; nothing when all its texts are empty.
template <class T>
yaml::Node* RecordNode(yaml::Document& doc, const T& record) {
  yaml::Node& node = yaml::NewMapping(doc);
  bool any = false;
  // kFields is a tuple of descriptors, each with a key and a member pointer. The comma fold calls
  // put from left to right, so the keys come out in the order of kFields.
  std::apply(
      [&](const auto&... field) {
        auto put = [&](const auto& f) {
          const auto& member = record.*(f.member);
          // Strings are the leaves; a member of another type must be a record with kFields of its
          // own. A nested record whose texts are all empty returns null, so its key is dropped and
          // `any` stays as it was.
          if constexpr (std::same_as<std::decay_t<decltype(member)>, std::string>) {
            if (member.empty()) return;
            yaml::Append(doc, node, yaml::NewScalar(doc, f.key), yaml::NewText(doc, member));
            any = true;
          } else if (yaml::Node* inner = RecordNode(doc, member)) {
            yaml::Append(doc, node, yaml::NewScalar(doc, f.key), *inner);
            any = true;
          }
        };
        (put(field), ...);
      },
      yaml::Record<T>::kFields);
  return any ? &node : nullptr;
}

}  // namespace

Result<std::string> ThemeYAML(const ostrel::Theme& theme) {
  yaml::Document doc;
  // A theme with no text set gives null here, and an empty mapping is emitted in its place.
  yaml::Node* node = RecordNode(doc, theme);
  return yaml::Emit(node ? *node : yaml::NewMapping(doc));
}

Result<std::string> WriteDocument(const ScenarioDoc& doc) {
  Writer writer;
  return yaml::Emit(writer.Scenario(doc));
}

}  // namespace ot::quickstart
