// get_instances, list_instances, get_instance, get_available_events and request_event.
#include "agentics/tooling/experiment/instances.h"

#include "base/jsonrecord/parse.h"
#include "core/ostrel/ostrel.h"
#include "manage/laboratory/experiment/lab_experiment.h"

namespace ot::experimenttools {
namespace {

// A cell in the dataset's JSON form, as a value.
Result<canonjson::Value> CellValue(const std::any& cell) { return jsonrecord::Parse(ostrel::CellJSON(cell)); }

// Turns one entity's decoded fields into a JSON object keyed by field name. The first cell that
// cannot be converted ends the loop with its error, so a caller gets the whole entity or none of
// it. A map without fields gives an empty object.
Result<canonjson::Value> FieldsValue(const ostrel::FieldDict& fields) {
  canonjson::Value::Object object;
  for (const auto& [name, cell] : fields) {
    OT_ASSIGN_OR_RETURN(object[name], CellValue(cell));
  }
  return canonjson::Value{std::move(object)};
}

}  // namespace

// Page is tested first, so it wins if both members are set. With neither set, a default Types is
// written, and the text then reads back as the entity types form.
Result<std::string> InstanceList::MarshalJSON() const {
  if (Page) return jsonrecord::Marshal(*Page);
  return jsonrecord::Marshal(EntityTypes.value_or(Types{}));
}

// Reads into a fresh list and assigns it at the end. A failure on the way leaves this object as it
// was, and a success clears the form it held before: reading entity types into a list that held a
// page leaves Page empty.
Status InstanceList::UnmarshalJSON(std::string_view text) {
  OT_ASSIGN_OR_RETURN(canonjson::Value value, jsonrecord::Parse(text));
  // Null when the text is valid JSON but not an object, such as [1]. Such text takes the entity
  // types branch, where FromValue decides what to do with it.
  const auto* object = std::get_if<canonjson::Value::Object>(&value.V);
  // The key "type" tells the forms apart because the page has it and the entity types do not;
  // "total" would not do, as both have it. The tests must stay in this order: the null pointer
  // check guards contains(), and contains() guards at().
  const bool page =
      object != nullptr && object->contains("type") && !std::holds_alternative<std::monostate>(object->at("type").V);
  InstanceList read;
  if (page) {
    InstancePage got;
    OT_RETURN_IF_ERROR(jsonrecord::FromValue(value, got));
    read.Page = std::move(got);
  } else {
    Types got;
    OT_RETURN_IF_ERROR(jsonrecord::FromValue(value, got));
    read.EntityTypes = std::move(got);
  }
  *this = std::move(read);
  return {};
}

// Builds the tool that tallies a whole experiment twice, by machine and by state. An error from
// either tally is returned alone, without the other's numbers.
std::shared_ptr<const tooling::Op<ExperimentRef, InstanceCounts>> GetInstances(
    std::shared_ptr<registry::Registry> registry) {
  // The lab handle is made once, when the operation is built, and kept in the closure. Each call
  // reuses it, while the experiment itself is looked up afresh from the slugs.
  return tooling::New(tooling::Spec<ExperimentRef, InstanceCounts>{
      .Name = "get_instances",
      .Description = "Count the entity instances in the running experiment, grouped by entity type and by state. Use "
                     "this to answer questions about how many things exist or where they have got to.",
      .Effect = tooling::ReadOnly,
      .Run = [lab = labaccess::Over(std::move(registry))](const Context& ctx, const tooling::Caller& caller,
                                                          ExperimentRef ref) -> Result<InstanceCounts> {
        OT_ASSIGN_OR_RETURN(Reached at, ExperimentOf(ctx, *lab, caller, ref.Slugs));
        OT_ASSIGN_OR_RETURN(auto by_machine, at.Experiment->EntityCountsByMachine(at.Actor));
        OT_ASSIGN_OR_RETURN(auto by_state, at.Experiment->EntityCountsByState(at.Actor));
        // Both maps are moved out here, so the code below has to read them through counts and no
        // longer through by_machine or by_state.
        InstanceCounts counts{.ByState = std::move(by_state), .ByEntity = std::move(by_machine)};
        // The total is summed from the tally by machine alone. With {"Cow": 20, "Farm": 2} it
        // becomes 22; with no entities it stays 0. The tally by state is not added, as that would
        // count entities a second time.
        for (const auto& [machine, count] : counts.ByEntity) counts.Total += count;
        return counts;
      },
      .ModelTool = true,
  });
}

// One tool with two answers: an empty machine type gives the types and their counts, a named one
// gives a page of its instances. The result is an InstanceList with just the matching member set.
std::shared_ptr<const tooling::Op<ListInstancesArgs, InstanceList>> ListInstances(
    std::shared_ptr<registry::Registry> registry) {
  return tooling::New(tooling::Spec<ListInstancesArgs, InstanceList>{
      .Name = "list_instances",
      .Description = "List the entities in the experiment of a scenario, by the scenario's lab, workbench and scenario "
                     "slugs (from list_scenarios). With no machine_type, returns the entity types present and their "
                     "counts (plus the current turn and total). With a machine_type, returns every instance of that "
                     "type as a fully decoded field map (each carries current_state).",
      .Effect = tooling::ReadOnly,
      .Run = [lab = labaccess::Over(std::move(registry))](const Context& ctx, const tooling::Caller& caller,
                                                          ListInstancesArgs args) -> Result<InstanceList> {
        // In this branch From, Limit, State and Filters are not looked at, so even a filter that
        // would be refused for a page has no effect here.
        if (args.MachineType.empty()) {
          OT_ASSIGN_OR_RETURN(Reached at, ExperimentOf(ctx, *lab, caller, args.Ref.Slugs));
          OT_ASSIGN_OR_RETURN(Types types, EntityTypesOf(*at.Experiment, at.Actor));
          return InstanceList{.EntityTypes = std::move(types)};
        }
        // MachineOf finds both the experiment and the machine. From here on the code uses
        // at.Machine, the resolved name, and not the text the caller sent.
        OT_ASSIGN_OR_RETURN(ReachedMachine at, MachineOf(ctx, *lab, caller, args.Ref.Slugs, args.MachineType));
        std::map<std::string, std::vector<std::string>> fields;
        // NewInstanceFilters takes a list of values for each field, while the arguments hold one,
        // so each value is wrapped: {"tier": "gold"} becomes {"tier": ["gold"]}. Keys go in whole,
        // suffix included, so "balance.gte" is still one key at this point.
        for (const auto& [key, value] : args.Filters) fields[key] = {value};
        // The filters are built before the read, so a malformed key is refused without touching
        // the instances.
        OT_ASSIGN_OR_RETURN(auto filters, ostrel::NewInstanceFilters(args.State, fields));
        // From and Limit are handed on unchecked, as ReadInstances settles them. A limit of 5000
        // comes back as 1000, a missing one, sent as 0, comes back as 100, and a from of -3 comes
        // back as 0.
        OT_ASSIGN_OR_RETURN(ostrel::InstancePage page,
                            at.At.Experiment->ReadInstances(at.At.Actor, at.Machine, args.From, args.Limit, filters,
                                                            /*include_system=*/true));
        // Total, From and Limit are taken from the page and not from the arguments, so the caller
        // sees the values that were really applied and can work out the next offset from them.
        InstancePage out{.Type = at.Machine, .Total = page.Total, .From = page.From, .Limit = page.Limit};
        for (const ostrel::FieldDict& instance : page.Instances) {
          // One instance that cannot be converted fails the whole page. Leaving it out would make
          // the list disagree with the reported range.
          OT_ASSIGN_OR_RETURN(canonjson::Value value, FieldsValue(instance));
          out.Instances.push_back(std::move(value));
        }
        return InstanceList{.Page = std::move(out)};
      },
      .MCP = tooling::MCPView{.Title = "List instances"},
  });
}

// The answer is the bare field map with no wrapper record around it, so its keys are the entity's
// own field names and differ from one machine type to the next.
std::shared_ptr<const tooling::Op<InstanceArgs, canonjson::Value>> GetInstance(
    std::shared_ptr<registry::Registry> registry) {
  return tooling::New(tooling::Spec<InstanceArgs, canonjson::Value>{
      .Name = "get_instance",
      .Description = "Get one entity's fully decoded field map (including current_state), addressed by the scenario's "
                     "slugs, machine type, and instance id (e.g. \"Merchant-00000001\").",
      .Effect = tooling::ReadOnly,
      .Run = [lab = labaccess::Over(std::move(registry))](const Context& ctx, const tooling::Caller& caller,
                                                          InstanceArgs args) -> Result<canonjson::Value> {
        // The machine is resolved before the id is looked up. A failure in either step goes back
        // to the caller as that step's own error, never as an empty object.
        OT_ASSIGN_OR_RETURN(ReachedMachine at, MachineOf(ctx, *lab, caller, args.Ref.Slugs, args.MachineType));
        OT_ASSIGN_OR_RETURN(ostrel::FieldDict fields,
                            at.At.Experiment->EntityDetail(at.At.Actor, at.Machine, args.InstanceID));
        return FieldsValue(fields);
      },
      .MCP = tooling::MCPView{.Title = "Get instance"},
  });
}

// Reports on the entity without changing it. RequestEvent takes nothing from this report, so an
// event shown here as ready is judged again when it is requested.
std::shared_ptr<const tooling::Op<InstanceArgs, AvailableEvents>> GetAvailableEvents(
    std::shared_ptr<registry::Registry> registry) {
  return tooling::New(tooling::Spec<InstanceArgs, AvailableEvents>{
      .Name = "get_available_events",
      .Description = "List the events available on an entity's current state, each with its conditions evaluated "
                     "against the entity's live values and whether all conditions are met. Use this to see which "
                     "events would fire before calling request_event. Addressed by the scenario's slugs, machine "
                     "type, and instance id.",
      .Effect = tooling::ReadOnly,
      .Run = [lab = labaccess::Over(std::move(registry))](const Context& ctx, const tooling::Caller& caller,
                                                          InstanceArgs args) -> Result<AvailableEvents> {
        OT_ASSIGN_OR_RETURN(ReachedMachine at, MachineOf(ctx, *lab, caller, args.Ref.Slugs, args.MachineType));
        OT_ASSIGN_OR_RETURN(ostrel::EntityActionsReport report,
                            at.At.Experiment->EntityActions(at.At.Actor, at.Machine, args.InstanceID));
        // The slugs and the id are echoed from the arguments, but Type is the resolved machine
        // name, which is the one to rely on in later calls.
        AvailableEvents out{
            .Slugs = args.Ref.Slugs, .Type = at.Machine, .ID = args.InstanceID, .CurrentState = report.State};
        for (const auto& action : report.Actions) {
          // AllConditionsMet is copied from the report and not worked out from the Met flags
          // below, so the experiment's own verdict is the one shown.
          EventView event{.Name = action.Name, .AllConditionsMet = action.AllConditionsMet};
          for (const auto& condition : action.Conditions) {
            // Both sides of a condition are untyped cells and need the same conversion as entity
            // fields. If either fails, the whole report fails, not just this condition.
            OT_ASSIGN_OR_RETURN(canonjson::Value required, CellValue(condition.Required));
            OT_ASSIGN_OR_RETURN(canonjson::Value actual, CellValue(condition.Actual));
            event.Conditions.push_back(ConditionView{.Field = condition.Field,
                                                     .Operator = condition.Operator,
                                                     .Required = std::move(required),
                                                     .Actual = std::move(actual),
                                                     .Met = condition.Met});
          }
          for (const auto& summary : action.Actions) {
            event.Actions.push_back(ActionView{.Type = summary.Type, .State = summary.State});
          }
          out.Events.push_back(std::move(event));
        }
        return out;
      },
      .MCP = tooling::MCPView{.Title = "Get available events", .Widget = tooling::Widget::InstanceViewWidget},
  });
}

// Unlike the three tools before it, this one looks up only the experiment and passes the machine
// type on as the caller wrote it, inside the InstanceEvent.
std::shared_ptr<const tooling::Op<RequestEventArgs, EventResult>> RequestEvent(
    std::shared_ptr<registry::Registry> registry) {
  return tooling::New(tooling::Spec<RequestEventArgs, EventResult>{
      .Name = "request_event",
      .Description = "Request an event on one entity. This is a REQUEST, not a force: the event's conditions still "
                     "gate it, so it either fires (state/fields update) or is refused and the entity stays unchanged "
                     "(a no-op — reported as outcome \"stayed\", not an error). The change is in-memory only and is "
                     "NOT persisted: it is discarded on the next daily reset. Addressed by the scenario's slugs, "
                     "machine type, instance id, and event name.",
      .Effect = tooling::Mutating,
      .Run = [lab = labaccess::Over(std::move(registry))](const Context& ctx, const tooling::Caller& caller,
                                                          RequestEventArgs args) -> Result<EventResult> {
        OT_ASSIGN_OR_RETURN(Reached at, ExperimentOf(ctx, *lab, caller, args.Ref.Slugs));
        OT_ASSIGN_OR_RETURN(labexperiment::EventOutcome step,
                            at.Experiment->RequestEvent(ctx, at.Actor,
                                                        labexperiment::InstanceEvent{.MachineType = args.MachineType,
                                                                                     .InstanceID = args.InstanceID,
                                                                                     .Event = args.Event,
                                                                                     .SingleStep = true}));
        // The request has been carried out by this point. An error in turning the fields into JSON
        // concerns the answer alone and does not undo the step.
        OT_ASSIGN_OR_RETURN(canonjson::Value fields, FieldsValue(step.Fields));
        // An event whose conditions are not met is an ordinary result, not an error: Stayed only
        // adds the note. Otherwise the note is empty and is dropped from the JSON.
        EventResult out{.PreviousState = step.PreviousState,
                        .EventFired = step.EventFired,
                        .NewState = step.NewState,
                        .Fields = std::move(fields),
                        .Turn = step.Turn,
                        .Outcome = step.Outcome,
                        .Note = step.Stayed ? "stayed — conditions unmet" : ""};
        // Spawned entities get the same conversion as the main one. With none, the loop does not
        // run and the vector stays empty.
        for (const ostrel::FieldDict& spawned : step.Spawned) {
          OT_ASSIGN_OR_RETURN(canonjson::Value value, FieldsValue(spawned));
          out.Spawned.push_back(std::move(value));
        }
        return out;
      },
      .MCP = tooling::MCPView{.Title = "Request event"},
  });
}

}  // namespace ot::experimenttools
