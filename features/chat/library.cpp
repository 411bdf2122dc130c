/*
 * Loads a folder of Markdown documents listed in a manifest, verifies it in full, then answers
 * line searches and line-range reads. Load passes the manifest entries to addDocument, which fills
 * three maps: by ID for reads, by absolute path for ordered searches, by page key for URL lookups.
 * The maps hold metadata and no text, so a search or read goes back to disk through the
 * size-limited file helper. ReadPage chains the rest: URL to key, key to document, document to
 * passage, then the frontmatter comes off.
 */
#include "features/chat/library.h"

#include <filesystem>

#include "base/files/read_file.h"
#include "base/fingerprint/fingerprint.h"
#include "base/printfmt/printfmt.h"
#include "base/text/fold.h"
#include "base/text/split.h"
#include "base/text/trim.h"
#include "core/filesystem/filelayout/paths.h"

namespace ot::chat {
namespace {

// The largest manifest and document read: documentation pages are texts of some kilobytes.
constexpr uint64_t kMaxManifestBytes = uint64_t{8} << 20;
constexpr uint64_t kMaxDocumentBytes = uint64_t{8} << 20;
// Keeps one long page from filling the result: ten matching lines in a document still yield three
// matches.
constexpr int64_t kMaxMatchesPerDocument = 3;

bool EndsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Returns -1 for a non-digit, so PageKey can tell a malformed escape from the digit 0.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The views point into `text`, so the caller must keep that buffer alive while using them.
std::vector<std::string_view> Lines(std::string_view text) { return text::Split(text, '\n'); }

}  // namespace

std::string ContentHash(std::string_view bytes) { return fingerprint::Sha256Hex(bytes); }

// The order of the documents counts, and of their fields just ID and Hash enter: editing a Title
// leaves the version as it was.
std::string ManifestVersion(const std::vector<Document>& documents) {
  std::string input;
  for (const Document& d : documents) {
    input += d.ID;
    // Without a separator, ID "a" with hash "bc" and ID "ab" with hash "c" would feed the same
    // bytes to the digest.
    input += '\0';
    input += d.Hash;
    input += '\n';
  }
  return fingerprint::Sha256Hex(input);
}

Result<std::pair<std::string, std::string>> SplitFrontmatter(std::string_view content) {
  if (!content.starts_with("---\n")) return Fail("missing YAML frontmatter");
  const std::string_view rest = content.substr(4);
  // The closing fence needs a line feed of its own in front, and the search starts after the
  // opening fence, so "---\n---\n" counts as unterminated.
  const size_t close = rest.find("\n---\n");
  if (close == std::string_view::npos) return Fail("unterminated YAML frontmatter");
  // Skips the five bytes of "\n---\n". For "---\na: 1\n---\nbody" the fence is found at 4 in
  // `rest`, and the body starts at 9.
  return std::pair{std::string(rest.substr(0, close)), std::string(rest.substr(close + 5))};
}

std::optional<std::string> PageKey(std::string_view url) {
  for (unsigned char c : url) {
    if (c < 0x20 || c == 0x7f) return std::nullopt;
  }
  // When the mark is absent, find returns npos and substr keeps the whole text, so neither cut
  // needs a test.
  std::string_view rest = url.substr(0, url.find('#'));
  rest = rest.substr(0, rest.find('?'));
  // A scheme: a letter, then letters, digits, "+", "-" or ".", then ":".
  if (const size_t colon = rest.find(':'); colon != std::string_view::npos && colon > 0) {
    const std::string_view scheme = rest.substr(0, colon);
    const bool is_scheme = std::isalpha(static_cast<unsigned char>(scheme[0])) &&
                           scheme.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-.") ==
                               std::string_view::npos;
    // A colon after the first slash is ordinary path text: "a/b:c" passes through unchanged, while
    // "1x:y" is refused.
    const size_t slash = rest.find('/');
    if (is_scheme) {
      rest.remove_prefix(colon + 1);
    } else if (slash == std::string_view::npos || slash > colon) {
      return std::nullopt;  // a colon in the first segment of a relative address
    }
  }
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const size_t path = rest.find('/');
    rest = path == std::string_view::npos ? std::string_view() : rest.substr(path);
  }
  std::string key;
  for (size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] != '%') {
      key += rest[i];
      continue;
    }
    // The bounds tests make an escape cut off at the end, such as "%4", fail like one with a wrong
    // digit. A whole one such as "%41" gives 4 * 16 + 1 = 65, the letter "A".
    const int hi = i + 1 < rest.size() ? HexValue(rest[i + 1]) : -1;
    const int lo = i + 2 < rest.size() ? HexValue(rest[i + 2]) : -1;
    if (hi < 0 || lo < 0) return std::nullopt;
    key += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  // Runs after decoding, so a final "%2F" is dropped like a plain slash; a second trailing slash
  // would stay.
  if (key.ends_with('/')) key.pop_back();
  return key;
}

