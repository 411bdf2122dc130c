/*
 * Answers the read requests on an experiment: its entity types, instances, single entities with
 * their actions, vocabulary and event log. Each handler first resolves the experiment and actor,
 * plus the machine where one is needed; an empty result there means the handler simply returns. It
 * then asks the experiment for a report and passes the encoded form to writeResult, except the
 * vocabulary, which is sent as a file download. The two paged lists parse their whole query before
 * resolving anything.
 */
#include <utility>

#include "base/printfmt/printfmt.h"
#include "core/experiment/event_pages.h"
#include "core/experiment/text_case.h"
#include "core/experiment/vocabulary.h"
#include "endpoints/api/apicore/disposition.h"
#include "endpoints/api/apicore/respond.h"
#include "endpoints/api/apicore/targets.h"
#include "endpoints/api/experiment/handlers.h"
#include "endpoints/api/experiment/query.h"
#include "endpoints/api/experiment/records.h"

namespace ot::experimentapi {
namespace {

// Filter failures answer 400; everything else follows the experiment map.
void writeReadError(http::ResponseWriter& w, const Error& err) {
  // Used by the two handlers that take filters, since a filter can pass parsing and still be
  // refused by the read itself.
  if (Is(err, ostrel::ErrInvalidFilter)) {
    apicore::WriteError(w, 400, err.message());
    return;
  }
  apicore::WriteInteractiveError(w, std::optional<Error>(err));
}

// The scenario's name lower-cased, blanks as "_", then "-vocabulary." and the extension.
std::string vocabularyFileName(std::string_view scenario_name, std::string_view format) {
  // "Blue Lab" with "json" gives "blue_lab-vocabulary.json"; any format other than "json" gets
  // "txt". Only the space character is replaced, other characters stay for ContentDisposition to
  // deal with.
  std::string name = experiment::lowerText(scenario_name);
  for (char& c : name) {
    if (c == ' ') c = '_';
  }
  return name + "-vocabulary." + (format == "json" ? "json" : "txt");
}

}  // namespace

void Handlers::handleListEntityTypes(http::ResponseWriter& w, const http::Request& r) const {
  // `first` is the experiment and `second` the actor that every read is made for.
  auto found = experimentOf(w, r);
  if (!found) return;
  Result<ostrel::EntityTypesReport> report = found->first->EntityTypes(found->second);
  if (!report.ok()) {
    apicore::WriteInteractiveError(w, std::optional<Error>(report.error()));
    return;
  }
  writeResult(w, 200, typesListJSON(*report));
}

void Handlers::handleListInstances(http::ResponseWriter& w, const http::Request& r) const {
  // Every parameter is read before the actor is built, so a malformed one answers 400 whatever
  // the scenario.
  Result<Page> page = queryPage(r);
  if (!page.ok()) {
    apicore::WriteError(w, 400, page.error().message());
    return;
  }
  // Without the parameter the value is false, so system columns are part of the answer.
  Result<bool> exclude = queryBool(r, "exclude_system_columns", false);
  if (!exclude.ok()) {
    apicore::WriteError(w, 400, "invalid exclude_system_columns: " + exclude.error().message());
    return;
  }
  // The parser receives the complete query, so the switch already read above is named to it
  // separately.
  Result<ostrel::InstanceFilters> filters = instanceFilters(QueryParams(r), {"exclude_system_columns"});
  if (!filters.ok()) {
    apicore::WriteError(w, 400, filters.error().message());
    return;
  }
  auto found = experimentMachine(w, r);
  if (!found) return;
  // The three names refer into `found`, which must therefore outlive their use.
  auto& [experiment, actor, machine] = *found;
  // The request says what to exclude while the last argument says what to include, hence the
  // negation: exclude_system_columns=true passes false.
  Result<ostrel::InstancePage> instances =
      experiment->ReadInstances(actor, machine, page->From, page->Limit, *filters, !*exclude);
  if (!instances.ok()) {
    writeReadError(w, instances.error());
    return;
  }
  writeResult(w, 200, instanceListJSON(machine, *instances));
}

void Handlers::handleEntityDetail(http::ResponseWriter& w, const http::Request& r) const {
  auto found = experimentMachine(w, r);
  if (!found) return;
  auto& [experiment, actor, machine] = *found;
  Result<ostrel::FieldDict> fields = experiment->EntityDetail(actor, machine, r.PathValue("entityId"));
  if (!fields.ok()) {
    apicore::WriteInteractiveError(w, std::optional<Error>(fields.error()));
    return;
  }
  // Encoding can fail after the read succeeded. The buffer is handed on only on success; otherwise
  // its partial content is dropped and writeResult receives the error instead.
  std::string body;
  Status encoded = appendFields(body, *fields);
  writeResult(w, 200, encoded.ok() ? Result<std::string>(std::move(body)) : Result<std::string>(Fail(encoded.error())));
}

void Handlers::handleEntityActions(http::ResponseWriter& w, const http::Request& r) const {
  auto found = experimentMachine(w, r);
  if (!found) return;
  auto& [experiment, actor, machine] = *found;
  // Kept in a variable because both the lookup and the reply need the id.
  const std::string id = r.PathValue("entityId");
  Result<ostrel::EntityActionsReport> report = experiment->EntityActions(actor, machine, id);
  if (!report.ok()) {
    apicore::WriteInteractiveError(w, std::optional<Error>(report.error()));
    return;
  }
  writeResult(w, 200, actionsJSON(machine, id, *report));
}

void Handlers::handleScenarioVocabulary(http::ResponseWriter& w, const http::Request& r) const {
  auto found = experimentOf(w, r);
  if (!found) return;
  std::string format = r.Query("format");
  // The default is filled in before parsing, so an absent format is not rejected.
  if (format.empty()) format = "text";
  // Only the verdict of the parse is used. The string itself goes to the experiment and later
  // selects the content type and file extension.
  if (Result<ostrel::VocabularyFormat> parsed = experiment::ParseVocabularyFormat(format); !parsed.ok()) {
    apicore::WriteError(w, 400, parsed.error().message());
    return;
  }
  Result<ostrel::Vocabulary> vocabulary = found->first->Vocabulary(found->second, format);
  if (!vocabulary.ok()) {
    apicore::WriteInteractiveError(w, std::optional<Error>(vocabulary.error()));
    return;
  }
  models::ActorObjects objects = found->second.Objects();
  // An actor without a scenario gives an empty name, and the download is then called
  // "-vocabulary.txt" or "-vocabulary.json".
  const std::string scenario_name = objects.Scenario ? objects.Scenario->Scenario.Name : std::string{};
  // Both headers have to be set before WriteHeader sends them. Once the body is being written the
  // status is out, so a failed write can no longer become an error answer and its result is
  // dropped.
  w.Headers().Set("Content-Type", format == "json" ? "application/json" : "text/plain; charset=utf-8");
  w.Headers().Set("Content-Disposition", apicore::ContentDisposition(vocabularyFileName(scenario_name, format)));
  w.WriteHeader(200);
  (void)w.Write(vocabulary->Data);
}

void Handlers::handleEventLog(http::ResponseWriter& w, const http::Request& r) const {
  // Page, filters and order are all parsed before the experiment is looked up, as in
  // handleListInstances.
  Result<Page> page = queryPage(r);
  if (!page.ok()) {
    apicore::WriteError(w, 400, page.error().message());
    return;
  }
  Result<ostrel::EventFilters> filters = parseEventFilters(QueryParams(r));
  if (!filters.ok()) {
    apicore::WriteError(w, 400, filters.error().message());
    return;
  }
  Result<ostrel::EventOrder> order = experiment::ParseEventOrder(r.Query("_order"));
  if (!order.ok()) {
    apicore::WriteError(w, 400, order.error().message());
    return;
  }
  auto found = experimentOf(w, r);
  if (!found) return;
  Result<ostrel::EventPage> events = found->first->ReadEvents(found->second, page->From, page->Limit, *order, *filters);
  if (!events.ok()) {
    // Goes through writeReadError so that a filter refused during the read still answers 400.
    writeReadError(w, events.error());
    return;
  }
  writeResult(w, 200, eventsJSON(*events));
}

}  // namespace ot::experimentapi
