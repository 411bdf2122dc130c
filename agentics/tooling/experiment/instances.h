// The instance and event tools: count a live experiment's entities, list entity types or page
// through one type's instances with filters, read one entity, see which events it could take
// now, and ask it to take one.
//
//   auto list = experimenttools::ListInstances(registry);
//   list->Invoke(ctx, caller, R"({"lab":"a","workbench":"dev","scenario":"s","machine_type":"Cow"})");
//
// Field maps leave as JSON objects, each cell in the dataset's JSON form.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agentics/tooling/experiment/resolve.h"
#include "agentics/tooling/tooling.h"

namespace ot::experimenttools {

// Arguments for both forms of the listing. The defaults count as "not given": an empty MachineType
// asks for the entity types, and the other members below it matter only when a machine type is
// named.
struct ListInstancesArgs {
  ExperimentRef Ref{};
  std::string MachineType{};
  int64_t From = 0;
  // Zero stands for "not given" and not for an empty page; the reader then applies its default of
  // 100.
  int64_t Limit = 0;
  std::vector<std::string> State{};
  // A key can hold one value only, so a range needs two keys: "balance.gte": "100" together with
  // "balance.lte": "200". Values are strings even for numeric fields, and a bare number such as
  // {"tier": 1} is rejected as an invalid argument.
  std::map<std::string, std::string> Filters{};
};
// The address of one entity. Two tools share it, the one that reads an entity and the one that
// lists its events, so a change here changes the arguments of both.
struct InstanceArgs {
  ExperimentRef Ref{};
  std::string MachineType{};
  std::string InstanceID{};
};
// The same address as InstanceArgs, plus the event. It carries no expected state, so the event is
// judged against the entity as it is when the call runs.
struct RequestEventArgs {
  ExperimentRef Ref{};
  std::string MachineType{};
  std::string InstanceID{};
  std::string Event{};
};

// Two breakdowns of the same entities. Total is the sum of ByEntity, so {"Cow": 20} gives 20.
struct InstanceCounts {
  int64_t Total = 0;
  std::map<std::string, int64_t> ByState{};
  std::map<std::string, int64_t> ByEntity{};
};
// From and Limit are the values the reader applied, which may differ from those asked for. More
// instances follow while From + Limit is below Total: with 20 in total, a page from 5 with limit 2
// is followed by one from 7.
struct InstancePage {
  std::string Type{};  // the resolved machine name
  int64_t Total = 0;   // instances passing the filters, beyond the page too
  int64_t From = 0;
  int64_t Limit = 0;
  std::vector<canonjson::Value> Instances{};
};
// Either the entity types or one page of instances, written as whichever it holds; read back,
// an object with a non-null "type" is a page.
struct InstanceList {
  // ListInstances sets just one of these two. If both were set, the page would be written and the
  // entity types silently left out.
  std::optional<Types> EntityTypes{};
  std::optional<InstancePage> Page{};
  // InstanceList has no Record below, so these two methods define its JSON. They depend on the
  // keys in the records for Types and InstancePage and have to be kept in step with them.
  Result<std::string> MarshalJSON() const;
  Status UnmarshalJSON(std::string_view text);
};
// One condition with both sides of its comparison, so a reader can see why it holds or not.
// Required and Actual are JSON values and not text, so each keeps the JSON type of its cell.
struct ConditionView {
  std::string Field{};
  std::string Operator{};
  canonjson::Value Required{};
  canonjson::Value Actual{};
  bool Met = false;
};
// A short view of one thing the event would do. State may be empty, and the JSON then has no
// "state" key.
struct ActionView {
  std::string Type{};
  std::string State{};
};
// An event with its conditions and effects. It is listed whether or not it could fire now, so
// AllConditionsMet has to be checked before counting on it.
struct EventView {
  std::string Name{};
  std::vector<ConditionView> Conditions{};
  bool AllConditionsMet = false;
  std::vector<ActionView> Actions{};
};
// The answer repeats the full address next to the events, so it can be read without the request.
// Type is the resolved machine name, while ID is the text the caller sent.
struct AvailableEvents {
  tooling::ScenarioSlugs Slugs{};
  std::string Type{};
  std::string ID{};
  std::string CurrentState{};
  std::vector<EventView> Events{};
};
// Serves both a fired and a refused request. Outcome tells them apart, and Note is filled in only
// when the entity stayed as it was.
struct EventResult {
  std::string PreviousState{};
  std::string EventFired{};
  std::string NewState{};
  canonjson::Value Fields{};
  std::vector<canonjson::Value> Spawned{};  // [] when nothing spawned
  int64_t Turn = 0;
  std::string Outcome{};
  std::string Note{};
};

// The factories below share one pattern: each takes shared ownership of the registry and returns
// an operation that is const and can be called many times.
std::shared_ptr<const tooling::Op<ExperimentRef, InstanceCounts>> GetInstances(
    std::shared_ptr<registry::Registry> registry);
std::shared_ptr<const tooling::Op<ListInstancesArgs, InstanceList>> ListInstances(
    std::shared_ptr<registry::Registry> registry);
std::shared_ptr<const tooling::Op<InstanceArgs, canonjson::Value>> GetInstance(
    std::shared_ptr<registry::Registry> registry);
std::shared_ptr<const tooling::Op<InstanceArgs, AvailableEvents>> GetAvailableEvents(
    std::shared_ptr<registry::Registry> registry);
// The only factory here whose operation is marked as mutating; the four above are marked
// read-only.
std::shared_ptr<const tooling::Op<RequestEventArgs, EventResult>> RequestEvent(
    std::shared_ptr<registry::Registry> registry);

}  // namespace ot::experimenttools

