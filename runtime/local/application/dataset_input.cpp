/*
 * Decodes the two filter documents of a dataset request into the engine's filter types, and holds
 * small helpers that resolve a machine name and build replies. The private structs mirror the
 * JSON, and the Record specialisations tie each member name to a field so that
 * DecodeCommandPayload can fill them. The filter functions then join a field and an operator into
 * one key, such as "age.gte", and leave judging the operator to the filter parser. The namespace
 * closes and reopens because the specialisations cannot be declared inside ot::application.
 */
#include "runtime/local/application/dataset_input.h"

#include <map>
#include <utility>
#include <vector>

#include "base/text/base64.h"
#include "core/experiment/filters.h"
#include "runtime/local/application/payload.h"

namespace ot::application {
namespace {

// One condition on a field. Value is text even for numbers, so a bound of 2 arrives as "2", and an
// empty Op leaves the bare field name as the key.
struct PredicateDocument {
  std::string Field{};
  std::string Op{};
  std::string Value{};
};

struct InstanceFilterDocument {
  std::vector<std::string> States{};
  std::vector<PredicateDocument> Predicates{};
};

struct EventFilterDocument {
  std::string EntityType{};
  std::string ActionType{};
  std::string Event{};
  std::string TimestampOp{};
  std::string TimestampValue{};
};

}  // namespace
}  // namespace ot::application

template <>
struct ot::jsonrecord::Record<ot::application::PredicateDocument> {
  using R = ot::application::PredicateDocument;
  static constexpr std::string_view kName = "application.fieldPredicate";
  static constexpr auto kFields = std::tuple{jsonrecord::Field("field", &R::Field), jsonrecord::Field("op", &R::Op),
                                             jsonrecord::Field("value", &R::Value)};
};

template <>
struct ot::jsonrecord::Record<ot::application::InstanceFilterDocument> {
  using R = ot::application::InstanceFilterDocument;
  static constexpr std::string_view kName = "application.instanceFilters";
  static constexpr auto kFields =
      std::tuple{jsonrecord::Field("states", &R::States), jsonrecord::Field("predicates", &R::Predicates)};
};

template <>
struct ot::jsonrecord::Record<ot::application::EventFilterDocument> {
  using R = ot::application::EventFilterDocument;
  static constexpr std::string_view kName = "application.eventFilters";
  static constexpr auto kFields =
      std::tuple{jsonrecord::Field("entityType", &R::EntityType), jsonrecord::Field("actionType", &R::ActionType),
                 jsonrecord::Field("event", &R::Event), jsonrecord::Field("timestampOp", &R::TimestampOp),
                 jsonrecord::Field("timestampValue", &R::TimestampValue)};
};

namespace ot::application {
namespace {

// Absent, null and empty filters all filter nothing.
bool Absent(const models::RawJSON& raw) { return raw.empty() || raw.String() == "null"; }

// The filter key of a field and an operator as the request keys of the REST reads write it.
std::string KeyOf(const std::string& field, const std::string& op) { return op.empty() ? field : field + "." + op; }

}  // namespace

Result<ostrel::InstanceFilters> InstanceFiltersOf(const DatasetInput& input) {
  InstanceFilterDocument document;
  // Without a document the struct stays empty, so no states and no keys reach NewInstanceFilters.
  if (!Absent(input.Filters)) OT_RETURN_IF_ERROR(DecodeCommandPayload(input.Filters.String(), document));
  std::map<std::string, std::vector<std::string>> fields;
  // Values with the same key gather in one list. For example, age gte 2 and age lte 3 make the two
  // keys "age.gte" and "age.lte", while a second gte on age joins the first.
  for (const PredicateDocument& p : document.Predicates) fields[KeyOf(p.Field, p.Op)].push_back(p.Value);
  return ostrel::NewInstanceFilters(std::move(document.States), fields);
}

Result<ostrel::EventFilters> EventFiltersOf(const DatasetInput& input) {
  EventFilterDocument document;
  if (!Absent(input.Filters)) OT_RETURN_IF_ERROR(DecodeCommandPayload(input.Filters.String(), document));
  ostrel::EventFilters filters{
      .EntityType = document.EntityType, .ActionType = document.ActionType, .EventName = document.Event};
  // An operator without a value is dropped unchecked, so even "after" passes when no time comes
  // with it.
  if (document.TimestampValue.empty()) return filters;
  OT_ASSIGN_OR_RETURN(
      experiment::FieldPredicate time,
      experiment::FieldPredicateFromKey(KeyOf("timestamp", document.TimestampOp), document.TimestampValue));
  // The operator comes from the parsed predicate; one the parser does not know has already
  // returned an error above.
  filters.TimestampOp = time.Op;
  filters.TimestampValue = std::move(time.Value);
  return filters;
}

Result<std::string> MachineOf(labexperiment::LabExperiment& experiment, std::string_view name) {
  OT_ASSIGN_OR_RETURN(auto resolved, experiment.ResolveMachine(name));
  // `second` tells whether a machine was found. A lookup that failed outright has already returned
  // its own error.
  if (!resolved.second) return Fail(Error::From(ostrel::ErrEntityNotFound));
  return std::move(resolved.first);
}

canonjson::Value DownloadValue(std::string filename, std::string content_type, std::string_view bytes) {
  return canonjson::Value::Object{
      {"filename", std::move(filename)}, {"contentType", std::move(content_type)}, {"data", text::Base64Encode(bytes)}};
}

Result<canonjson::Value> ReplyOf(const Result<std::string>& json) {
  if (!json.ok()) return Fail(json.error());
  // The text becomes a value tree again, so the reply carries it as JSON and not as an escaped
  // string. Text that does not parse fails here.
  return jsonrecord::Parse(*json);
}

}  // namespace ot::application
