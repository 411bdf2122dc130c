// How every REST route answers: JSON bodies, the one error body {"error": message}, and the
// fixed maps from authentication, laboratory and experiment errors to statuses.
//
//   if (apicore::WriteInteractiveError(w, status_of_call)) return;   // answered: stop
//   apicore::WriteJSON(w, 200, response_record);
//
// Stateless; safe from any number of request tasks.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/errors/status.h"
#include "base/http/writer.h"
#include "base/jsonrecord/record.h"

namespace ot::apicore {

// Writes already encoded JSON text: `Content-Type` "application/json", the status, the text
// and a line feed. A value that failed to encode answers 500 with the error body instead, so
// no answer goes out with a success status and no body.
void WriteEncoded(http::ResponseWriter& w, int status, const Result<std::string>& text);

// A JSON answer: records with their members in declared order, map keys sorted, '<', '>' and
// '&' inside texts as \u003c, \u003e and \u0026. NaN and infinities fail to encode (500).
template <class T>
void WriteJSON(http::ResponseWriter& w, int status, const T& value) {
  WriteEncoded(w, status, jsonrecord::Marshal(value));
}

// The error body {"error": message} with the status.
void WriteError(http::ResponseWriter& w, int status, std::string_view message);

// `Content-Security-Policy` "sandbox allow-scripts", for content a scenario's author wrote.
void SandboxAuthoredContent(http::ResponseWriter& w);

// 401 for ErrAuthenticationRequired, 403 for ErrInsufficientTier, with the error's text;
// false and nothing written for any other error.
bool WriteAuthError(http::ResponseWriter& w, const Error& err);
// 503 with `Retry-After` "15" for ErrShuttingDown; false and nothing written otherwise.
bool WriteUnavailable(http::ResponseWriter& w, const Error& err);
// The laboratory map; always answers, with the error's full text.
void WriteLabError(http::ResponseWriter& w, const Error& err);
// The experiment map; no error answers nothing and returns false.
bool WriteInteractiveError(http::ResponseWriter& w, const std::optional<Error>& err);
inline bool WriteInteractiveError(http::ResponseWriter& w, const Status& status) {
  return !status.ok() && WriteInteractiveError(w, std::optional<Error>(status.error()));
}

// The error's text with every absolute path that its path and link errors name reduced to the
// path's last element (longer paths first, so a path inside another is not cut in two).
std::string ClientMessage(const Error& err);

}  // namespace ot::apicore
