/*
 * Builds three read-only documentation tools: a word search, a read by document ID, and a read of
 * the page the visitor has open. Each factory captures the library pointer and the load error, and
 * chat::Available settles on every call whether there is a library to use or an error to return.
 * The search yields the document IDs and line numbers that the read by ID takes. Results stay
 * typed until a slash command's Format turns them into text.
 */
#include "agentics/tooling/inquiry/inquiry.h"

#include "base/printfmt/printfmt.h"
#include "base/text/trim.h"

namespace ot::inquiry {
namespace {

// "%s (%s)" appended with a blank and the citation in parentheses when there is one.
std::string WithCitation(std::string line, const std::string& citation) {
  return citation.empty() ? line : line + " (" + citation + ")";
}

// Puts one match on each line, such as "guide:12 Title — excerpt (url)", with the parentheses
// dropped when there is no citation.
std::string FormatMatches(const std::vector<chat::Match>& matches) {
  if (matches.empty()) return "No matching chatdocs lines.";
  std::string out;
  for (const chat::Match& m : matches) {
    // The break goes before every match but the first, so the text has no trailing newline.
    if (!out.empty()) out += "\n";
    out += WithCitation(printfmt::Sprintf("%s:%d %s — %s", m.ID, m.Line, m.Title, m.Excerpt), m.CitationURL);
  }
  return out;
}

}  // namespace

// The returned tool keeps the bare library pointer without owning it, so the library must outlive
// the tool; the load error is copied.
std::shared_ptr<const tooling::Op<FindDocLinesArgs, std::vector<chat::Match>>> FindDocLines(
    const chat::Library* library, std::optional<Error> load_error) {
  return tooling::New(tooling::Spec<FindDocLinesArgs, std::vector<chat::Match>>{
      .Name = "find_doc_lines",
      .Description = "Search documentation for one distinctive word (literal substring, case-insensitive). Start with "
                     "web/docs for visitor questions. Returns exact document IDs, matching lines and citation URLs. A "
                     "multiword phrase often gives no results.",
      .Effect = tooling::ReadOnly,
      .Run = [library, load_error](const Context& ctx, const tooling::Caller&,
                                   FindDocLinesArgs args) -> Result<std::vector<chat::Match>> {
        OT_ASSIGN_OR_RETURN(const chat::Library* lib, chat::Available(library, load_error));
        // An omitted source means the docs source, while "all" becomes an empty filter. The order
        // matters: clearing "all" before the default is applied would turn it back into the docs
        // source.
        std::string source = args.Source.empty() ? std::string(chat::kDocsSource) : args.Source;
        if (source == "all") source.clear();
        // Zero stands for "not given" and selects the tool's default. The slash command presets
        // its own limit, so it doesn't reach this default.
        const int64_t max = args.MaxMatches == 0 ? kToolSearchMatches : args.MaxMatches;
        return lib->FindDocLines(ctx, args.Query, max, source);
      },
      .ModelTool = true,
      .Slash = tooling::SlashView<std::vector<chat::Match>>{
          .Name = "/search",
          .Usage = "/search <literal query>",
          .Description = "Find matching lines in chatdocs",
          .Args = {"query"},
          .Rest = true,
          .Preset = {{"source", canonjson::Value{"all"}}, {"max_matches", canonjson::Value{kCommandSearchMatches}}},
          .Format = FormatMatches,
          .Failed = "search failed"},
  });
}

// Like the search, a missing library is reported when the tool is called, not when it is built.
std::shared_ptr<const tooling::Op<ReadDocArgs, chat::Passage>> ReadDoc(const chat::Library* library,
                                                                       std::optional<Error> load_error) {
  return tooling::New(tooling::Spec<ReadDocArgs, chat::Passage>{
      .Name = "read_doc",
      .Description = "Read a bounded section of a document by ID from find_doc_lines.",
      .Effect = tooling::ReadOnly,
      .Run = [library, load_error](const Context&, const tooling::Caller&, ReadDocArgs args) -> Result<chat::Passage> {
        OT_ASSIGN_OR_RETURN(const chat::Library* lib, chat::Available(library, load_error));
        return lib->ReadDoc(args.ID, args.StartLine == 0 ? 1 : args.StartLine,
                            args.MaxLines == 0 ? kDefaultReadLines : args.MaxLines);
      },
      .ModelTool = true,
      .Slash = tooling::SlashView<chat::Passage>{
          .Name = "/read",
          .Usage = "/read <document-id> [start-line] [max-lines]",
          .Description = "Read lines from a document",
          .Args = {"id", "start_line", "max_lines"},
          .Format =
              [](const chat::Passage& p) {
                // The range comes from the passage and not from the arguments, so the heading
                // shows what was read, for example "Title (guide:10-14)".
                return WithCitation(printfmt::Sprintf("%s (%s:%d-%d)", p.Title, p.ID, p.StartLine, p.EndLine),
                                    p.CitationURL) +
                       "\n" + p.Text;
              },
          .Failed = "read failed"},
  });
}

// The page comes from the caller and can't be chosen through the arguments, which this tool uses
// only for the length.
std::shared_ptr<const tooling::Op<ReadCurrentDocsPageArgs, DocsPage>> ReadCurrentDocsPage(
    const chat::Library* library, std::optional<Error> load_error) {
  return tooling::New(tooling::Spec<ReadCurrentDocsPageArgs, DocsPage>{
      .Name = "read_current_docs_page",
      .Description = "Read the current page when the visitor is on a documentation page.",
      .Effect = tooling::ReadOnly,
      .Run = [library, load_error](const Context&, const tooling::Caller& caller,
                                   ReadCurrentDocsPageArgs args) -> Result<DocsPage> {
        OT_ASSIGN_OR_RETURN(const chat::Library* lib, chat::Available(library, load_error));
        // Only a workflow run carries the visitor's page; any other caller is on none.
        const tooling::Page page = tooling::PageOf(caller).value_or(tooling::Page{});
        // A caller without a page passes an empty one, leaving it to ReadPage to decide what that
        // means.
        Result<chat::Passage> read =
            lib->ReadPage(page.Surface, page.URL, args.MaxLines == 0 ? kToolPageLines : args.MaxLines);
        // Being off the docs, or on a page without a document, is an ordinary outcome: the result
        // carries a Message and no Passage, so the model can tell the visitor. Other errors fail
        // the call below.
        if (!read.ok() && Is(read.error(), chat::ErrNotDocsPage)) {
          return DocsPage{.Message = "The visitor is not on a docs page."};
        }
        if (!read.ok() && Is(read.error(), chat::ErrNoPageDocument)) {
          return DocsPage{.Message = "No chatdocs document for the current page."};
        }
        if (!read.ok()) return Fail(read.error());
        return DocsPage{.Passage = std::move(*read)};
      },
      .ModelTool = true,
      .Slash = tooling::SlashView<DocsPage>{
          .Name = "/page",
          .Usage = "/page",
          .Description = "Read the current docs page",
          .Preset = {{"max_lines", canonjson::Value{kCommandPageLines}}},
          .Format =
              [](const DocsPage& page) {
                // The slash command prints one line for both Message cases, so Passage must be
                // tested before it is dereferenced.
                if (!page.Passage) return std::string("page: no chatdocs document for this page");
                const chat::Passage& p = *page.Passage;
                // Trimming keeps blank lines at the ends of the passage out of the reply.
                return printfmt::Sprintf("%s (%s)\n%s\n%s", p.Title, p.ID, p.CitationURL, text::TrimSpace(p.Text));
              },
          .Failed = "page read failed"},
  });
}

}  // namespace ot::inquiry
