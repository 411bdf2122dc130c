/*
 * Builds lists of links to site, documentation and scenario pages and picks those that fit a
 * query. SiteLinks, DocsLinks and ScenarioPageLinks produce lists in the shape FindLinks takes as
 * candidates, while DocsLinksMentioning searches the page texts and yields links in the shape of
 * its `mentioned` list. FindLinks ranks candidates by title and path words, then fills the
 * remaining places from `mentioned`. All matching rests on LinkWords and HasWord, so a change to
 * either shifts every ranking here.
 */
#include "features/chat/links.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <span>

#include "base/text/fold.h"
#include "base/text/url_escape.h"
#include "base/text/utf8.h"

namespace ot::chat {
namespace {

struct SitePage {
  std::string_view Path, Title;
};
// Order matters: SiteLinks keeps it, and the stable sort in FindLinks leaves equally good links in
// it.
constexpr SitePage kSitePages[] = {
    {"/", "Home"},
    {"/who-is-it-for/builders",
     "Who is Ostrel for? Builders: solutions engineers, forward deployed engineers, design engineers, educators, "
     "consultants"},
    {"/who-is-it-for/gtm-team", "Who is Ostrel for? GTM Team: sales, marketing, BDR"},
    {"/models", "Models"},
    {"/scenarios/agents-and-automata-examples/", "Scenarios: Agents and Automata Examples"},
    {"/scenarios/ai-examples/", "Scenarios: AI Examples"},
    {"/scenarios/business-examples/", "Scenarios: Business Examples"},
    {"/scenarios/reference-examples/", "Scenarios: Reference Examples"},
    {"/quickstart", "Quickstart"},
    {"/ai-training", "AI Training"},
    {"/mcp-server", "MCP Server"},
    {"/datasets", "Datasets"},
    {"/visualizations", "Visualizations"},
    {"/semantic-layer", "Semantic Layer"},
    {"/rest-api", "REST API"},
    {"/roadmap", "Roadmap"},
};

// Label goes into the title and Segment into the path. ListsDocuments adds a link per scenario
// document beneath the tab, and NeedsViz drops the tab when the scenario has no visualisation.
struct ScenarioTab {
  std::string_view ID, Label, Segment;
  bool ListsDocuments, NeedsViz;
};
constexpr ScenarioTab kStudioTabs[] = {
    {"model", "Model", "Model", false, false},
    {"experiment", "Experiment", "Experiment", false, false},
    {"code", "Code", "Code", false, false},
    {"files", "Files", "Files", false, false},
    {"entities", "Entities", "Entities", false, false},
    {"events", "Event Log", "Events", false, false},
    {"analytics", "Analytics", "Analytics", false, false},
    {"portfolio", "Portfolio", "Portfolio", false, false},
    {"documents", "Queries", "Documents", true, false},
    {"templates", "Templates", "Templates", true, false},
    {"openapi", "OpenAPI Docs", "OpenAPI", false, false},
    {"scenariodocs", "Scenario Docs", "Docs", false, false},
    {"theme", "Theme", "Theme", false, false},
    {"dataviz", "Data Viz", "DataViz", false, true},
};
constexpr ScenarioTab kLiveTabs[] = {
    {"introduction", "Introduction", "Introduction", false, false},
    {"explore", "Explore", "Explore", false, false},
    {"documents", "Documents", "Documents", true, false},
    {"insights", "Insights", "Insights", false, false},
};

// Removes a single "s" and knows no grammar: "class" becomes "clas". That does no harm to equal
// words, since HasWord shortens both sides.
std::string_view WithoutTrailingS(std::string_view word) {
  return word.ends_with('s') ? word.substr(0, word.size() - 1) : word;
}

// The label, with the segment after it in brackets unless the label already says it.
std::string TabTitle(const ScenarioTab& tab) {
  // "Event Log" already covers "Events", because the final "s" is ignored, and stays as it is;
  // "Queries" becomes "Queries (Documents)", so either word finds the tab.
  if (HasWord(LinkWords(tab.Label), text::ToLower(tab.Segment))) return std::string(tab.Label);
  return std::string(tab.Label) + " (" + std::string(tab.Segment) + ")";
}

struct LinkHit {
  // Points into the caller's candidate lists, so a hit must not outlive them.
  const chat::Link* Target;
  int Matched = 0;
  int Score = 0;
};

LinkHit MatchLink(const std::vector<std::string>& query, const Link& link) {
  const std::vector<std::string> title = LinkWords(link.Title);
  const std::vector<std::string> path = LinkWords(link.Path);
  LinkHit hit{.Target = &link};
  for (const std::string& word : query) {
    const bool in_title = HasWord(title, word);
    const bool in_path = HasWord(path, word);
    if (in_title || in_path) ++hit.Matched;
    // A title match weighs 2 and a path match 1. The query "rest api" against "REST API" at
    // "/rest-api" gives Matched 2 and Score 6.
    hit.Score += (in_title ? 2 : 0) + (in_path ? 1 : 0);
  }
  return hit;
}

Link DocsLink(const std::string& key, const Document& doc) {
  // The home page has an empty key, but a link needs a path.
  return {.Surface = "docs", .Path = key.empty() ? "/" : key, .Title = doc.Title};
}

void AddTabs(std::vector<Link>& out, std::span<const ScenarioTab> tabs, const std::string& base,
             const std::string& prefix, const ScenarioPages& scenario) {
  for (const ScenarioTab& tab : tabs) {
    if (tab.NeedsViz && !scenario.HasViz) continue;
    Link link{.Surface = "app", .Path = base + "/" + text::PathEscape(tab.Segment), .Title = prefix + " \u00B7 " + TabTitle(tab)};
    out.push_back(link);
    if (!tab.ListsDocuments) continue;
    for (const std::string& entity : scenario.Documents) {
      // The document name is escaped for the path but stays as written in the title, where
      // LinkWords will split it.
      out.push_back({.Surface = "app", .Path = link.Path + "/" + text::PathEscape(entity),
                     .Title = link.Title + " \u00B7 " + entity});
    }
  }
}

}  // namespace

// Splits at anything that is neither letter nor digit: "REST-API v2" gives "rest", "api", "v2".
// Text without letters or digits gives an empty list.
std::vector<std::string> LinkWords(std::string_view text) {
  const std::string lower = text::ToLower(text);
  std::vector<std::string> words;
  std::string word;
  // DecodeRuneAt sets `length` to the bytes it read, which is also the loop's step, so multi-byte
  // letters are copied whole.
  for (size_t at = 0, length = 0; at < lower.size(); at += length) {
    const char32_t c = text::DecodeRuneAt(lower, at, length);
    // U+FFFD, which an invalid byte reads as, is neither a letter nor a digit: it separates.
    if (u_isalpha(static_cast<UChar32>(c)) || u_isdigit(static_cast<UChar32>(c))) {
      word.append(lower, at, length);
    } else if (!word.empty()) {
      words.push_back(std::move(word));
      // A moved-from string has an unspecified value, so it is cleared before the next word is
      // collected.
      word.clear();
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

// Compares whole words with one final "s" ignored on both sides: "widgets" finds "widget" and the
// reverse, but "wid" finds neither.
bool HasWord(const std::vector<std::string>& words, std::string_view word) {
  const std::string_view wanted = WithoutTrailingS(word);
  return std::any_of(words.begin(), words.end(), [&](const std::string& w) { return WithoutTrailingS(w) == wanted; });
}

std::vector<Link> SiteLinks() {
  std::vector<Link> out;
  for (const SitePage& page : kSitePages) out.push_back({.Surface = "site", .Path = std::string(page.Path), .Title = std::string(page.Title)});
  return out;
}

std::vector<Link> DocsLinks(const Library& library) {
  std::vector<Link> out;
  for (const auto& [key, doc] : library.Pages()) out.push_back(DocsLink(key, doc));
  return out;
}

Result<std::vector<Link>> DocsLinksMentioning(const Library& library, const Context& ctx, std::string_view query,
                                              int limit) {
  struct Mention {
    std::string Key;
    Document Doc;
    int Count = 0;
  };
  std::vector<Mention> mentions;
  for (const std::string& word : LinkWords(query)) {
    // The size is in bytes, so "api" is passed over while a word of two three-byte characters is
    // searched.
    if (word.size() <= 3) continue;
    // 100 is the largest max_matches that FindDocLines accepts; a larger value would make every
    // search fail.
    OT_ASSIGN_OR_RETURN(std::vector<Match> matches, library.FindDocLines(ctx, word, 100, kDocsSource));
    std::vector<std::string> counted;  // pages this word already counted for
    for (const Match& m : matches) {
      if (m.CitationURL.empty()) continue;
      const std::optional<std::string> key = PageKey(m.CitationURL);
      if (!key || !library.Pages().contains(*key)) continue;
      // A page may return several lines for one word; it gains one count, so Count reflects how
      // many query words it mentions.
      if (std::find(counted.begin(), counted.end(), *key) != counted.end()) continue;
      counted.push_back(*key);
      auto it = std::find_if(mentions.begin(), mentions.end(), [&](const Mention& x) { return x.Key == *key; });
      if (it != mentions.end()) {
        ++it->Count;
      } else {
        mentions.push_back({*key, library.Pages().at(*key), 1});
      }
    }
  }
  // Stability keeps pages with equal counts in the order in which the searches first found them.
  std::stable_sort(mentions.begin(), mentions.end(), [](const Mention& a, const Mention& b) { return a.Count > b.Count; });
  std::vector<Link> out;
  for (const Mention& m : mentions) {
    if (static_cast<int>(out.size()) >= limit) break;
    out.push_back(DocsLink(m.Key, m.Doc));
  }
  return out;
}

Result<std::vector<Link>> FindLinks(std::string_view query, int limit, const std::vector<Link>& mentioned,
                                    const std::vector<std::vector<Link>>& candidates) {
  const std::vector<std::string> words = LinkWords(query);
  if (words.empty()) return Fail(Error::From(ErrInvalidQuery));
  std::vector<LinkHit> hits;
  for (const std::vector<Link>& list : candidates) {
    // Must bind by reference: MatchLink stores the link's address, and a loop copy would leave
    // Target dangling.
    for (const Link& link : list) {
      LinkHit hit = MatchLink(words, link);
      if (hit.Matched > 0) hits.push_back(hit);
    }
  }
  std::stable_sort(hits.begin(), hits.end(), [](const LinkHit& a, const LinkHit& b) {
    // Breadth comes before weight: two words found just in the path (Score 2) beat one word found
    // in both title and path (Score 3).
    return a.Matched != b.Matched ? a.Matched > b.Matched : a.Score > b.Score;
  });
  std::vector<Link> out;
  for (const LinkHit& hit : hits) {
    // Tested before adding, so a limit of zero or less gives an empty result.
    if (static_cast<int>(out.size()) >= limit) break;
    out.push_back(*hit.Target);
  }
  for (const Link& link : mentioned) {
    if (static_cast<int>(out.size()) >= limit) break;
    // A page that already ranked by its title or path is not listed a second time.
    if (std::find(out.begin(), out.end(), link) == out.end()) out.push_back(link);
  }
  return out;
}

std::vector<Link> ScenarioPageLinks(const ScenarioPages& scenario) {
  std::string base = scenario.Root;
  // Avoids a double slash, as the tabs add their own: a root of "/" becomes empty and gives
  // "/Model".
  if (base.ends_with('/')) base.pop_back();
  std::vector<Link> out;
  AddTabs(out, kStudioTabs, base, scenario.Name, scenario);
  // Live tabs follow the studio tabs, so on equal rank the studio page comes first.
  AddTabs(out, kLiveTabs, base + "/live", scenario.Name + " \u00B7 Live", scenario);
  return out;
}

}  // namespace ot::chat