namespace ot::jsonrecord {

// None of these keys may be named "type": InstanceList takes an object with a non-null "type" for
// a page and would then misread the entity types.
template <>
struct Record<experimenttools::Types> {
  using R = experimenttools::Types;
  static constexpr std::string_view kName = "experiment.EntityTypes";
  static constexpr auto kFields =
      std::tuple{Field("turn", &R::Turn), Field("entities", &R::Entities), Field("total", &R::Total)};
};
template <>
struct Record<experimenttools::ListInstancesArgs> {
  using R = experimenttools::ListInstancesArgs;
  static constexpr std::string_view kName = "experiment.ListInstancesArgs";
  // The embedded reference puts the slugs on the same level as the other keys, as in {"lab": "a",
  // "workbench": "dev", "scenario": "s", "machine_type": "Cow"}. All the other fields are marked
  // kOmitEmpty because the listing works without them.
  static constexpr auto kFields = std::tuple{
      Field("", &R::Ref, kEmbedded),
      Field("machine_type", &R::MachineType, kOmitEmpty)
          .Describe("optional machine type; omit to list the entity types and counts"),
      Field("from", &R::From, kOmitEmpty).Describe("pagination offset into the type's instances (default 0)"),
      Field("limit", &R::Limit, kOmitEmpty)
          .Describe("max instances to return (default 100, hard max 1000); page with from to read a long table"),
      Field("state", &R::State, kOmitEmpty)
          .Describe("optional current-state names to keep; OR-matched (an instance passes if it is in any listed "
                    "state)"),
      Field("filters", &R::Filters, kOmitEmpty)
          .Describe("optional field predicates, AND-combined; each key is a field name (equality) or field.gte / "
                    "field.lte for an ordered bound, e.g. {\"tier\": \"gold\", \"balance.gte\": \"100\"}"),
  };
};
template <>
struct Record<experimenttools::InstanceArgs> {
  using R = experimenttools::InstanceArgs;
  static constexpr std::string_view kName = "experiment.InstanceArgs";
  // The machine type and the id lack the kOmitEmpty mark that the listing gives its machine type,
  // as there is no answer for an entity that is only half addressed.
  static constexpr auto kFields = std::tuple{
      Field("", &R::Ref, kEmbedded),
      Field("machine_type", &R::MachineType).Describe("the machine type of the instance"),
      Field("instance_id", &R::InstanceID).Describe("the instance display id, e.g. \"Merchant-00000001\""),
  };
};
template <>
struct Record<experimenttools::RequestEventArgs> {
  using R = experimenttools::RequestEventArgs;
  static constexpr std::string_view kName = "experiment.RequestEventArgs";
  // The first three entries match InstanceArgs key for key, so an address used to list the events
  // can be sent again here with "event" added.
  static constexpr auto kFields = std::tuple{
      Field("", &R::Ref, kEmbedded),
      Field("machine_type", &R::MachineType).Describe("the machine type of the instance"),
      Field("instance_id", &R::InstanceID).Describe("the instance display id"),
      Field("event", &R::Event).Describe("the event to request (see get_available_events)"),
  };
};
template <>
struct Record<experimenttools::InstanceCounts> {
  using R = experimenttools::InstanceCounts;
  static constexpr std::string_view kName = "experiment.InstanceCounts";
  // No field is marked kOmitEmpty, so an experiment without entities still reports a total of 0
  // and not a missing key.
  static constexpr auto kFields =
      std::tuple{Field("total", &R::Total), Field("by_state", &R::ByState), Field("by_entity", &R::ByEntity)};
};
template <>
struct Record<experimenttools::InstancePage> {
  using R = experimenttools::InstancePage;
  static constexpr std::string_view kName = "experiment.InstancePage";
  // "type" has to be written every time, since it is what marks the text as a page when it is read
  // back. Leaving it out when empty would turn such a page into entity types.
  static constexpr auto kFields =
      std::tuple{Field("type", &R::Type), Field("total", &R::Total), Field("from", &R::From), Field("limit", &R::Limit),
                 Field("instances", &R::Instances)};
};
template <>
struct Record<experimenttools::ConditionView> {
  using R = experimenttools::ConditionView;
  static constexpr std::string_view kName = "experiment.ConditionView";
  // "met" is written when false as well; an unmet condition is just what a reader of this list is
  // looking for.
  static constexpr auto kFields =
      std::tuple{Field("field", &R::Field), Field("operator", &R::Operator), Field("required", &R::Required),
                 Field("actual", &R::Actual), Field("met", &R::Met)};
};
template <>
struct Record<experimenttools::ActionView> {
  using R = experimenttools::ActionView;
  static constexpr std::string_view kName = "experiment.ActionView";
  static constexpr auto kFields = std::tuple{Field("type", &R::Type), Field("state", &R::State, kOmitEmpty)};
};
template <>
struct Record<experimenttools::EventView> {
  using R = experimenttools::EventView;
  static constexpr std::string_view kName = "experiment.EventView";
  static constexpr auto kFields =
      std::tuple{Field("name", &R::Name), Field("conditions", &R::Conditions),
                 Field("all_conditions_met", &R::AllConditionsMet), Field("actions", &R::Actions)};
};
template <>
struct Record<experimenttools::AvailableEvents> {
  using R = experimenttools::AvailableEvents;
  static constexpr std::string_view kName = "experiment.AvailableEvents";
  // The slugs are embedded, so they stand beside "type" and "id" and not in an object of their
  // own. The member Events goes out under the longer key "available_events".
  static constexpr auto kFields =
      std::tuple{Field("", &R::Slugs, kEmbedded), Field("type", &R::Type), Field("id", &R::ID),
                 Field("current_state", &R::CurrentState), Field("available_events", &R::Events)};
};
template <>
struct Record<experimenttools::EventResult> {
  using R = experimenttools::EventResult;
  static constexpr std::string_view kName = "experiment.EventResult";
  // "spawned" is written as [] when empty, while "note" disappears when empty, so a client can
  // loop over the first but has to test for the second.
  static constexpr auto kFields = std::tuple{Field("previous_state", &R::PreviousState),
                                             Field("event_fired", &R::EventFired),
                                             Field("new_state", &R::NewState),
                                             Field("fields", &R::Fields),
                                             Field("spawned", &R::Spawned),
                                             Field("turn", &R::Turn),
                                             Field("outcome", &R::Outcome),
                                             Field("note", &R::Note, kOmitEmpty)};
};

}  // namespace ot::jsonrecord