Result<Library> Load(std::string_view root_in) {
  std::error_code ec;
  // The error_code overload reports failure through `ec` instead of throwing. An absolute root
  // keeps later reads independent of the working directory.
  const std::filesystem::path absolute = std::filesystem::absolute(std::string(root_in), ec);
  if (ec) return Fail(printfmt::Errorf("resolve library root: %w", Error::New(ec.message())));
  Library lib;
  lib.root_ = filelayout::CleanPath(absolute.string());
  Result<std::string> bytes = files::ReadFileInFolder(lib.root_, "manifest.json", kMaxManifestBytes);
  if (!bytes) return Fail(printfmt::Errorf("read library manifest: %w", bytes.error()));
  Manifest manifest;
  if (Status decoded = jsonrecord::Unmarshal(*bytes, manifest); !decoded.ok()) {
    return Fail(printfmt::Errorf("decode library manifest: %w", decoded.error()));
  }
  if (manifest.Documents.empty()) return Fail("library manifest has no documents");
  // Stops at the first bad document, so its own error is reported ahead of a version mismatch.
  for (const Document& doc : manifest.Documents) OT_RETURN_IF_ERROR(lib.addDocument(doc));
  const std::string computed = ManifestVersion(manifest.Documents);
  if (computed != manifest.Version) {
    return Fail(printfmt::Sprintf("library version mismatch: got %s, manifest says %s", computed, manifest.Version));
  }
  lib.version_ = manifest.Version;
  return lib;
}

// All checks that can fail come before the first map insertion, so a refused document leaves the
// maps untouched.
Status Library::addDocument(const Document& doc) {
  if (doc.ID.empty() || doc.Title.empty() || doc.Hash.empty()) {
    return Fail(printfmt::Sprintf("incomplete library document %q", doc.ID));
  }
  if (by_id_.contains(doc.ID)) return Fail(printfmt::Sprintf("duplicate document ID %q", doc.ID));
  // Cleaning first makes different spellings collide: "a/../b.md" and "b.md" end up as the same
  // key in by_path_.
  const std::string clean = filelayout::CleanPath(doc.Path);
  // A NUL would cut the name short in the file calls below.
  if (doc.Path.find('\0') != std::string::npos || clean.starts_with("/") || clean == "." || clean == ".." ||
      clean.starts_with("../") || !EndsWith(clean, ".md")) {
    return Fail(printfmt::Sprintf("invalid document path %q", doc.Path));
  }
  const std::string absolute = root_ + "/" + clean;
  if (by_path_.contains(absolute)) return Fail(printfmt::Sprintf("duplicate document path %q", doc.Path));
  Document stored = doc;
  stored.Path = clean;
  OT_ASSIGN_OR_RETURN(std::string bytes, read(stored, "read document"));
  // An exact text comparison, so a manifest hash in upper-case digits is refused even when the
  // digest is the same.
  if (ContentHash(bytes) != doc.Hash) return Fail(printfmt::Sprintf("content hash mismatch for %q", doc.ID));
  if (stored.Source == kDocsSource && !stored.CitationURL.empty()) {
    const std::optional<std::string> key = PageKey(stored.CitationURL);
    if (!key) return Fail(printfmt::Sprintf("invalid citation URL for %q", doc.ID));
    // Two URLs that differ just in host or trailing slash share a key, and a page must lead to a
    // single document.
    if (const auto taken = by_page_.find(*key); taken != by_page_.end()) {
      return Fail(printfmt::Sprintf("duplicate docs URL path for %q and %q", taken->second.ID, doc.ID));
    }
    by_page_.emplace(*key, stored);
  }
  by_id_.emplace(stored.ID, stored);
  // The map's key order sets the order in which FindDocLines visits documents; the root is a
  // common prefix and does not affect it.
  by_path_.emplace(absolute, std::pair{clean, stored});
  return {};
}

// The caller's `context` opens the message, as in: read document "a": cause. Wrapping with %w
// keeps the cause available to Is.
Result<std::string> Library::read(const Document& doc, std::string_view context) const {
  Result<std::string> bytes = files::ReadFileInFolder(root_, doc.Path, kMaxDocumentBytes);
  if (!bytes) return Fail(printfmt::Errorf("%s %q: %w", context, doc.ID, bytes.error()));
  return bytes;
}

