// The assistant's documentation library: a folder of Markdown documents described by a manifest
// ("manifest.json"), every document checked against its content hash and the manifest against
// its version hash when loaded.
//
//   OT_ASSIGN_OR_RETURN(chat::Library lib, chat::Load(folder));
//   OT_ASSIGN_OR_RETURN(std::vector<chat::Match> hits, lib.FindDocLines(ctx, "seed", 10, "web/docs"));
//   OT_ASSIGN_OR_RETURN(chat::Passage p, lib.ReadDoc("guide-intro", 1, 40));
//
// A loaded library never changes, so any number of requests may read it at once; each request
// reads the files it needs afresh, beneath the library folder with no link followed and a size
// limit per document, so a document path never leads outside the folder.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "base/context/context.h"
#include "base/errors/error.h"
#include "base/jsonrecord/record.h"

namespace ot::chat {

inline constexpr Sentinel ErrDocumentNotFound{"document not found"};
inline constexpr Sentinel ErrLineOutOfRange{"start_line exceeds document length"};
inline constexpr Sentinel ErrInvalidQuery{"query is required"};
inline constexpr Sentinel ErrInvalidRange{"invalid documentation range"};
inline constexpr Sentinel ErrUnavailable{"chatdocs unavailable"};
inline constexpr Sentinel ErrNotDocsPage{"not a docs page"};
inline constexpr Sentinel ErrNoPageDocument{"no chatdocs document for this page"};

// The collection of the public documentation pages.
inline constexpr std::string_view kDocsSource = "web/docs";

struct Document {
  std::string ID{};
  std::string Path{};
  std::string Title{};
  std::string CitationURL{};
  std::string Source{};
  std::string SourcePath{};
  std::string Hash{};
  std::string LastChanged{};
};

struct Manifest {
  std::string Version{};
  std::vector<Document> Documents{};
};

struct Match {
  std::string ID{};
  std::string Title{};
  std::string CitationURL{};
  int64_t Line = 0;
  std::string Excerpt{};
};

struct Passage {
  std::string Version{};
  std::string ID{};
  std::string Title{};
  std::string CitationURL{};
  int64_t StartLine = 0;
  int64_t EndLine = 0;
  std::string Text{};
};

class Library {
 public:
  // Up to `max_matches` (1 to 100) lines containing the query, lower-cased, at most 3 per
  // document, documents in byte order of their paths; `source` empty for every collection.
  Result<std::vector<Match>> FindDocLines(const Context& ctx, std::string_view query, int64_t max_matches,
                                          std::string_view source) const;
  // Up to `max_lines` (1 to 200) lines of the document from `start_line` (1-based).
  Result<Passage> ReadDoc(std::string_view id, int64_t start_line, int64_t max_lines) const;
  // The documentation page at `page_url` on the "docs" surface, without its frontmatter.
  Result<Passage> ReadPage(std::string_view surface, std::string_view page_url, int64_t max_lines) const;
  // The public documentation document of the page at `url`.
  std::optional<Document> DocumentForPageURL(std::string_view url) const;

  const std::string& Root() const { return root_; }
  const std::string& Version() const { return version_; }
  // Page key to document, in ascending key order.
  const std::map<std::string, Document>& Pages() const { return by_page_; }

 private:
  friend Result<Library> Load(std::string_view root);
  Status addDocument(const Document& doc);
  Result<std::string> read(const Document& doc, std::string_view context) const;

  std::string root_;
  std::string version_;
  std::map<std::string, Document> by_id_;
  std::map<std::string, std::pair<std::string, Document>> by_path_;  // absolute path to (relative path, document)
  std::map<std::string, Document> by_page_;
};

// Loads the library at `root` (all or nothing).
Result<Library> Load(std::string_view root);
// The library, or why there is none: "chatdocs unavailable: <load error>" (Is ErrUnavailable) or
// "chatdocs unavailable: no library configured".
Result<const Library*> Available(const Library* library, const std::optional<Error>& load_error);

// SHA-256 of the bytes as 64 lowercase hex digits.
std::string ContentHash(std::string_view bytes);
// SHA-256 over each document's id, a zero byte, its hash and a line feed, in manifest order.
std::string ManifestVersion(const std::vector<Document>& documents);
// The frontmatter between an opening "---\n" and the first "\n---\n", and the body after it.
Result<std::pair<std::string, std::string>> SplitFrontmatter(std::string_view content);
// The URL's path without one trailing "/": what identifies a documentation page.
std::optional<std::string> PageKey(std::string_view url);

}  // namespace ot::chat

namespace ot::jsonrecord {

template <>
struct Record<chat::Document> {
  using R = chat::Document;
  static constexpr std::string_view kName = "chat.Document";
  static constexpr auto kFields =
      std::tuple{Field("id", &R::ID),
                 Field("path", &R::Path),
                 Field("title", &R::Title),
                 Field("citation_url", &R::CitationURL, kOmitEmpty),
                 Field("source", &R::Source, kOmitEmpty),
                 Field("source_path", &R::SourcePath, kOmitEmpty),
                 Field("hash", &R::Hash),
                 Field("last_changed", &R::LastChanged, kOmitEmpty)};
};
template <>
struct Record<chat::Manifest> {
  using R = chat::Manifest;
  static constexpr std::string_view kName = "chat.Manifest";
  static constexpr auto kFields = std::tuple{Field("version", &R::Version), Field("documents", &R::Documents)};
};
template <>
struct Record<chat::Match> {
  using R = chat::Match;
  static constexpr std::string_view kName = "chat.Match";
  static constexpr auto kFields =
      std::tuple{Field("id", &R::ID), Field("title", &R::Title), Field("citation_url", &R::CitationURL, kOmitEmpty),
                 Field("line", &R::Line), Field("excerpt", &R::Excerpt)};
};
template <>
struct Record<chat::Passage> {
  using R = chat::Passage;
  static constexpr std::string_view kName = "chat.Passage";
  static constexpr auto kFields =
      std::tuple{Field("version", &R::Version),     Field("id", &R::ID),
                 Field("title", &R::Title),         Field("citation_url", &R::CitationURL, kOmitEmpty),
                 Field("start_line", &R::StartLine), Field("end_line", &R::EndLine),
                 Field("text", &R::Text)};
};

}  // namespace ot::jsonrecord
