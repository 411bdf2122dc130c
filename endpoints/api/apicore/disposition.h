// The `Content-Disposition` of a download and the file name it falls back to. Names come from
// authors (scenario display names, experiment slugs, file names), so nothing of them may break
// the header or name a path:
//
//   w.Headers().Set("Content-Disposition", apicore::ContentDisposition(display_name + ".yaml"));
//   zip.Add(apicore::SafeFileName(entry_name), bytes);
//
// Pure functions; thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace ot::apicore {

// The name in printable ASCII: letters, digits and ` !#$&'()+,-.;=@[]^_{}~` stay; a quote, percent sign,
// backslash, slash, control character, any other ASCII sign and each non-ASCII character
// (an invalid UTF-8 byte included) becomes "_". "", "." and ".." become "_", so the result
// is always one plain path segment.
std::string SafeFileName(std::string_view name);

// `attachment; filename="<SafeFileName>"; filename*=UTF-8''<name percent-encoded>`: the
// second form keeps the name's own characters for clients that read it, invalid UTF-8 and
// control characters replaced first (U+FFFD and "_").
std::string ContentDisposition(std::string_view name);

}  // namespace ot::apicore
