// How every operation reads its input record from the request line.
//
//   struct Input { Address Identity; };   // with its jsonrecord field list
//   Input in;
//   OT_RETURN_IF_ERROR(application::DecodeCommandPayload(payload, in));
#pragma once

#include <string_view>

#include "base/errors/error.h"
#include "base/jsonrecord/record.h"
#include "runtime/local/application/fault.h"

namespace ot::application {

// Fills `input` from the whole request line: member names matched without regard to case,
// unknown members ignored, a later duplicate winning. A payload that does not decode fails with
// an "invalid-request" Fault carrying the decoder's message; `input` is then left as it was.
template <class T>
Status DecodeCommandPayload(std::string_view payload, T& input) {
  if (Status decoded = jsonrecord::Unmarshal(payload, input); !decoded.ok()) {
    return Fail(NewFault(kInvalidRequest, decoded.error().message()));
  }
  return {};
}

}  // namespace ot::application
