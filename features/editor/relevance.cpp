// Which concept notes a question, a selection and the cursor call for.
#include <unicode/uchar.h>

#include <algorithm>
#include <set>

#include "base/text/fold.h"
#include "base/text/utf8.h"
#include "features/editor/concepts.h"
#include "features/editor/editor.h"

namespace ot::editor {
namespace {

// The cursor's own note counts towards this limit.
constexpr size_t kMaxNotes = 3;

using TokenSet = std::set<std::string, std::less<>>;

// The singular forms of the maximal runs of letters, digits and underscores of the lower-cased
// text; any other code point (an invalid byte included, read as U+FFFD) separates.
TokenSet Tokens(std::string_view lower) {
  TokenSet set;
  std::string token;
  // DecodeRuneAt sets length to the bytes it read, and the loop step advances by that.
  for (size_t at = 0, length = 0; at < lower.size(); at += length) {
    const char32_t c = text::DecodeRuneAt(lower, at, length);
    if (c == '_' || u_isalpha(static_cast<UChar32>(c)) || u_isdigit(static_cast<UChar32>(c))) {
      token.append(lower, at, length);
    } else if (!token.empty()) {
      set.insert(Singular(token));
      token.clear();
    }
  }
  // A run that reaches the end of the text has no separator after it to store it, as with the
  // single word "walls".
  if (!token.empty()) set.insert(Singular(token));
  return set;
}

// Tokens splits at these characters, so a term holding one can never equal a token. Mentions
// searches for it as a substring instead, which makes its word order and spacing count.
bool Compound(std::string_view term) { return term.find_first_of(" -/") != std::string_view::npos; }

struct Text {
  std::string Lower;
  TokenSet Tokens;
};

bool Mentions(const Text& text, const std::string& lower_term) {
  if (Compound(lower_term)) return text.Lower.find(lower_term) != std::string::npos;
  return text.Tokens.contains(Singular(lower_term));
}

// Each distinct term adds 2 when the question mentions it and 1 when the selection does, so a term
// in both adds 3. The key counts as a term as well.
int Score(const Concept& c, const Text& question, const Text& selected) {
  std::vector<std::string> terms{c.Key};
  terms.insert(terms.end(), c.Terms.begin(), c.Terms.end());
  std::set<std::string> counted;
  int score = 0;
  for (const std::string& term : terms) {
    const std::string lower = text::ToLower(term);
    const std::string key = Compound(lower) ? lower : Singular(lower);
    // Terms that reduce to the same form count once: "wall" and "walls" together still add only 2
    // for a question about walls.
    if (!counted.insert(key).second) continue;
    if (Mentions(question, lower)) score += 2;
    if (Mentions(selected, lower)) score += 1;
  }
  return score;
}

// An action's own concept: a move, a write of an environment layer, or any other action.
std::string ActionConcept(const std::vector<assist::DetailEntry>& entries) {
  std::string type, field;
  for (const assist::DetailEntry& e : entries) {
    // Only the action's own entries decide; the type or field of something nested in it must not
    // replace them.
    if (e.Depth != 0) continue;
    if (e.Key == "type") type = e.Value;
    if (e.Key == "field") field = e.Value;
  }
  if (type == "move") return "move";
  if (type == "update" && field.size() > 3 && field.starts_with("env.")) return "environment_write";
  return "action";
}

bool PathHas(const std::vector<assist::Breadcrumb>& path, std::string_view concept_key) {
  return std::any_of(path.begin(), path.end(), [&](const assist::Breadcrumb& b) { return b.Concept == concept_key; });
}

// The order matters: the narrower location and action cases come before the table lookup, which
// would return the general key. A key that fits no case is returned unchanged, and the caller then
// finds no entry and adds no cursor note.
std::string CursorConcept(const ConceptQuery& q) {
  if (q.Concept == "field" && PathHas(q.Path, "locations")) return "location";
  if (q.Concept == "action") return ActionConcept(q.Entries);
  if (ConceptByKey(q.Concept) != nullptr) return q.Concept;
  if (PathHas(q.Path, "environment")) return "environment";
  return q.Concept;
}

}  // namespace

// Terms and text both pass through here, so an odd result such as "is" to "i" still matches
// itself. The "ies" rule must come first, or "entities" would end as "entitie".
std::string Singular(std::string_view word) {
  if (word.size() > 4 && word.ends_with("ies")) return std::string(word.substr(0, word.size() - 3)) + "y";
  if (word.ends_with("ss") || word.size() < 2 || !word.ends_with('s')) return std::string(word);
  return std::string(word.substr(0, word.size() - 1));
}

std::vector<ConceptNote> ConceptReferences(const ConceptQuery& query) {
  Text question{text::ToLower(query.Question), {}};
  question.Tokens = Tokens(question.Lower);
  Text selected{text::ToLower(query.Selected), {}};
  selected.Tokens = Tokens(selected.Lower);

  std::vector<const Concept*> chosen;
  const Concept* at_cursor = ConceptByKey(CursorConcept(query));
  if (at_cursor != nullptr) chosen.push_back(at_cursor);
  std::vector<std::pair<const Concept*, int>> scored;
  for (const Concept& c : Corpus()) {
    // The cursor's note is already chosen; scoring it again could list it twice.
    if (&c == at_cursor) continue;
    if (const int s = Score(c, question, selected); s > 0) scored.emplace_back(&c, s);
  }
  // Stability keeps equal scores in table order, so the same query always gives the same notes.
  std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  for (const auto& [c, s] : scored) {
    if (chosen.size() == kMaxNotes) break;
    chosen.push_back(c);
  }
  std::vector<ConceptNote> notes;
  for (const Concept* c : chosen) {
    notes.push_back({.Concept = c->Key, .Title = c->Title, .Body = c->Body, .Shape = std::string(ShapeOf(c->Key)),
                     .Docs = c->Docs});
  }
  return notes;
}

}  // namespace ot::editor
