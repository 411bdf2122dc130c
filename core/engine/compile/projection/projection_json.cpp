// The JSON form of the view: one field descriptor per record, keys in the view's order.
#include "base/timetext/time.h"
#include "core/engine/compile/projection/projection.h"
#include "core/engine/render/json_record.h"
#include "core/engine/render/render_json.h"

namespace ot::render {

using namespace ot::projection;  // NOLINT: the records described here
using model::Parameter;

// The keys here are all optional, so a policy with nothing set has no key to write. The owning
// entity decides separately whether the "spawn" key appears.
template <>
struct Describe<model::SpawnPolicy> {
  // std::array deduces both its length and its element type from the list. Adding a line is
  // therefore enough to add a key, but the entries of one record must share one type, so Field,
  // Custom and Inline have to yield the same descriptor type. The order of the lines is the order
  // of the output, which KeysOfEveryRecordInOrder pins.
  static constexpr auto kFields = std::array{
      Field<&model::SpawnPolicy::Seed>("seed", Omit::kEmpty),
      Field<&model::SpawnPolicy::MinActive>("min_active", Omit::kEmpty),
      Field<&model::SpawnPolicy::Probability>("probability", Omit::kEmpty),
      Field<&model::SpawnPolicy::Count>("count", Omit::kEmpty),
  };
};

// Metadata is free text and tags with no required part. Every key drops out when its member is
// empty, and a reader has to treat a missing key as an empty value.
template <>
struct Describe<model::Metadata> {
  static constexpr auto kFields = std::array{
      Field<&model::Metadata::DisplayName>("display_name", Omit::kEmpty),
      Field<&model::Metadata::Tagline>("tagline", Omit::kEmpty),
      Field<&model::Metadata::Description>("description", Omit::kEmpty),
      Field<&model::Metadata::Context>("context", Omit::kEmpty),
      Field<&model::Metadata::Category>("category", Omit::kEmpty),
      Field<&model::Metadata::Tags>("tags", Omit::kEmpty),
      Field<&model::Metadata::Domain>("domain", Omit::kEmpty),
      Field<&model::Metadata::Author>("author", Omit::kEmpty),
      Field<&model::Metadata::Version>("version", Omit::kEmpty),
  };
};

template <>
struct Describe<model::TimingConfig> {
  // Neither member has a plain JSON form, so both go through Custom writers. The duration is
  // written as the bare count() of its own unit, so changing the duration type would change the
  // number with no other sign. The start time becomes RFC 3339 text. With kNever there is no
  // presence test to run, hence the nullptr.
  static constexpr auto kFields = std::array{
      Custom<model::TimingConfig>(
          "turn_duration", Omit::kNever, nullptr,
          [](Writer& w, const model::TimingConfig& t) { w.Int(static_cast<int64_t>(t.TurnDuration.count())); }),
      Custom<model::TimingConfig>(
          "start_time", Omit::kNever, nullptr,
          [](Writer& w, const model::TimingConfig& t) { w.String(timetext::FormatRFC3339Nano(t.StartTime)); }),
  };
};

template <>
struct Describe<model::TaxonomyDefinition> {
  using T = model::TaxonomyDefinition;
  // The key "nested_distributions" is fed by the member ConditionalDistributions; in the other
  // entries the key follows the member name. Renaming the member must leave the key alone, since
  // readers know only the key.
  static constexpr auto kFields = std::array{
      Field<&T::Dependency>("dependency", Omit::kEmpty),
      Field<&T::Type>("type", Omit::kEmpty),
      Field<&T::Distribution>("distribution", Omit::kEmpty),
      Field<&T::ConditionalDistributions>("nested_distributions", Omit::kEmpty),
      Field<&T::Weights>("weights", Omit::kEmpty),
      Field<&T::Lookups>("lookups", Omit::kEmpty),
      Field<&T::Options>("options", Omit::kEmpty),
  };
};

// An entry lists one value per attribute position of its catalog, null where it has none.
void WriteCatalogEntries(Writer& w, const model::Catalog& c) {
  // Entries are written from the catalog, not from the entry alone, because the row width comes
  // from AttrNames. With the names a, sku, w and an entry that has values only at positions 1 and
  // 2, the row is [null,"k",2.5]; an entry with just position 0 gives [1,null,null].
  w.BeginArray();
  for (const model::CatalogEntry& e : c.Entries) {
    w.BeginObject();
    w.Key("attrs");
    w.BeginArray();
    // next is the first position not yet written. It starts again at 0 for each entry.
    int64_t next = 0;
    // The walk relies on Attrs being sorted by Attr without duplicates. A value whose position is
    // already behind next would be appended where the row stands, and the values after it would
    // shift away from their names.
    for (const model::CatalogValue& v : e.Attrs) {
      // Fills the gap before this value. For a first value at position 1, next runs from 0 to 1
      // and one null is written.
      for (; next < v.Attr; ++next) w.Null();
      WriteValue(w, v.Value);
      // The cast comes before the addition, so the sum is made in 64 bits whatever the type of
      // Attr is.
      next = static_cast<int64_t>(v.Attr) + 1;
    }
    // Pads the tail, so that an entry with few or no values still has as many slots as the catalog
    // has names. The size is cast to a signed type to match next.
    for (; next < static_cast<int64_t>(c.AttrNames.size()); ++next) w.Null();
    w.EndArray();
    w.EndObject();
  }
  w.EndArray();
}

// Entries use a Custom writer because an entry by itself does not know how many attributes its
// catalog has. The three keys are always present, so an empty catalog still shows empty arrays.
template <>
struct Describe<model::Catalog> {
  static constexpr auto kFields = std::array{
      Field<&model::Catalog::Name>("name"),
      Custom<model::Catalog>("entries", Omit::kNever, nullptr, WriteCatalogEntries),
      Field<&model::Catalog::AttrNames>("attr_names"),
  };
};

// An album has no keys of its own: it is written under its member names.
template <>
struct Describe<model::AssetSpec> {
  using T = model::AssetSpec;
  // These keys are capitalised, unlike those of the other records, and none is ever omitted: an
  // album with only a name still writes its zero sizes and empty strings.
  static constexpr auto kFields = std::array{
      Field<&T::Name>("Name"),   Field<&T::Prefix>("Prefix"),   Field<&T::Format>("Format"),
      Field<&T::Width>("Width"), Field<&T::Height>("Height"),   Field<&T::Duration>("Duration"),
      Field<&T::Count>("Count"), Field<&T::BaseURL>("BaseURL"),
  };
};

// Rows are always written, while age_keys goes when empty. A matrix without age keys is just
// {"rows":[[0.5,0.5]]}.
template <>
struct Describe<model::AgeMatrix> {
  static constexpr auto kFields = std::array{
      Field<&model::AgeMatrix::Rows>("rows"),
      Field<&model::AgeMatrix::AgeKeys>("age_keys", Omit::kEmpty),
  };
};

// Policies and their names are two separate arrays, and both are written even when empty. A table
// with two matrices named lo and hi gives "policies" and "policy_names" of two elements each.
template <>
struct Describe<model::PolicyTable> {
  static constexpr auto kFields = std::array{
      Field<&model::PolicyTable::Name>("name"),
      Field<&model::PolicyTable::Policies>("policies"),
      Field<&model::PolicyTable::PolicyNames>("policy_names"),
  };
};

template <>
struct Describe<model::LogSetting> {
  // The source is an enum and is written as its text from model::String, so the output does not
  // depend on the numeric values. A default event log reads {"on":true,"source":"default"}.
  static constexpr auto kFields = std::array{
      Field<&model::LogSetting::On>("on"),
      Custom<model::LogSetting>("source", Omit::kNever, nullptr,
                                [](Writer& w, const model::LogSetting& s) { w.String(model::String(s.Source)); }),
  };
};

template <>
struct Describe<model::Logs> {
  static constexpr auto kFields = std::array{
      Field<&model::Logs::EventLog>("event_log"),
      Field<&model::Logs::DecisionLog>("decision_log"),
  };
};

// The default and the current value are always written, even when equal. Bounds appear only when
// set, and a bound of 0 counts as set: the parameter in KeysOfEveryRecordInOrder has Min 0 and
// keeps its "min" key.
template <>
struct Describe<Parameter> {
  static constexpr auto kFields = std::array{
      Field<&Parameter::Name>("name"),
      Field<&Parameter::Type>("type"),
      Field<&Parameter::Default>("default"),
      Field<&Parameter::Min>("min", Omit::kEmpty),
      Field<&Parameter::Max>("max", Omit::kEmpty),
      Field<&Parameter::Step>("step", Omit::kEmpty),
      Field<&Parameter::Description>("description", Omit::kEmpty),
      Field<&Parameter::Value>("value"),
  };
};

template <>
struct Describe<ModelParameter> {
  // Inline puts the parameter's own keys at this level instead of under a "parameter" key, and
  // position follows them: {"name":"rate","type":"int","default":2,"value":2,"position":{...}}. A
  // key added to Parameter therefore must not clash with "position".
  static constexpr auto kFields = std::array{
      Inline<&ModelParameter::Parameter>(),
      Field<&ModelParameter::Position>("position", Omit::kEmpty),
  };
};

template <>
struct Describe<ModelRef> {
  // The entity key stays even when the slot names no machine. Such a reference has an empty entity
  // plus "unresolved":true, which tells it apart from a machine with an odd name.
  static constexpr auto kFields = std::array{
      Field<&ModelRef::Name>("name"),
      Field<&ModelRef::Entity>("entity"),
      Field<&ModelRef::Position>("position", Omit::kEmpty),
      Field<&ModelRef::Unresolved>("unresolved", Omit::kEmpty),
  };
};

template <>
struct Describe<ModelField> {
  // Only name, category and type are certain to be there. The initial value is text, whatever the
  // field's type: a counter starting at 5 has the Init "5".
  static constexpr auto kFields = std::array{
      Field<&ModelField::Name>("name"),
      Field<&ModelField::Category>("category"),
      Field<&ModelField::Type>("type"),
      Field<&ModelField::FilterType>("filter_type", Omit::kEmpty),
      Field<&ModelField::Values>("values", Omit::kEmpty),
      Field<&ModelField::Func>("func", Omit::kEmpty),
      Field<&ModelField::Init>("init", Omit::kEmpty),
      Field<&ModelField::InheritedFrom>("inherited_from", Omit::kEmpty),
      Field<&ModelField::Tracked>("tracked", Omit::kEmpty),
      Field<&ModelField::Position>("position", Omit::kEmpty),
  };
};

// The value is display text, not a typed number: a threshold of 2 shows as "2" on a counter, but
// as the label "amber" on a taxonomy field whose third value is amber.
template <>
struct Describe<ModelCondition> {
  static constexpr auto kFields = std::array{
      Field<&ModelCondition::Field>("field"),
      Field<&ModelCondition::Operator>("operator"),
      Field<&ModelCondition::Value>("value"),
  };
};

// One record serves every kind of action, so only the type is always written and the other keys
// depend on the kind. A spawn in a given state is
// {"type":"new_entity","state":"busy","entity":"B"}.
template <>
struct Describe<ModelAction> {
  static constexpr auto kFields = std::array{
      Field<&ModelAction::Type>("type"),
      Field<&ModelAction::State>("state", Omit::kEmpty),
      Field<&ModelAction::Entity>("entity", Omit::kEmpty),
      Field<&ModelAction::Field>("field", Omit::kEmpty),
      Field<&ModelAction::Operator>("operator", Omit::kEmpty),
      Field<&ModelAction::Value>("value", Omit::kEmpty),
      Field<&ModelAction::Target>("target", Omit::kEmpty),
      Field<&ModelAction::TargetEntity>("target_entity", Omit::kEmpty),
      Field<&ModelAction::Reference>("reference", Omit::kEmpty),
      Field<&ModelAction::Message>("message", Omit::kEmpty),
      Field<&ModelAction::Unresolved>("unresolved", Omit::kEmpty),
      Field<&ModelAction::Position>("position", Omit::kEmpty),
  };
};

template <>
struct Describe<ModelEvent> {
  // Conditions and actions are written even when empty, so an event without conditions has
  // "conditions":[] and a reader can loop without testing for the key.
  static constexpr auto kFields = std::array{
      Field<&ModelEvent::Name>("name"),
      Field<&ModelEvent::Conditions>("conditions"),
      Field<&ModelEvent::Actions>("actions"),
      Field<&ModelEvent::Position>("position", Omit::kEmpty),
  };
};

template <>
struct Describe<ModelHandler> {
  // Probabilities hold this handler's share from each row of its group's table. They are left out
  // when empty, unlike the two lists before them.
  static constexpr auto kFields = std::array{
      Field<&ModelHandler::Name>("name"),
      Field<&ModelHandler::Conditions>("conditions"),
      Field<&ModelHandler::Actions>("actions"),
      Field<&ModelHandler::Probabilities>("probabilities", Omit::kEmpty),
      Field<&ModelHandler::Position>("position", Omit::kEmpty),
  };
};

template <>
struct Describe<ModelMessageGroup> {
  // Message, decision and handlers are always present; a synthetic group is marked only when the
  // flag is true, so a missing key means false.
  static constexpr auto kFields = std::array{
      Field<&ModelMessageGroup::Message>("message"),
      Field<&ModelMessageGroup::Decision>("decision"),
      Field<&ModelMessageGroup::AgeKeys>("age_keys", Omit::kEmpty),
      Field<&ModelMessageGroup::Handlers>("handlers"),
      Field<&ModelMessageGroup::Synthetic>("synthetic", Omit::kEmpty),
      Field<&ModelMessageGroup::Position>("position", Omit::kEmpty),
  };
};

template <>
struct Describe<ModelState> {
  // Terminal is written even when false, while the optional parts drop out. Elements of
  // probability_positions may themselves be unset and then show as null, as in
  // [{"line":1,"col":2},null], so the list keeps its alignment with the rows.
  static constexpr auto kFields = std::array{
      Field<&ModelState::Name>("name"),
      Field<&ModelState::Description>("description", Omit::kEmpty),
      Field<&ModelState::Terminal>("terminal"),
      Field<&ModelState::Events>("events"),
      Field<&ModelState::MessagesAccepted>("messages_accepted", Omit::kEmpty),
      Field<&ModelState::Probabilities>("probabilities"),
      Field<&ModelState::AgeKeys>("age_keys", Omit::kEmpty),
      Field<&ModelState::PolicyTable>("policy_table", Omit::kEmpty),
      Field<&ModelState::PolicySelector>("policy_selector", Omit::kEmpty),
      Field<&ModelState::Position>("position", Omit::kEmpty),
      Field<&ModelState::ProbabilityPositions>("probability_positions", Omit::kEmpty),
  };
};

template <>
struct Describe<ModelTrigger> {
  // Via says which of the other keys to expect. An event trigger has just
  // {"via":"event","event":"go"}, with the message and handler keys left out.
  static constexpr auto kFields = std::array{
      Field<&ModelTrigger::Via>("via"),
      Field<&ModelTrigger::Event>("event", Omit::kEmpty),
      Field<&ModelTrigger::Message>("message", Omit::kEmpty),
      Field<&ModelTrigger::Handler>("handler", Omit::kEmpty),
      Field<&ModelTrigger::Scope>("scope", Omit::kEmpty),
  };
};

template <>
struct Describe<ModelTransition> {
  // An unresolved target keeps "to" as an empty string. An action_index of 0 counts as empty here:
  // a transition made by action 0 is written without the key, whereas a relation from the same
  // action does write "action_index":0. A missing index therefore does not mean that no action is
  // known.
  static constexpr auto kFields = std::array{
      Field<&ModelTransition::From>("from"),
      Field<&ModelTransition::To>("to"),
      Field<&ModelTransition::Trigger>("trigger"),
      Field<&ModelTransition::ActionIndex>("action_index", Omit::kEmpty),
      Field<&ModelTransition::Position>("position", Omit::kEmpty),
      Field<&ModelTransition::Unresolved>("unresolved", Omit::kEmpty),
      Field<&ModelTransition::Reason>("reason", Omit::kEmpty),
      Field<&ModelTransition::OnlyByRequest>("only_by_request", Omit::kEmpty),
  };
};

template <>
struct Describe<ModelEntity> {
  // The lists for references, fields, states, action types, transitions and event names are always
  // written, as [] when empty, but messages_accepted is left out. An entity without an initial
  // state still has "init_state", as an empty string, with init_state_unresolved beside it.
  static constexpr auto kFields = std::array{
      Field<&ModelEntity::Name>("name"),
      Field<&ModelEntity::Kind>("kind"),
      Field<&ModelEntity::Passive>("passive", Omit::kEmpty),
      Field<&ModelEntity::LoadFile>("load_file", Omit::kEmpty),
      Field<&ModelEntity::InitState>("init_state"),
      Field<&ModelEntity::InitStateUnresolved>("init_state_unresolved", Omit::kEmpty),
      Field<&ModelEntity::Spawn>("spawn", Omit::kEmpty),
      Field<&ModelEntity::References>("references"),
      Field<&ModelEntity::Fields>("fields"),
      Field<&ModelEntity::FieldsPosition>("fields_position", Omit::kEmpty),
      Field<&ModelEntity::States>("states"),
      Field<&ModelEntity::ActionTypes>("action_types"),
      Field<&ModelEntity::MessagesAccepted>("messages_accepted", Omit::kEmpty),
      Field<&ModelEntity::Transitions>("transitions"),
      Field<&ModelEntity::EventNames>("event_names"),
      Field<&ModelEntity::Position>("position", Omit::kEmpty),
  };
};

}  // namespace ot::render

