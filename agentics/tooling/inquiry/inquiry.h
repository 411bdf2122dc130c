// Tools that search and read the assistant's documentation library: `find_doc_lines` finds the
// lines holding a word ("/search"), `read_doc` reads a section of a document by its id ("/read")
// and `read_current_docs_page` reads the documentation page the visitor has open ("/page").
//
//   auto search = inquiry::FindDocLines(library, load_error);   // library may be null
//
// The tools are built even without a library; each call then fails with the library's
// unavailability error. The library is read-only and the tools keep no state, so any number of
// calls may run at once; the library must outlive the tools.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agentics/tooling/tooling.h"
#include "features/chat/library.h"

namespace ot::inquiry {

inline constexpr int64_t kToolSearchMatches = 8;      // matches a model gets by default
inline constexpr int64_t kCommandSearchMatches = 10;  // matches of "/search"
inline constexpr int64_t kDefaultReadLines = 40;      // lines of read_doc by default
inline constexpr int64_t kToolPageLines = 120;        // lines of the page a model gets by default
inline constexpr int64_t kCommandPageLines = 200;     // lines of "/page"

struct FindDocLinesArgs {
  std::string Query{};
  std::string Source{};
  int64_t MaxMatches = 0;
};
struct ReadDocArgs {
  std::string ID{};
  int64_t StartLine = 0;
  int64_t MaxLines = 0;
};
struct ReadCurrentDocsPageArgs {
  int64_t MaxLines = 0;
};
// The page read, or a message saying why there is none.
struct DocsPage {
  std::optional<chat::Passage> Passage{};
  std::string Message{};
};

std::shared_ptr<const tooling::Op<FindDocLinesArgs, std::vector<chat::Match>>> FindDocLines(
    const chat::Library* library, std::optional<Error> load_error);
std::shared_ptr<const tooling::Op<ReadDocArgs, chat::Passage>> ReadDoc(const chat::Library* library,
                                                                       std::optional<Error> load_error);
std::shared_ptr<const tooling::Op<ReadCurrentDocsPageArgs, DocsPage>> ReadCurrentDocsPage(
    const chat::Library* library, std::optional<Error> load_error);

}  // namespace ot::inquiry

namespace ot::jsonrecord {

template <>
struct Record<inquiry::FindDocLinesArgs> {
  using R = inquiry::FindDocLinesArgs;
  static constexpr std::string_view kName = "inquiry.FindDocLinesArgs";
  static constexpr auto kFields = std::tuple{
      Field("query", &R::Query),
      Field("source", &R::Source, kOmitEmpty)
          .Describe("Defaults to public docs.")
          .Enum("web/docs,admindocs,chatdocs/authored,all"),
      Field("max_matches", &R::MaxMatches, kOmitEmpty).Describe("At most this many matches, up to 100; defaults to 8."),
  };
};
template <>
struct Record<inquiry::ReadDocArgs> {
  using R = inquiry::ReadDocArgs;
  static constexpr std::string_view kName = "inquiry.ReadDocArgs";
  static constexpr auto kFields = std::tuple{
      Field("id", &R::ID),
      Field("start_line", &R::StartLine, kOmitEmpty).Describe("First line, starting at 1; omit for the beginning."),
      Field("max_lines", &R::MaxLines, kOmitEmpty).Describe("At most this many lines, up to 200; defaults to 40."),
  };
};
template <>
struct Record<inquiry::ReadCurrentDocsPageArgs> {
  using R = inquiry::ReadCurrentDocsPageArgs;
  static constexpr std::string_view kName = "inquiry.ReadCurrentDocsPageArgs";
  static constexpr auto kFields = std::tuple{
      Field("max_lines", &R::MaxLines, kOmitEmpty).Describe("At most this many lines, up to 200; defaults to 120."),
  };
};
template <>
struct Record<inquiry::DocsPage> {
  using R = inquiry::DocsPage;
  static constexpr std::string_view kName = "inquiry.DocsPage";
  static constexpr auto kFields =
      std::tuple{Field("", &R::Passage, kEmbedded), Field("message", &R::Message, kOmitEmpty)};
};

}  // namespace ot::jsonrecord