Result<std::vector<Match>> Library::FindDocLines(const Context& ctx, std::string_view query, int64_t max_matches,
                                                 std::string_view source) const {
  if (text::TrimSpace(query).empty()) return Fail(Error::From(ErrInvalidQuery));
  if (max_matches < 1 || max_matches > 100) {
    return Fail(printfmt::Errorf("%w: max_matches must be between 1 and 100", Error::From(ErrInvalidRange)));
  }
  // The query is trimmed for the blank check alone; here its outer spaces remain part of what must
  // match.
  const std::string needle = text::ToLower(query);
  std::vector<Match> matches;
  for (const auto& [absolute, entry] : by_path_) {
    const Document& doc = entry.second;
    if (!source.empty() && doc.Source != source) continue;
    // Checked once per document just before its read, so a cancelled request stops between files
    // and returns no partial matches.
    if (Status ended = ctx.Err(); !ended.ok()) return Fail(printfmt::Errorf("search documentation: %w", ended.error()));
    Result<std::string> bytes = files::ReadFileInFolder(root_, doc.Path, kMaxDocumentBytes);
    if (!bytes) return Fail(printfmt::Errorf("search documentation: %w", bytes.error()));
    int64_t from_document = 0;
    int64_t number = 0;
    for (std::string_view line : Lines(*bytes)) {
      // Counted before the match test, so skipped lines count too and the number can be passed to
      // ReadDoc as start_line.
      ++number;
      if (text::ToLower(line).find(needle) == std::string::npos) continue;
      matches.push_back({.ID = doc.ID, .Title = doc.Title, .CitationURL = doc.CitationURL, .Line = number,
                         .Excerpt = std::string(text::TrimSpace(line))});
      // Equality is enough because max_matches is at least 1 and matches grow one at a time.
      if (static_cast<int64_t>(matches.size()) == max_matches) return matches;
      if (++from_document == kMaxMatchesPerDocument) break;
    }
  }
  return matches;
}

Result<Passage> Library::ReadDoc(std::string_view id, int64_t start_line, int64_t max_lines) const {
  if (start_line < 1 || max_lines < 1 || max_lines > 200) {
    return Fail(printfmt::Errorf("%w: start_line must be positive and max_lines between 1 and 200",
                                 Error::From(ErrInvalidRange)));
  }
  const auto found = by_id_.find(std::string(id));
  if (found == by_id_.end()) return Fail(Error::From(ErrDocumentNotFound));
  const Document& doc = found->second;
  OT_ASSIGN_OR_RETURN(std::string bytes, read(doc, "read document"));
  std::string_view text = bytes;
  // A final line feed ends the last line rather than starting another: "a\nb\n" has two lines, not
  // three.
  if (text.ends_with('\n')) text.remove_suffix(1);
  const std::vector<std::string_view> lines = Lines(text);
  const int64_t last = static_cast<int64_t>(lines.size());
  if (start_line > last) return Fail(Error::From(ErrLineOutOfRange));
  // Start 2 with max_lines 10 in a two-line document gives min(2, 11) = 2. The check above bounds
  // start_line by the document length, so the sum cannot overflow.
  const int64_t end = std::min(last, start_line + max_lines - 1);
  std::string joined;
  for (int64_t i = start_line; i <= end; ++i) {
    if (i > start_line) joined += '\n';
    joined += lines[i - 1];
  }
  return Passage{.Version = version_, .ID = doc.ID, .Title = doc.Title, .CitationURL = doc.CitationURL,
                 .StartLine = start_line, .EndLine = end, .Text = std::move(joined)};
}

std::optional<Document> Library::DocumentForPageURL(std::string_view url) const {
  const std::optional<std::string> key = PageKey(url);
  if (!key) return std::nullopt;
  const auto found = by_page_.find(*key);
  if (found == by_page_.end()) return std::nullopt;
  return found->second;
}

// max_lines is applied before the frontmatter is removed, so frontmatter lines use up part of it.
Result<Passage> Library::ReadPage(std::string_view surface, std::string_view page_url, int64_t max_lines) const {
  if (surface != "docs") return Fail(Error::From(ErrNotDocsPage));
  const std::optional<Document> doc = DocumentForPageURL(page_url);
  if (!doc) return Fail(Error::From(ErrNoPageDocument));
  OT_ASSIGN_OR_RETURN(Passage passage, ReadDoc(doc->ID, 1, max_lines));
  Result<std::pair<std::string, std::string>> split = SplitFrontmatter(passage.Text);
  // A split failure is no error here: a page without frontmatter is returned as read.
  if (!split) return passage;
  const size_t removed = passage.Text.size() - split->second.size();
  // The body is a suffix of the text, so `removed` is the length of the prefix cut off. Six line
  // feeds in it move StartLine from 1 to 7; EndLine still holds. This must run before Text is
  // replaced.
  passage.StartLine += std::count(passage.Text.begin(), passage.Text.begin() + static_cast<ptrdiff_t>(removed), '\n');
  passage.Text = std::move(split->second);
  return passage;
}

Result<const Library*> Available(const Library* library, const std::optional<Error>& load_error) {
  // Tested before the pointer, so a load failure is reported with its cause rather than as a
  // missing configuration.
  if (load_error) return Fail(printfmt::Errorf("%w: %w", Error::From(ErrUnavailable), *load_error));
  if (library == nullptr) return Fail(printfmt::Errorf("%w: no library configured", Error::From(ErrUnavailable)));
  return library;
}

}  // namespace ot::chat
