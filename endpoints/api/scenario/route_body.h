// The JSON body of the lab-management and caller routes: at most 65,536 bytes of one value,
// any failure (an empty or over-long body included) answered 400 with the route's prefix.
//
//   createLabBody body;
//   if (!decodeRouteBody(w, r, "invalid create-lab body: ", body)) return;   // answered
//
// Stateless; safe from any number of request tasks.
#pragma once

#include <string>
#include <string_view>

#include "base/http/request.h"
#include "base/http/writer.h"
#include "base/jsonrecord/record.h"
#include "endpoints/api/apicore/body.h"
#include "endpoints/api/apicore/respond.h"

namespace ot::scenario {

inline constexpr std::string_view kBodyTooLarge = "http: request body too large";

template <class T>
bool decodeRouteBody(http::ResponseWriter& w, const http::Request& r, std::string_view prefix, T& target) {
  const std::string_view body = r.Body.str();
  if (body.size() > static_cast<size_t>(apicore::kJSONBodyLimit)) {
    apicore::WriteError(w, 400, std::string(prefix) + std::string(kBodyTooLarge));
    return false;
  }
  if (Status s = jsonrecord::Unmarshal(body, target); !s.ok()) {
    apicore::WriteError(w, 400, std::string(prefix) + s.error().message());
    return false;
  }
  return true;
}

}  // namespace ot::scenario
