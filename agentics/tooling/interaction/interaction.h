// Tools that see and steer where the chat visitor is, on the website ("site"), the
// documentation site ("docs") or the studio ("app"): `where` names the page, `navigate` moves
// the visitor, `find_links` searches the pages they can be taken to, `offer_links` shows up to
// three links under the reply, `try` opens the quickstart ("/try") and `end` ends the conversation ("/end"). None changes the laboratory: navigate, try
// and offer_links only say what the widget is to do, and the chat workflow acts on it.
//
//   auto tools = std::vector{interaction::Where(), interaction::Navigate(), ...};
//
// The tools keep no state; any number of calls may run at once.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "agentics/tooling/labaccess/labaccess.h"
#include "agentics/tooling/tooling.h"
#include "features/chat/library.h"
#include "features/chat/links.h"

namespace ot::interaction {

inline constexpr int kLinkHits = 5;     // links find_links returns at most
inline constexpr int kMaxOffered = 3;  // links offer_links accepts at most
// The surfaces a link may name.
inline constexpr std::string_view kSurfaces[] = {"site", "docs", "app"};

inline constexpr int kBriefMax = 2000;  // characters of a quickstart description kept
// A page the visitor can be taken to.
using Link = chat::Link;

struct WhereArgs {};
struct Place {
  std::string Page{};
};
struct NavigateArgs {
  std::string Surface{};
  std::string Path{};
};
struct Navigation {
  std::string Surface{};
  std::string Path{};
};
struct FindLinksArgs {
  std::string Query{};
  std::string Surface{};
};
struct FoundLinks {
  std::vector<Link> Links{};
};
struct OfferLinksArgs {
  std::vector<Link> Links{};
};
struct Offer {
  std::vector<Link> Links{};
};
struct TryArgs {
  std::string Brief{};
};
struct EndArgs {};

// Whether `path` is a path on a surface: it begins with one "/" (not "//" nor "/\"), and holds
// no control character, which browsers drop from a URL ("/\t/x" would become "//x", another
// site). Else "invalid arguments: path %q must be a path on the surface, starting with a single /".
Status CheckPath(std::string_view path);

std::shared_ptr<const tooling::Op<WhereArgs, Place>> Where();
std::shared_ptr<const tooling::Op<NavigateArgs, Navigation>> Navigate();
// Searches the site's sections, the documentation pages (the library may be absent: the docs
// surface then fails with its unavailability error) and what the caller may open in the studio.
// The library must outlive the tool.
std::shared_ptr<const tooling::Op<FindLinksArgs, FoundLinks>> FindLinks(std::shared_ptr<labaccess::LabRegistry> lab,
                                                                        const chat::Library* library,
                                                                        std::optional<Error> load_error);
std::shared_ptr<const tooling::Op<OfferLinksArgs, Offer>> OfferLinks();
// Opens the quickstart on the site, on the brief's first kBriefMax characters when one is given.
std::shared_ptr<const tooling::Op<TryArgs, Navigation>> Try();
std::shared_ptr<const tooling::Op<EndArgs, std::string>> End();

}  // namespace ot::interaction

namespace ot::jsonrecord {

template <>
struct Record<interaction::WhereArgs> {
  static constexpr std::string_view kName = "interaction.WhereArgs";
  static constexpr auto kFields = std::tuple{};
};
template <>
struct Record<interaction::TryArgs> {
  static constexpr std::string_view kName = "interaction.TryArgs";
  static constexpr auto kFields = std::tuple{Field("brief", &interaction::TryArgs::Brief, kOmitEmpty)};
};
template <>
struct Record<interaction::EndArgs> {
  static constexpr std::string_view kName = "interaction.EndArgs";
  static constexpr auto kFields = std::tuple{};
};
template <>
struct Record<interaction::Place> {
  static constexpr std::string_view kName = "interaction.Place";
  static constexpr auto kFields = std::tuple{Field("page", &interaction::Place::Page)};
};
template <>
struct Record<interaction::NavigateArgs> {
  using R = interaction::NavigateArgs;
  static constexpr std::string_view kName = "interaction.NavigateArgs";
  static constexpr auto kFields = std::tuple{
      Field("surface", &R::Surface).Enum("site,docs,app"),
      Field("path", &R::Path, kOmitEmpty)
          .Describe("A path on the surface, from find_links, starting with /. Omit it for the surface's home."),
  };
};
template <>
struct Record<interaction::Navigation> {
  using R = interaction::Navigation;
  static constexpr std::string_view kName = "interaction.Navigation";
  static constexpr auto kFields = std::tuple{Field("surface", &R::Surface), Field("path", &R::Path, kOmitEmpty)};
};
template <>
struct Record<interaction::FindLinksArgs> {
  using R = interaction::FindLinksArgs;
  static constexpr std::string_view kName = "interaction.FindLinksArgs";
  static constexpr auto kFields = std::tuple{
      Field("query", &R::Query).Describe("Words to find in page titles and paths, such as config yaml or thermostat."),
      Field("surface", &R::Surface, kOmitEmpty)
          .Describe("Search only this surface; omit to search all three.")
          .Enum("site,docs,app"),
  };
};
template <>
struct Record<interaction::FoundLinks> {
  static constexpr std::string_view kName = "interaction.FoundLinks";
  static constexpr auto kFields = std::tuple{Field("links", &interaction::FoundLinks::Links)};
};
template <>
struct Record<interaction::OfferLinksArgs> {
  static constexpr std::string_view kName = "interaction.OfferLinksArgs";
  static constexpr auto kFields = std::tuple{
      Field("links", &interaction::OfferLinksArgs::Links).Describe("One to three links from find_links, best first.")};
};
template <>
struct Record<interaction::Offer> {
  static constexpr std::string_view kName = "interaction.Offer";
  static constexpr auto kFields = std::tuple{Field("links", &interaction::Offer::Links)};
};

}  // namespace ot::jsonrecord
