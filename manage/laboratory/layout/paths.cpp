/*
 * Builds URL-style paths from a target's slugs, percent-encoding each slug on its own so that a
 * slash inside one cannot split it into two segments, and separately builds the relative path of a
 * scenario's document, which takes the slug unescaped.
 */
#include "manage/laboratory/layout/layout.h"

namespace ot::layout {
namespace {

bool Unescaped(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-':
    case '_':
    case '.':
    case '~':  // unreserved
    case '$':
    case '&':
    case '+':
    case ':':
    case '=':
    case '@':  // allowed inside one path segment
      return true;
    default:
      return false;
  }
}

}  // namespace

// Percent-encodes one segment byte by byte; a slash is encoded too, so passing a whole path would
// destroy its separators. Multi-byte UTF-8 characters become one escape per byte.
std::string PathSegmentEscape(std::string_view segment) {
  constexpr std::string_view kHex = "0123456789ABCDEF";
  std::string out;
  out.reserve(segment.size());
  for (char c : segment) {
    if (Unescaped(c)) {
      out.push_back(c);
      continue;
    }
    // Plain char may be signed, and a byte such as 0xC3 would then give a negative table index. A
    // space, 0x20, has high half 2 and low half 0, giving %20.
    auto byte = static_cast<unsigned char>(c);
    out.push_back('%');
    out.push_back(kHex[byte >> 4]);
    out.push_back(kHex[byte & 15]);
  }
  return out;
}

std::string ScenarioOverviewRelative(const ScenarioTarget& target) {
  return "docs/" + target.Scenario.Slug.String() + ".md";
}

// Slugs demo, dev and pump give /demo/dev/pump/ with a slash at both ends, whereas
// ScenarioRESTPath ends without one.
std::string StudioPath(const ScenarioTarget& target) {
  return "/" + PathSegmentEscape(target.Lab.Slug.String()) + "/" + PathSegmentEscape(target.Workbench.Slug.String()) +
         "/" + PathSegmentEscape(target.Scenario.Slug.String()) + "/";
}

std::string ScenarioRESTPath(const ScenarioTarget& target) {
  return "/scenarios/" + PathSegmentEscape(target.Lab.Slug.String()) + "/" +
         PathSegmentEscape(target.Workbench.Slug.String()) + "/" + PathSegmentEscape(target.Scenario.Slug.String());
}

}  // namespace ot::layout
