/*
 * Builds the tools that find pages for a visitor, send the visitor to one, offer a choice of
 * several, or end the conversation. Each factory returns a tool whose `Run` only computes a
 * result: moving to a page is expressed as a surface and a path, and is not carried out here.
 * Links found by `FindLinks` are meant to come back as arguments of `Navigate` and `OfferLinks`,
 * which both put the path through `CheckPath` again. `FindLinks` alone uses outside data, a shared
 * lab registry and a borrowed documentation library; the other tools work from their arguments and
 * the caller.
 */
#include "agentics/tooling/interaction/interaction.h"

#include <set>

#include "base/printfmt/printfmt.h"
#include "data/models/errors.h"
#include "base/text/trim.h"
#include "base/text/url_escape.h"
#include "base/text/utf8.h"

namespace ot::interaction {
namespace {

// Wraps `ErrInvalidArguments` as the cause, so callers can recognise a refused argument without
// reading the text. `In` then adds the tool's name, giving for example "navigate: invalid
// arguments: path ...".
Error Invalid(std::string_view detail) {
  return printfmt::Errorf("%w: %s", Error::From(tooling::ErrInvalidArguments), detail);
}

// "<tool>: " before an error, keeping it as the cause.
Error In(std::string_view tool, const Error& err) { return printfmt::Errorf("%s: %w", tool, err); }

// Whether the surface is asked for: an empty one asks for all three.
bool Asked(std::string_view asked, std::string_view surface) { return asked.empty() || asked == surface; }

// The tabs of the scenario the visitor has open in the studio; none when there is none, or when
// it is gone or hidden from the caller.
Result<std::vector<Link>> CurrentScenarioPages(const Context& ctx, labaccess::LabRegistry& lab,
                                               const tooling::Caller& caller) {
  // There is a target only if the caller's page names a scenario; without one the registry is not
  // asked at all.
  std::optional<access::Target> target = labaccess::PageTarget(caller, tooling::ScenarioScope);
  if (!target) return std::vector<Link>{};
  labaccess::ReachedOrFailed reached = labaccess::LabObjectsForTarget(ctx, lab, caller, *target);
  // This test must come before the general one: the tabs are an extra, so a scenario that can't be
  // found must not fail the whole search. Other errors do fail it.
  if (reached.Err && Is(*reached.Err, models::ErrNotFound)) return std::vector<Link>{};
  if (reached.Err) return Fail(*reached.Err);
  // Reaching the target without an error does not yet mean that a scenario is there, so this is
  // checked before the dereference below.
  if (!reached.Live.Scenario) return std::vector<Link>{};
  const labscenario::Scenario& scenario = *reached.Live.Scenario;
  return chat::ScenarioPageLinks(chat::ScenarioPages{.Name = scenario.Record().Name,
                                                     .Root = scenario.StudioPath(),
                                                     .HasViz = scenario.HasViz(),
                                                     .Documents = scenario.ListDocumentEntities()});
}

// Every lab and scenario the caller may open in the studio: each lab once, before its first
// listed scenario.
Result<std::vector<Link>> StudioLinks(const Context& ctx, labaccess::LabRegistry& lab, const tooling::Caller& caller) {
  // The actor is created anew for each call and stands for the caller alone, so the list is
  // limited to what that caller may see.
  OT_ASSIGN_OR_RETURN(models::Actor actor, labaccess::CreateActor(ctx, lab, caller, access::CallerOnly{}));
  OT_ASSIGN_OR_RETURN(std::vector<labscenario::Scenario> listed, lab.ListRowScenarios(ctx, actor));
  std::vector<Link> out;
  std::set<std::string> labs_seen;
  for (const labscenario::Scenario& scenario : listed) {
    const models::Lab record = scenario.LabRecord();
    const std::string lab_id = record.ID.String();
    // `insert` reports true only the first time an id is added. Two scenarios "mine" and "other"
    // in the lab acme therefore give three links: "acme lab", "mine scenario", "other scenario".
    if (labs_seen.insert(lab_id).second) {
      out.push_back(
          Link{.Surface = "app", .Path = "/gallery/" + text::PathEscape(lab_id), .Title = record.Slug.String() + " lab"});
    }
    out.push_back(Link{.Surface = "app", .Path = scenario.StudioPath(), .Title = scenario.Record().Name + " scenario"});
  }
  return out;
}

}  // namespace

// Accepts only a path that stays on the chosen surface once it is joined to that surface's
// address. "/docs/a" passes; an empty path and "docs/a" fail for want of the leading slash.
// "//host" and "/\host" fail because browsers read both as the address of another host.
Status CheckPath(std::string_view path) {
  bool control = false;
  // The bytes are taken as unsigned, so UTF-8 bytes from 0x80 up are not mistaken for negative
  // values below 0x20. Control characters matter because browsers drop tabs and newlines from an
  // address, which would turn a slash, a tab and a slash into "//".
  for (unsigned char c : path) control = control || c < 0x20 || c == 0x7F;
  if (!path.starts_with("/") || path.starts_with("//") || path.starts_with("/\\") || control) {
    return Invalid(printfmt::Sprintf("path %q must be a path on the surface, starting with a single /", path));
  }
  return {};
}

std::shared_ptr<const tooling::Op<WhereArgs, Place>> Where() {
  return tooling::New(tooling::Spec<WhereArgs, Place>{
      .Name = "where",
      .Description = "Name the page the visitor is on: the site, docs or studio, and the page's title or the studio's "
                     "route and view.",
      .Effect = tooling::ReadOnly,
      .Run = [](const Context&, const tooling::Caller& caller, WhereArgs) -> Result<Place> {
        std::optional<tooling::Page> page = tooling::PageOf(caller);
        // No page and a page without a label give the same ordinary result, "unknown", not an
        // error.
        if (!page || page->Label.empty()) return Place{"unknown"};
        return Place{page->Label};
      },
      .ModelTool = true,
  });
}

std::shared_ptr<const tooling::Op<NavigateArgs, Navigation>> Navigate() {
  return tooling::New(tooling::Spec<NavigateArgs, Navigation>{
      .Name = "navigate",
      .Description = "Move the visitor to the website (site), documentation site (docs) or studio (app): to a page on "
                     "it by its path from find_links, or to its home without one. The widget uses its configured URL "
                     "for the chosen surface.",
      .Effect = tooling::ReadOnly,
      .Run = [](const Context&, const tooling::Caller&, NavigateArgs args) -> Result<Navigation> {
        // The default is filled in before the check, which would refuse an empty path.
        const std::string path = args.Path.empty() ? "/" : args.Path;
        if (Status valid = CheckPath(path); !valid.ok()) return Fail(In("navigate", valid.error()));
        return Navigation{.Surface = args.Surface, .Path = path};
      },
      .ModelTool = true,
  });
}

// The tool shares ownership of `lab` but only borrows `library`, which must outlive it. The
// library may be null: searches limited to the site or the studio still work then.
std::shared_ptr<const tooling::Op<FindLinksArgs, FoundLinks>> FindLinks(std::shared_ptr<labaccess::LabRegistry> lab,
                                                                        const chat::Library* library,
                                                                        std::optional<Error> load_error) {
  return tooling::New(tooling::Spec<FindLinksArgs, FoundLinks>{
      .Name = "find_links",
      .Description =
          "Search the pages the visitor can be taken to: the website's main sections (site), the documentation pages "
          "(docs), and the labs and scenarios the visitor can open in the studio (app), and, when the visitor is on a "
          "scenario's page in the studio, that scenario's tabs, its documents and its Live views. Matches the query's "
          "words against page titles and paths, then finds docs pages whose text mentions them. Returns up to five "
          "links, best first, each with its surface, path and title, for navigate or offer_links.",
      .Effect = tooling::ReadOnly,
      .Run = [lab = std::move(lab), library, load_error](const Context& ctx, const tooling::Caller& caller,
                                                         FindLinksArgs args) -> Result<FoundLinks> {
        // The current scenario's tabs come before every other source, the studio links after them.
        std::vector<std::vector<Link>> sources;
        // Pages whose text mentions the query are kept apart from `sources`, because they are
        // ranked after matches on titles and paths. The list stays empty unless docs are asked
        // for.
        std::vector<Link> mentioned;
        // The studio is handled in two blocks because the order of `sources` settles equal
        // matches: the open scenario's tabs have to be added first and the general studio list
        // last.
        if (Asked(args.Surface, "app")) {
          OT_ASSIGN_OR_RETURN(std::vector<Link> tabs, CurrentScenarioPages(ctx, *lab, caller));
          sources.push_back(std::move(tabs));
        }
        if (Asked(args.Surface, "site")) sources.push_back(chat::SiteLinks());
        if (Asked(args.Surface, "docs")) {
          // An unavailable library ends the whole call, also when no surface was named, since that
          // includes docs. The caller gets the reason, not a list that silently lacks the
          // documentation.
          OT_ASSIGN_OR_RETURN(const chat::Library* lib, chat::Available(library, load_error));
          sources.push_back(chat::DocsLinks(*lib));
          // No more than `kLinkHits` links are returned in the end, so asking for more mentions
          // would be wasted.
          OT_ASSIGN_OR_RETURN(mentioned, chat::DocsLinksMentioning(*lib, ctx, args.Query, kLinkHits));
        }
        if (Asked(args.Surface, "app")) {
          OT_ASSIGN_OR_RETURN(std::vector<Link> studio, StudioLinks(ctx, *lab, caller));
          sources.push_back(std::move(studio));
        }
        Result<std::vector<Link>> ranked = chat::FindLinks(args.Query, kLinkHits, mentioned, sources);
        // A failed ranking is reported as the caller's mistake, as with a query that holds no
        // words. Both errors are wrapped, so either can be recognised as the cause.
        if (!ranked.ok()) {
          return Fail(printfmt::Errorf("find_links: %w: %w", Error::From(tooling::ErrInvalidArguments), ranked.error()));
        }
        return FoundLinks{.Links = std::move(*ranked)};
      },
      .ModelTool = true,
  });
}

std::shared_ptr<const tooling::Op<OfferLinksArgs, Offer>> OfferLinks() {
  return tooling::New(tooling::Spec<OfferLinksArgs, Offer>{
      .Name = "offer_links",
      .Description = "Offer the visitor up to three links from find_links, shown under your reply for them to choose "
                     "from. Use it when several pages might be what the visitor wants; use navigate when one clearly "
                     "is.",
      .Effect = tooling::ReadOnly,
      .Run = [](const Context&, const tooling::Caller&, OfferLinksArgs args) -> Result<Offer> {
        const int count = static_cast<int>(args.Links.size());
        // An empty offer is refused as well as one that is too long; the message states the limit
        // and the number given.
        if (count < 1 || count > kMaxOffered) {
          return Fail(printfmt::Errorf("%s: %w: offer one to %d links, not %d", "offer_links",
                                       Error::From(tooling::ErrInvalidArguments), kMaxOffered, count));
        }
        // One bad link refuses the whole offer, so the visitor is never shown part of a list. The
        // checks run in the order surface, title, path, and the first failure is the one reported.
        for (const Link& link : args.Links) {
          bool known = false;
          // Collects the names while looking for a match, so the message lists exactly the
          // surfaces that the check accepts.
          std::string surfaces;
          for (std::string_view surface : kSurfaces) {
            known = known || surface == link.Surface;
            surfaces += (surfaces.empty() ? "" : ", ") + std::string(surface);
          }
          if (!known) {
            return Fail(
                In("offer_links", Invalid(printfmt::Sprintf("surface %q is not one of %s", link.Surface, surfaces))));
          }
          // A title of nothing but spaces counts as missing, since the visitor would have nothing
          // to choose by. The title is only tested here and passed on untrimmed.
          if (text::TrimUnicodeSpace(link.Title).empty()) {
            return Fail(In("offer_links", Invalid(printfmt::Sprintf("the link to %s has no title", link.Path))));
          }
          if (Status valid = CheckPath(link.Path); !valid.ok()) return Fail(In("offer_links", valid.error()));
        }
        return Offer{.Links = std::move(args.Links)};
      },
      .ModelTool = true,
  });
}

// Gives the same kind of result as `Navigate`, with a fixed page and the description carried in
// the query. It can also be called as the command "/try", where everything after the name becomes
// the description.
std::shared_ptr<const tooling::Op<TryArgs, Navigation>> Try() {
  return tooling::New(tooling::Spec<TryArgs, Navigation>{
      .Name = "try",
      .Description = "Open the quickstart on the website, running it on a description when one is given.",
      .Effect = tooling::ReadOnly,
      .Run = [](const Context&, const tooling::Caller&, TryArgs args) -> Result<Navigation> {
        // A view into `args.Brief`, which stays valid because `args` belongs to this call and is
        // not changed.
        std::string_view brief = text::TrimUnicodeSpace(args.Brief);
        if (brief.empty()) return Navigation{.Surface = "site", .Path = "/quickstart"};
        // Characters, not bytes: a byte that starts no valid sequence counts as one, and the cut
        // never falls inside a sequence.
        size_t end = 0;
        // `end` is a byte offset that moves by a whole sequence for each character kept. For "né"
        // it goes from 0 to 1 and then to 3, and stops there because the text is used up.
        for (int kept = 0; end < brief.size() && kept < kBriefMax; ++kept) end += text::Utf8SequenceLength(brief, end);
        // The text is cut only if something is left over, and the cut may fall just after a space,
        // so the end is trimmed again.
        if (end < brief.size()) brief = text::TrimUnicodeSpace(brief.substr(0, end));
        // Escaping keeps characters such as "&" and "#" inside the value, where they would
        // otherwise end it.
        return Navigation{.Surface = "site", .Path = "/quickstart?brief=" + text::QueryEscape(brief)};
      },
      .Slash = tooling::SlashView<Navigation>{.Name = "/try",
                                              .Usage = "/try [description]",
                                              .Description = "Open the quickstart, running it on a description",
                                              .Args = {"brief"},
                                              .Rest = true,
                                              .Format =
                                                  [](const Navigation& to) {
                                                    // The formatter sees only the result, so it tells
                                                    // the two cases apart by the exact path. It must
                                                    // stay equal to the path returned above for an empty
                                                    // description.
                                                    return std::string(to.Path == "/quickstart"
                                                                           ? "Opening the quickstart."
                                                                           : "Opening the quickstart with your "
                                                                             "description.");
                                                  }},
  });
}

// The result is a fixed text that "/end" shows unchanged; `Run` itself reads neither the caller
// nor the arguments.
std::shared_ptr<const tooling::Op<EndArgs, std::string>> End() {
  return tooling::New(tooling::Spec<EndArgs, std::string>{
      .Name = "end",
      .Description = "End the conversation.",
      .Effect = tooling::ReadOnly,
      .Run = [](const Context&, const tooling::Caller&, EndArgs) -> Result<std::string> {
        return std::string("Conversation ended.");
      },
      .Slash = tooling::SlashView<std::string>{.Name = "/end",
                                               .Usage = "/end",
                                               .Description = "End the conversation",
                                               .Format = [](const std::string& text) { return text; }},
  });
}

}  // namespace ot::interaction
