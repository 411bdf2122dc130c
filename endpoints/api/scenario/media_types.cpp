/*
 * Finds a media type by scanning kMediaTypes in order, lowering a copy of the extension first
 * because the table's entries are lower case.
 */
#include "endpoints/api/scenario/media_types.h"

#include <string>

namespace ot::scenario {

std::string_view MediaTypeOf(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return kOctetStream;
  std::string ext(name.substr(dot));
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const MediaType& m : kMediaTypes) {
    if (m.Extension == ext) return m.Type;
  }
  return kOctetStream;
}

}  // namespace ot::scenario
