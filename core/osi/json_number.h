// Numbers in the JSON records of this package.
#pragma once

#include <nlohmann/json.hpp>

namespace ot::osi {

// A whole number as an integer, a non-finite one as null, any other as the float.
nlohmann::ordered_json JSONNumber(double value);

}  // namespace ot::osi
