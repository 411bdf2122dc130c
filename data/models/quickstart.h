// The records of a quickstart: a short plan of a scenario (typically proposed by a language
// model) and the scenario package assembled from it. They travel as JSON between the workflow
// that proposes the plan, the tool that assembles it and the workbench that deploys the
// result, so their keys are fixed here, once, in the field lists below:
//
//   models::QuickstartPlan plan;
//   OT_RETURN_IF_ERROR(jsonrecord::Unmarshal(body, plan));   // outside input, read strictly
//   OT_ASSIGN_OR_RETURN(std::string text, jsonrecord::Marshal(package));
//
// Fields of type canonjson::Value hold whatever JSON value was given (numbers as floats, as any
// JSON reader of this kind holds them); bytes are written as standard Base64 with padding;
// map keys are written sorted.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/canonjson/json.h"
#include "base/jsonrecord/record.h"

namespace ot::models {

// One change made by an event. Value can be any JSON value, so its type has to be examined before
// use.
struct QuickstartUpdatePlan {
  std::string Field{};
  std::string Operator{};
  canonjson::Value Value{};
};

// Target is held as plain text; reading a plan does not check that it matches the name of a state.
struct QuickstartEventPlan {
  std::string Name{};
  double Weight = 0;
  std::string Target{};
  std::vector<QuickstartUpdatePlan> Updates{};
};

// States own their events, and events own their updates, all by value, so copying a state copies
// the whole subtree.
struct QuickstartStatePlan {
  std::string Name{};
  std::string Description{};
  // Must be a JSON number: "stay":"long" is refused with the path entities.states.stay in the
  // message.
  double Stay = 0;
  std::vector<QuickstartEventPlan> Events{};
};

// Apart from Init, the members are plain strings, and any text is accepted for them when a plan is
// read.
struct QuickstartFieldPlan {
  std::string Name{};
  std::string Label{};
  std::string Category{};
  std::string Func{};
  std::string Template{};
  std::string Album{};
  // Takes a scalar such as 7 as well as a nested object; object keys come back out sorted.
  canonjson::Value Init{};
};

// One entity kind, that is one state machine.
struct QuickstartEntityPlan {
  // Written even when empty, unlike the other members of an entity.
  std::string Name{};
  std::string Description{};
  // Whole numbers only, so 1.5 is refused. Zero is left out when written, which makes an explicit
  // 0 and a missing key look the same.
  int64_t Seed = 0;
  std::string InitState{};
  std::vector<QuickstartFieldPlan> Fields{};
  std::vector<std::string> TaxonomyRefs{};
  std::vector<QuickstartStatePlan> States{};
  std::string DocArchetype{};
};

// The two maps are written in key order, so {"b":0.75,"a":0.25} comes back with "a" first, while
// Options is a list and keeps the order it was given.
struct QuickstartTaxonomyPlan {
  std::string Name{};
  std::string Dependency{};
  std::map<std::string, double> Distribution{};
  std::vector<std::string> Options{};
  std::map<std::string, std::string> Lookups{};
};

// The root of the plan: entities hold states, states hold events, and events hold updates. Every
// member is dropped when empty, so an empty plan is written as {}.
struct QuickstartPlan {
  std::string Name{};
  std::string DisplayName{};
  std::string Summary{};
  std::string Type{};
  std::string Family{};
  std::string Palette{};
  std::vector<QuickstartEntityPlan> Entities{};
  std::vector<QuickstartTaxonomyPlan> Taxonomies{};
};

// Data may contain zero bytes and text that is not UTF-8. Build it with an explicit length when it
// does, because construction from a C string stops at the first zero.
struct QuickstartFile {
  std::string RelPath{};  // the file's path inside the package
  std::string Data{};     // bytes
};

// The ends of an edge are state names and not indexes, so reordering the machine's States leaves
// the edges right. The members are also filled by position, as in {"idle", "busy", "go"}, so their
// order matters.
struct QuickstartDiagramEdge {
  std::string From{};
  std::string To{};
  std::string Event{};
};

// One machine of the diagram, likewise filled by position: name, states, edges.
struct QuickstartDiagramMachine {
  std::string Name{};
  std::vector<std::string> States{};
  std::vector<QuickstartDiagramEdge> Edges{};
};

// Wrapping the list in a struct makes the JSON an object, {"machines":[...]}, which becomes {}
// when there are no machines.
struct QuickstartDiagram {
  std::vector<QuickstartDiagramMachine> Machines{};
};

// The assembled package.
struct QuickstartPackage {
  std::string Name{};
  std::string DisplayName{};
  std::string Summary{};
  std::string ConfigYAML{};  // bytes
  std::string ThemeYAML{};   // bytes
  std::vector<QuickstartFile> Docs{};
  QuickstartDiagram Diagram{};
};

}  // namespace ot::models

