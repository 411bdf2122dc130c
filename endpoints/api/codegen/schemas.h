// Builders of the document's component schemas and parameter lists, shared by the document
// builder and its tests.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "endpoints/api/codegen/openapi.h"

namespace ot::codegen {

SchemaBox Box(OASSchema schema);
// A reference to the component schema `name`.
OASSchema Ref(std::string_view name);
OASSchema ArrayOf(OASSchema items);

// The schemas every document shares: Error, ExperimentSummary, EntityTypeList, StepResponse,
// RunRequest, ConditionView, ActionView, EventView, Actions, EventLog and Dataset.
void AddSharedSchemas(std::map<std::string, OASSchema>& schemas);
// "Fields_" + name: the decoded field map of one instance of the type.
OASSchema EntityFieldsSchema(const projection::ModelEntity& entity);

// The parameters every document uses, built once per document.
struct FixedParams {
  OASParameter EntityID;
  OASParameter From;
  OASParameter Limit;
  OASParameter Order;
};
FixedParams MakeFixedParams();

// "_state" of a type's list route, naming the type's states.
OASParameter StateParam(const projection::ModelEntity& entity);
// The field filters of a machine, in field order; none without a machine.
std::vector<OASParameter> FilterParams(const model::StateMachine* machine);
// The six event-log filters.
std::vector<OASParameter> EventFilterParams(const projection::ScenarioModel& model);

}  // namespace ot::codegen
