// What a span carries as content (a model call's input and output, a tool's arguments and
// result): the value as JSON with secrets, thinking text and URL queries removed, at most
// about 64 KiB.
//
//   if (span.Recording()) {                       // content is built only for spans that record
//     ContentText input = Content(arguments);
//     span.SetAttribute("langfuse.observation.input", input.JSON);
//   }
//
// Members whose names hold "authorization", "cookie", "api_key", "secret", "password",
// "credential", "access_token", "refresh_token" or "thinking" (after "-" becomes "_" and the
// case is lowered) are dropped at every level; every text goes through CleanURL; numbers keep
// their exact decimal text. A result longer than kMaxContentBytes becomes the object
// {"preview": <its first kContentPreviewBytes bytes, cut characters dropped>, "truncated": true}.
// A value that cannot be written as JSON (a float that is not finite, text that is no JSON)
// gives {"error":"telemetry serialization failed"}. Never fails; thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/canonjson/json.h"

namespace ot::tracing {

inline constexpr size_t kMaxContentBytes = 65536;
inline constexpr size_t kContentPreviewBytes = 65280;

struct ContentText {
  std::string JSON;
  bool Truncated = false;
};

ContentText Content(const canonjson::Value& value);
// The same for a value already held as JSON text (a tool's result), read with its numbers as
// written.
ContentText ContentOfJSON(std::string_view json);

// Whether a member of this name is dropped from content.
bool SensitiveKey(std::string_view name);

// How many times content has been built in this process: callers build it only for spans that
// record, so with tracing off this stays where it was.
uint64_t ContentCalls();

}  // namespace ot::tracing
