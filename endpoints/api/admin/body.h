// The request bodies and list answers of the administration routes.
//
//   TierBody body;
//   if (!DecodeBody(r, body)) return apicore::WriteError(w, 400, kInvalidBody);
//
// Stateless; safe from any number of request tasks.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/http/request.h"
#include "base/jsonrecord/record.h"
#include "endpoints/api/apicore/body.h"

namespace ot::admin {

inline constexpr std::string_view kInvalidBody = "invalid request body";

// At most 64 KiB of one JSON value; an empty, over-long or undecodable body is refused alike.
template <class T>
bool DecodeBody(const http::Request& r, T& target) {
  const std::string_view body = r.Body.str();
  if (body.empty() || body.size() > static_cast<size_t>(apicore::kJSONBodyLimit)) return false;
  return jsonrecord::Unmarshal(body, target).ok();
}

// A JSON array of records already in their JSON form.
inline std::string JSONArray(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ",";
    out += items[i];
  }
  return out + "]";
}

}  // namespace ot::admin