namespace ot::jsonrecord {

// Each Field pairs a JSON key with the member it fills. Renaming a member leaves the JSON alone,
// while changing a key string changes the format for everyone who exchanges it. A specialisation
// must be declared before any code that would instantiate the general template for its type, which
// is why these sit beside the structs.
template <>
struct Record<models::QuickstartUpdatePlan> {
  using R = models::QuickstartUpdatePlan;
  static constexpr std::string_view kName = "models.QuickstartUpdatePlan";
  // Keys are written in the order of this list. A member without kOmitEmpty, here "field", is
  // written even when it is empty.
  static constexpr auto kFields = std::tuple{Field("field", &R::Field), Field("operator", &R::Operator, kOmitEmpty),
                                             Field("value", &R::Value, kOmitEmpty)};
};

template <>
struct Record<models::QuickstartEventPlan> {
  using R = models::QuickstartEventPlan;
  static constexpr std::string_view kName = "models.QuickstartEventPlan";
  static constexpr auto kFields =
      std::tuple{Field("name", &R::Name), Field("weight", &R::Weight, kOmitEmpty),
                 Field("target", &R::Target, kOmitEmpty), Field("updates", &R::Updates, kOmitEmpty)};
};

template <>
struct Record<models::QuickstartStatePlan> {
  using R = models::QuickstartStatePlan;
  static constexpr std::string_view kName = "models.QuickstartStatePlan";
  // The nested events are written through their own Record, so the keys of each level are defined
  // in one place.
  static constexpr auto kFields =
      std::tuple{Field("name", &R::Name), Field("description", &R::Description, kOmitEmpty),
                 Field("stay", &R::Stay, kOmitEmpty), Field("events", &R::Events, kOmitEmpty)};
};

template <>
struct Record<models::QuickstartFieldPlan> {
  using R = models::QuickstartFieldPlan;
  static constexpr std::string_view kName = "models.QuickstartFieldPlan";
  static constexpr auto kFields = std::tuple{Field("name", &R::Name),
                                             Field("label", &R::Label, kOmitEmpty),
                                             Field("category", &R::Category, kOmitEmpty),
                                             Field("func", &R::Func, kOmitEmpty),
                                             Field("template", &R::Template, kOmitEmpty),
                                             Field("album", &R::Album, kOmitEmpty),
                                             Field("init", &R::Init, kOmitEmpty)};
};

template <>
struct Record<models::QuickstartEntityPlan> {
  using R = models::QuickstartEntityPlan;
  static constexpr std::string_view kName = "models.QuickstartEntityPlan";
  // An entity with just a name is written as {"name":"customer"}.
  static constexpr auto kFields = std::tuple{Field("name", &R::Name),
                                             Field("description", &R::Description, kOmitEmpty),
                                             Field("seed", &R::Seed, kOmitEmpty),
                                             Field("init_state", &R::InitState, kOmitEmpty),
                                             Field("fields", &R::Fields, kOmitEmpty),
                                             Field("taxonomy_refs", &R::TaxonomyRefs, kOmitEmpty),
                                             Field("states", &R::States, kOmitEmpty),
                                             Field("doc_archetype", &R::DocArchetype, kOmitEmpty)};
};

template <>
struct Record<models::QuickstartTaxonomyPlan> {
  using R = models::QuickstartTaxonomyPlan;
  static constexpr std::string_view kName = "models.QuickstartTaxonomyPlan";
  // An empty map or list leaves no key, so a taxonomy read back cannot tell an empty one from one
  // never given.
  static constexpr auto kFields =
      std::tuple{Field("name", &R::Name), Field("dependency", &R::Dependency, kOmitEmpty),
                 Field("distribution", &R::Distribution, kOmitEmpty), Field("options", &R::Options, kOmitEmpty),
                 Field("lookups", &R::Lookups, kOmitEmpty)};
};

template <>
struct Record<models::QuickstartPlan> {
  using R = models::QuickstartPlan;
  static constexpr std::string_view kName = "models.QuickstartPlan";
  // The list runs left to right and then down, so "type" follows "summary" in the output.
  static constexpr auto kFields =
      std::tuple{Field("name", &R::Name, kOmitEmpty),         Field("display_name", &R::DisplayName, kOmitEmpty),
                 Field("summary", &R::Summary, kOmitEmpty),   Field("type", &R::Type, kOmitEmpty),
                 Field("family", &R::Family, kOmitEmpty),     Field("palette", &R::Palette, kOmitEmpty),
                 Field("entities", &R::Entities, kOmitEmpty), Field("taxonomies", &R::Taxonomies, kOmitEmpty)};
};

template <>
struct Record<models::QuickstartFile> {
  using R = models::QuickstartFile;
  static constexpr std::string_view kName = "models.QuickstartFile";
  // kBase64 is what keeps the bytes intact: as ordinary text, bytes that are not valid UTF-8 would
  // be written as replacement characters. An empty file still has its "data" key.
  static constexpr auto kFields = std::tuple{Field("rel_path", &R::RelPath), Field("data", &R::Data, kBase64)};
};

template <>
struct Record<models::QuickstartDiagramEdge> {
  using R = models::QuickstartDiagramEdge;
  static constexpr std::string_view kName = "models.QuickstartDiagramEdge";
  // No member is optional in the output, so an edge has all three keys even if one is empty.
  static constexpr auto kFields = std::tuple{Field("from", &R::From), Field("to", &R::To), Field("event", &R::Event)};
};

template <>
struct Record<models::QuickstartDiagramMachine> {
  using R = models::QuickstartDiagramMachine;
  static constexpr std::string_view kName = "models.QuickstartDiagramMachine";
  static constexpr auto kFields = std::tuple{Field("name", &R::Name), Field("states", &R::States, kOmitEmpty),
                                             Field("edges", &R::Edges, kOmitEmpty)};
};

template <>
struct Record<models::QuickstartDiagram> {
  using R = models::QuickstartDiagram;
  static constexpr std::string_view kName = "models.QuickstartDiagram";
  static constexpr auto kFields = std::tuple{Field("machines", &R::Machines, kOmitEmpty)};
};

template <>
struct Record<models::QuickstartPackage> {
  using R = models::QuickstartPackage;
  static constexpr std::string_view kName = "models.QuickstartPackage";
  // Three members lack kOmitEmpty, so an empty package is
  // {"name":"","config_yaml":"","diagram":{}}. The flags combine with |, and theme_yaml uses both:
  // Base64 when present, no key when empty.
  static constexpr auto kFields = std::tuple{Field("name", &R::Name),
                                             Field("display_name", &R::DisplayName, kOmitEmpty),
                                             Field("summary", &R::Summary, kOmitEmpty),
                                             Field("config_yaml", &R::ConfigYAML, kBase64),
                                             Field("theme_yaml", &R::ThemeYAML, kBase64 | kOmitEmpty),
                                             Field("docs", &R::Docs, kOmitEmpty),
                                             Field("diagram", &R::Diagram)};
};

}  // namespace ot::jsonrecord
