// The steps of document rendering, shared by the files of this package and its tests.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context/context.h"
#include "base/errors/status.h"
#include "base/template/template.h"
#include "features/docgen/docgen.h"

namespace ot::docgen {

inline constexpr int kMaxDocuments = 20;
inline constexpr int kDefaultMaxTokens = 700;
inline constexpr int kLookupScan = 1000;
// A document's output beyond this fails its render.
inline constexpr size_t kMaxDocumentBytes = 4 << 20;

// The narrative writer of one render.
class Completer {
 public:
  virtual ~Completer() = default;
  virtual ot::Result<std::string> Complete(const Context& ctx, const std::string& prompt, int64_t max_tokens) = 0;
};

// Returns the prompt unchanged.
class PromptCompleter : public Completer {
 public:
  ot::Result<std::string> Complete(const Context& ctx, const std::string& prompt, int64_t max_tokens) override;
};

// Hands out written texts in order.
class WrittenCompleter : public Completer {
 public:
  explicit WrittenCompleter(const std::vector<std::string>& texts) : texts_(texts) {}
  ot::Result<std::string> Complete(const Context& ctx, const std::string& prompt, int64_t max_tokens) override;

 private:
  const std::vector<std::string>& texts_;
  size_t next_ = 0;
};

// Records every request and answers with an empty text (drafts).
class RecordingCompleter : public Completer {
 public:
  ot::Result<std::string> Complete(const Context& ctx, const std::string& prompt, int64_t max_tokens) override;
  const std::vector<NarrativeSection>& sections() const { return sections_; }

 private:
  std::vector<NarrativeSection> sections_;
};

// The small-template renderer: a text template over an instance map.
ot::Result<std::string> RenderTemplate(std::string_view text, const Instance& instance);

// The related instance of a lookup section, or none.
ot::Result<std::optional<Instance>> ResolveLookupMatch(const Section& section, const Instance& instance,
                                                       const DataSource& source);

// Renders the section's prompt and asks the writer.
ot::Result<std::string> NarrativeText(const Context& ctx, const Section& section, const Instance& instance,
                                      Completer& completer);

// Everything one render needs.
struct RenderInput {
  const DocSpec& spec;
  const Instance& instance;
  const DataSource& source;
  const std::string& template_text;
  bool provenance = false;
};
ot::Result<Document> RenderDocument(const Context& ctx, const RenderInput& input, Completer& completer);

std::string DocumentTitle(const DocSpec& spec, const Instance& instance);

// The built-in HTML layout of a document without template text.
ot::Result<std::string> RenderDefaultHTML(const Context& ctx, const DocSpec& spec, const Instance& instance,
                                          const DataSource& source, Completer& completer, const std::string& title);

// Provenance markers around printed values.
std::string InstrumentHTMLTemplate(std::string_view text);
std::string InstrumentTypstTemplate(std::string_view text);

// An action's place in a Typst template.
enum class TypstContext { kMarkup, kCode, kString };
struct ActionSpan {
  size_t open = 0;
  size_t close = 0;
  int state = 0;  // HTML: the scanner state; Typst: a TypstContext
};
size_t FindActionClose(std::string_view text, size_t open);
std::vector<ActionSpan> ScanActionSpans(std::string_view text);       // HTML; state 0 is text
std::vector<ActionSpan> ScanTypstActionSpans(std::string_view text);  // state is a TypstContext
// The positions of printed actions, in walk order.
std::vector<size_t> OutputActionOffsets(const tmpl::NodeList& nodes);

// Typst data.
std::string TypstMarkupEscape(std::string_view text);
std::string TypstStringEscape(std::string_view text);
std::string SanitizeAsset(std::string_view name);
std::string ImageExt(std::string_view url);
std::string TypstDocKey(const DocSpec& spec, const Instance& instance);
// Pictures become staged paths (collected in `assets`) and absent values empty texts.
tmpl::Value PrepareTypstValue(const tmpl::Value& value, const std::string& stage_prefix,
                              std::map<std::string, ImageURL>& assets);
// Executes a parsed Typst template, escaping each printed value for the place it lands in.
Status ExecuteTypst(const tmpl::Template& t, const tmpl::Value& data, std::string& out);

}  // namespace ot::docgen
