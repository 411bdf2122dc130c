// Node builders shared by the hand-written definitions and the adjustments. Internal.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace ot::schema::internal {

nlohmann::ordered_json TypeNode(std::string_view type);
nlohmann::ordered_json Ref(std::string_view definition);
// An object node with the given properties (written sorted), `required` when not empty, and
// additionalProperties false when closed.
nlohmann::ordered_json HandObject(const std::map<std::string, nlohmann::ordered_json>& properties,
                                  const std::vector<std::string>& required, bool closed);
nlohmann::ordered_json AnyOf(std::vector<nlohmann::ordered_json> alternatives);
// A "param.<name>" reference text.
nlohmann::ordered_json ParamText();

nlohmann::ordered_json Catalog();
nlohmann::ordered_json ProbabilityMatrix();
nlohmann::ordered_json References();
nlohmann::ordered_json ReferenceSpec();
nlohmann::ordered_json Dwell();
nlohmann::ordered_json PayloadValue();
nlohmann::ordered_json Expression();

}  // namespace ot::schema::internal
