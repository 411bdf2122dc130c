// Keeping secrets out of traces: URLs lose their credentials and queries, and known secrets
// are masked, before a text becomes a span attribute, a span status or a recorded error.
//
//   CleanURL("https://u:p@h/x?key=abc#top")                 // "https://h/x#top"
//   RedactText("calling https://h/x?key=k failed: sk-123456789", {"sk-123456789"})
//                                                          // "calling https://h/x failed: …6789"
//
// Pure functions; thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ot::tracing {

// A text that begins with "/", "http://" or "https://" (as a whole URL) loses its user
// information and its query when it splits as a URL; any other text has each embedded
// http(s) URL (up to white space or a quote) treated so. A URL that does not split (white
// space or a control character inside, a bad %-escape) stays as it is; the fragment stays.
std::string CleanURL(std::string_view text);

// The text with every embedded URL cleaned as above and every non-empty secret replaced by its
// masked form (longer secrets first, so a secret that holds another is masked whole). For
// error texts that reach spans outside `Content`: span statuses and recorded errors.
std::string RedactText(std::string_view text, const std::vector<std::string>& secrets);

}  // namespace ot::tracing
