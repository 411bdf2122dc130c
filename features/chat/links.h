// Links the assistant can offer a visitor: pages of the public site, public documentation pages
// of the library, and the application pages of a scenario, ranked against the visitor's words.
//
//   std::vector<chat::Link> site = chat::SiteLinks();
//   OT_ASSIGN_OR_RETURN(auto mentioned, lib.DocsLinksMentioning(ctx, "seed files", 5));   // see library.h
//   OT_ASSIGN_OR_RETURN(auto links, chat::FindLinks("rest api", 5, mentioned, {site, chat::DocsLinks(lib)}));
//
// Pure functions over their arguments, the read-only library and fixed tables.
#pragma once

#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/context/context.h"
#include "base/errors/error.h"
#include "base/jsonrecord/record.h"
#include "features/chat/library.h"

namespace ot::chat {

struct Link {
  std::string Surface{};  // "site", "docs" or "app"
  std::string Path{};     // starting with "/"
  std::string Title{};
  bool operator==(const Link&) const = default;
};

// What the caller knows of the current scenario.
struct ScenarioPages {
  std::string Name{};
  std::string Root{};  // the scenario's studio path
  bool HasViz = false;
  std::vector<std::string> Documents{};  // entity kinds with documents, in the caller's order
};

std::vector<Link> SiteLinks();
// One "docs" link per public documentation page, in ascending order of page key.
std::vector<Link> DocsLinks(const Library& library);
// Up to `limit` documentation pages whose text holds the query's words of more than 3 bytes,
// pages reached by more words first. Fails with the search's error (a cancelled context).
Result<std::vector<Link>> DocsLinksMentioning(const Library& library, const Context& ctx, std::string_view query,
                                              int limit);
// The candidates that share words with the query, most matched words then highest score first
// (ties in candidate order), up to `limit`, then the mentioned links not already present while
// room is left. A query without words is ErrInvalidQuery; a limit of 0 or less ranks nothing.
Result<std::vector<Link>> FindLinks(std::string_view query, int limit, const std::vector<Link>& mentioned,
                                    const std::vector<std::vector<Link>>& candidates);
// The studio tabs of the scenario, then its live tabs, with a link per document entity under
// the tabs that list documents.
std::vector<Link> ScenarioPageLinks(const ScenarioPages& scenario);

// The text lower-cased and split at every code point that is neither a letter nor a digit.
std::vector<std::string> LinkWords(std::string_view text);
// Whether some word equals `word` once one trailing "s" is dropped from each.
bool HasWord(const std::vector<std::string>& words, std::string_view word);

}  // namespace ot::chat

namespace ot::jsonrecord {

template <>
struct Record<chat::Link> {
  using R = chat::Link;
  static constexpr std::string_view kName = "chat.Link";
  static constexpr auto kFields = std::tuple{
      Field("surface", &R::Surface).Describe("site, docs or app"),
      Field("path", &R::Path).Describe("The path on the surface, starting with /"),
      Field("title", &R::Title),
  };
};

}  // namespace ot::jsonrecord
