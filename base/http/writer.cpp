/*
 * Builds plain-text error answers, changing the headers before WriteHeader because later changes
 * are not sent.
 */
#include "base/http/writer.h"

#include <string>

namespace ot::http {

void PlainError(ResponseWriter& w, std::string_view text, int status) {
  // A length set earlier for another body would not match this text.
  w.Headers().Del("Content-Length");
  w.Headers().Set("Content-Type", "text/plain; charset=utf-8");
  w.Headers().Set("X-Content-Type-Options", "nosniff");
  w.WriteHeader(status);
  std::string body(text);
  body.push_back('\n');
  (void)w.Write(body);
}

void NotFound(ResponseWriter& w, const Request&) { PlainError(w, "404 page not found", 404); }

}  // namespace ot::http
