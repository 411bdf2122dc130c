// What the vendors' structured-output modes accept of a JSON Schema: OpenAI's strict mode
// (checked, never rewritten) and Gemini's subset (converted). Internal to the adapters; the schema arrives as its JSON text.
#pragma once

#include <string>
#include <string_view>

#include "agentics/workflows/provider/adapter_internal.h"
#include "base/errors/error.h"

namespace ot::provider::schema_internal {

using adapter_internal::Json;

// The deepest schema nesting the checks walk; deeper schemas are refused, naming the place.
inline constexpr int kMaxSchemaDepth = 64;

// A member name escaped for a JSON Pointer: "~" as "~0", then "/" as "~1".
std::string EscapePointer(std::string_view name);

// The output format for a strict reply schema: {"type":"json_schema","name":"response",
// "strict":true,"schema":...}, or "provider: output schema: ..." naming the first violation.
ot::Result<Json> OpenAITextFormat(std::string_view schema);

// The schema converted to what Gemini accepts: annotations dropped, const as a one-value enum,
// nested schemas converted, any other keyword refused naming its place. Failures are bare
// ("#/properties/x: ..."); the adapter says which schema they are about.
ot::Result<Json> GeminiSchema(std::string_view schema);

}  // namespace ot::provider::schema_internal
