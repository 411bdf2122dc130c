// The JSON body of the lab-management and caller routes: at most 65,536 bytes of one value,
// any failure (an empty or over-long body included) answered 400 with the route's prefix.
//
//   createLabBody body;
//   if (!decodeRouteBody(w, r, "invalid create-lab body: ", body)) return;   // answered
//
// Stateless; safe from any number of request tasks.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "base/http/request.h"
#include "base/http/writer.h"
#include "base/jsonrecord/record.h"
#include "endpoints/api/apicore/body.h"
#include "endpoints/api/apicore/respond.h"

namespace ot::scenario {

inline constexpr std::string_view kBodyTooLarge = "http: request body too large";
// No provider key or token is longer; a longer text is a paste gone wrong.
inline constexpr size_t kMaxKeyBytes = 512;

// A body member that holds a key, by its name.
struct KeyMember {
  std::string_view Name;
  const std::optional<std::string>* Value;
};

// Answers 422 "<member> is implausibly long" for the first present member over kMaxKeyBytes;
// false when it answered.
inline bool keysPlausible(http::ResponseWriter& w, std::initializer_list<KeyMember> members) {
  for (const KeyMember& member : members) {
    if (*member.Value && (*member.Value)->size() > kMaxKeyBytes) {
      apicore::WriteError(w, 422, std::string(member.Name) + " is implausibly long");
      return false;
    }
  }
  return true;
}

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