namespace ot::render {

using namespace ot::projection;  // NOLINT

void WriteCell(Writer& w, const CellValue& v) {
  // The visitor is compiled once per alternative of the variant, so each instance holds just the
  // one writer call that fits its type. X has to be decayed: decltype(x) is a const reference,
  // which would never equal int64_t or double.
  std::visit(
      [&w](const auto& x) {
        using X = std::decay_t<decltype(x)>;
        // Integers and floating values need separate branches, since Int and Float are different
        // calls on the writer and a whole number must not pass through double on its way out.
        if constexpr (std::is_same_v<X, int64_t>) {
          w.Int(x);
        } else if constexpr (std::is_same_v<X, double>) {
          w.Float(x);
        } else {
          // Any alternative that is neither int64_t nor double lands here. A new one that does not
          // convert to what String takes stops the build rather than writing something odd.
          w.String(x);
        }
      },
      v);
}

// Cells go through WriteCell one by one, so numbers and text can mix in one array, as in
// [1.5,"NaN",2].
void WriteCells(Writer& w, const std::vector<CellValue>& v) {
  w.BeginArray();
  for (const CellValue& c : v) WriteCell(w, c);
  w.EndArray();
}

void WriteCellMap(Writer& w, const std::map<std::string, CellValue>& v) {
  w.BeginObject();
  // std::map iterates in key order, so the same cells always give the same text. An empty map
  // would give {}; the two callers in this section test for that first and leave the key out.
  for (const auto& [k, c] : v) {
    w.Key(k);
    WriteCell(w, c);
  }
  w.EndObject();
}

template <>
struct Describe<ModelEnvironmentValues> {
  // Runs and values are parallel arrays in run-length form: runs [2,2,1] with values [1.5,"NaN",2]
  // stand for five cells. Both must be written in full, since either one alone cannot be decoded.
  // Values needs a Custom entry because its cells are variants.
  static constexpr auto kFields = std::array{
      Field<&ModelEnvironmentValues::Runs>("runs"),
      Custom<ModelEnvironmentValues>("values", Omit::kNever, nullptr,
                                     [](Writer& w, const ModelEnvironmentValues& v) { WriteCells(w, v.Values); }),
  };
};

template <>
struct Describe<ModelEnvironmentLayer> {
  using T = ModelEnvironmentLayer;
  // Init is always written, even beside an initial expression: a layer with "init_expr":"x + 1"
  // still has "init":0. Values is missing when there are no cells to show, which differs from a
  // layer full of zeros.
  static constexpr auto kFields = std::array{
      Field<&T::Name>("name"),
      Field<&T::Type>("type"),
      Custom<T>("init", Omit::kNever, nullptr, [](Writer& w, const T& l) { WriteCell(w, l.Init); }),
      Field<&T::InitExpr>("init_expr", Omit::kEmpty),
      Field<&T::Values>("values", Omit::kEmpty),
      Field<&T::Position>("position", Omit::kEmpty),
  };
};

template <>
struct Describe<ModelEnvironmentLegend> {
  using T = ModelEnvironmentLegend;
  // A Custom entry with kEmpty brings its own presence test, which returns true when the key is to
  // be written. Here an entry that sets no layer has no "layers" key.
  static constexpr auto kFields = std::array{
      Field<&T::Char>("char"),
      Field<&T::Marker>("marker", Omit::kEmpty),
      Custom<T>(
          "layers", Omit::kEmpty, [](const T& l) { return !l.Layers.empty(); },
          [](Writer& w, const T& l) { WriteCellMap(w, l.Layers); }),
      Field<&T::Position>("position", Omit::kEmpty),
  };
};

template <>
struct Describe<ModelEnvironmentMarker> {
  using T = ModelEnvironmentMarker;
  // Row and col are always written, because 0 is a real coordinate. Char stays too, as an empty
  // string, when no legend character belongs to the marker.
  static constexpr auto kFields = std::array{
      Field<&T::Name>("name"),
      Field<&T::Char>("char"),
      Field<&T::Row>("row"),
      Field<&T::Col>("col"),
      Field<&T::Position>("position", Omit::kEmpty),
  };
};

template <>
struct Describe<ModelEnvironmentRule> {
  using T = ModelEnvironmentRule;
  // Every is written whatever its value, while the condition and the wall flag appear only when
  // set.
  static constexpr auto kFields = std::array{
      Field<&T::Layer>("layer"),
      Field<&T::Kind>("kind"),
      Field<&T::Value>("value"),
      Field<&T::Where>("where", Omit::kEmpty),
      Field<&T::Every>("every"),
      Field<&T::RespectWalls>("respect_walls", Omit::kEmpty),
      Field<&T::Position>("position", Omit::kEmpty),
  };
};

template <>
struct Describe<ModelEnvironmentNode> {
  using T = ModelEnvironmentNode;
  // Coordinates are floating values, and JSON has no infinity: the Topology test expects an
  // infinite y as the text "+Inf". A reader must be ready for a string here.
  static constexpr auto kFields = std::array{Field<&T::ID>("id"), Field<&T::X>("x"), Field<&T::Y>("y")};
};

template <>
struct Describe<ModelEnvironmentEdge> {
  using T = ModelEnvironmentEdge;
  // Edges name their ends by node id, not by index, so they can be read without counting nodes.
  // Edges without attributes have no "attributes" key.
  static constexpr auto kFields = std::array{
      Field<&T::From>("from"),
      Field<&T::To>("to"),
      Custom<T>(
          "attributes", Omit::kEmpty, [](const T& e) { return !e.Attributes.empty(); },
          [](Writer& w, const T& e) { WriteCellMap(w, e.Attributes); }),
  };
};

template <>
struct Describe<ModelEnvironmentEdgeAttribute> {
  using T = ModelEnvironmentEdgeAttribute;
  static constexpr auto kFields = std::array{Field<&T::Name>("name"), Field<&T::Type>("type")};
};

template <>
struct Describe<ModelEnvironment> {
  using T = ModelEnvironment;
  // Grids and topologies share this record. Type, rows, cols, boundary, neighbourhood, layers and
  // cells are always there, and the rest appears when used: a plain grid has no nodes or edges
  // key. Truncated is written only when true and warns that the listed cell values stop before the
  // count in cells.
  static constexpr auto kFields = std::array{
      Field<&T::Name>("name", Omit::kEmpty),
      Field<&T::Type>("type"),
      Field<&T::Rows>("rows"),
      Field<&T::Cols>("cols"),
      Field<&T::Map>("map", Omit::kEmpty),
      Field<&T::Directed>("directed", Omit::kEmpty),
      Field<&T::RandomDirection>("random_direction", Omit::kEmpty),
      Field<&T::IndependentLinks>("independent_links", Omit::kEmpty),
      Field<&T::LinkChance>("link_chance", Omit::kEmpty),
      Field<&T::Nodes>("nodes", Omit::kEmpty),
      Field<&T::Edges>("edges", Omit::kEmpty),
      Field<&T::EdgeAttributes>("edge_attributes", Omit::kEmpty),
      Field<&T::Weight>("weight", Omit::kEmpty),
      Field<&T::Boundary>("boundary"),
      Field<&T::Neighbourhood>("neighbourhood"),
      Field<&T::BlockedBy>("blocked_by", Omit::kEmpty),
      Field<&T::Layers>("layers"),
      Field<&T::Legend>("legend", Omit::kEmpty),
      Field<&T::Markers>("markers", Omit::kEmpty),
      Field<&T::Rules>("rules", Omit::kEmpty),
      Field<&T::Cells>("cells"),
      Field<&T::Truncated>("truncated", Omit::kEmpty),
      Field<&T::Position>("position", Omit::kEmpty),
  };
};

template <>
struct Describe<relations::Relation> {
  using T = relations::Relation;
  // Only kind and source_entity are certain. The action index is kept at 0, as the first action of
  // an event is a valid site; a reference, which has no action, goes without the key.
  static constexpr auto kFields = std::array{
      Field<&T::Kind>("kind"),
      Field<&T::SourceEntity>("source_entity"),
      Field<&T::TargetEntity>("target_entity", Omit::kEmpty),
      Field<&T::Target>("target", Omit::kEmpty),
      Field<&T::SourceState>("source_state", Omit::kEmpty),
      Field<&T::SourceEvent>("source_event", Omit::kEmpty),
      Field<&T::SourceMessage>("source_message", Omit::kEmpty),
      Field<&T::SourceHandler>("source_handler", Omit::kEmpty),
      Field<&T::ActionIndex>("action_index", Omit::kEmpty),
      Field<&T::TargetState>("target_state", Omit::kEmpty),
      Field<&T::Message>("message", Omit::kEmpty),
      Field<&T::Field>("field", Omit::kEmpty),
      Field<&T::Operator>("operator", Omit::kEmpty),
      Field<&T::Value>("value", Omit::kEmpty),
      Field<&T::Unresolved>("unresolved", Omit::kEmpty),
      Field<&T::Synthetic>("synthetic", Omit::kEmpty),
  };
};

template <>
struct Describe<ModelRelation> {
  // As with parameters, the relation's keys are laid out at this level with position last, so a
  // relation's own members cannot use the name "position".
  static constexpr auto kFields = std::array{
      Inline<&ModelRelation::Relation>(),
      Field<&ModelRelation::Position>("position", Omit::kEmpty),
  };
};

template <>
struct Describe<ModelScheduling> {
  using T = ModelScheduling;
  // The five settings are always written together; it is the "scheduling" key of the view that
  // comes or goes as a whole.
  static constexpr auto kFields =
      std::array{Field<&T::Clock>("clock"), Field<&T::Work>("work"), Field<&T::Update>("update"),
                 Field<&T::Order>("order"), Field<&T::WakeQueue>("wake_queue")};
};

template <>
struct Describe<TaxonomyValueOrder> {
  using T = TaxonomyValueOrder;
  // Holds only the orders that were recorded. A taxonomy with just a weights order shows
  // {"weights":["red"]}.
  static constexpr auto kFields = std::array{
      Field<&T::Distribution>("distribution", Omit::kEmpty),
      Field<&T::Weights>("weights", Omit::kEmpty),
      Field<&T::Lookups>("lookups", Omit::kEmpty),
      Field<&T::NestedDistributions>("nested_distributions", Omit::kEmpty),
      Field<&T::NestedValues>("nested_values", Omit::kEmpty),
  };
};

template <>
struct Describe<ScenarioModel> {
  using T = ScenarioModel;
  // Name comes first and logs last, and both are always written, as are relations and entities.
  // Catalogs and assets sit behind pointers, so their tests check for null before empty, and their
  // writers dereference without a check because they run only after the test has passed.
  static constexpr auto kFields = std::array{
      Field<&T::Name>("name"),
      Field<&T::Environment>("environment", Omit::kEmpty),
      Field<&T::Metadata>("metadata", Omit::kEmpty),
      Field<&T::Timing>("timing", Omit::kEmpty),
      Field<&T::Scheduling>("scheduling", Omit::kEmpty),
      Field<&T::Taxonomy>("taxonomy", Omit::kEmpty),
      Custom<T>(
          "catalogs", Omit::kEmpty, [](const T& v) { return v.Catalogs != nullptr && !v.Catalogs->empty(); },
          [](Writer& w, const T& v) { WriteValue(w, *v.Catalogs); }),
      Field<&T::TaxonomyOrder>("taxonomy_order", Omit::kEmpty),
      Field<&T::TaxonomyValueOrder>("taxonomy_value_order", Omit::kEmpty),
      Field<&T::TaxonomyPosition>("taxonomy_position", Omit::kEmpty),
      Field<&T::CatalogPosition>("catalog_position", Omit::kEmpty),
      Field<&T::PolicyTablesPosition>("policy_tables_position", Omit::kEmpty),
      Field<&T::TaxonomyPositions>("taxonomy_positions", Omit::kEmpty),
      Field<&T::CatalogPositions>("catalog_positions", Omit::kEmpty),
      Custom<T>(
          "assets", Omit::kEmpty, [](const T& v) { return v.Assets != nullptr && !v.Assets->empty(); },
          [](Writer& w, const T& v) { WriteValue(w, *v.Assets); }),
      Field<&T::PolicyTables>("policy_tables", Omit::kEmpty),
      Field<&T::Relations>("relations"),
      Field<&T::Entities>("entities"),
      Field<&T::Parameters>("parameters", Omit::kEmpty),
      Field<&T::Logs>("logs"),
  };
};

}  // namespace ot::render

namespace ot::projection {

// This call stands after the Describe specialisations on purpose: a specialisation has to be
// declared before the first use that would instantiate the template for that type.
std::string ToJSON(const ScenarioModel& view) { return render::EncodeJSON(view); }

}  // namespace ot::projection
