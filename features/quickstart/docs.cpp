/*
 * Turns entity plans into document files: a specification in YAML and, beside it, the HTML
 * template that the specification refers to. BuildDocs drives the work, and EntityDocFields
 * chooses the rows, which go both into the specification and into RenderArchetype, so that the two
 * agree on keys and labels. Humanize and Plain prepare the words for titles, labels and the
 * prompt. The functions share no state; the limits on rows and documents are constants.
 */
#include "features/quickstart/docs.h"

#include <set>

#include "base/printfmt/printfmt.h"
#include "base/text/trim.h"
#include "features/docgen/config.h"
#include "features/quickstart/internal.h"
#include "features/quickstart/names.h"
#include "features/quickstart/tables.h"

namespace ot::quickstart {
namespace {

// Documents per package: each one asks a model for a narrative when it is rendered.
constexpr int kMaxDocuments = 3;
// Rows before "Status": "ID" and up to seven of the entity's own.
constexpr size_t kMaxRowsBeforeStatus = 8;

void RemoveAll(std::string& text, std::string_view what) {
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at)) text.erase(at, what.size());
}

}  // namespace

std::string Humanize(std::string_view text) {
  std::string spaced(text);
  for (char& c : spaced) {
    if (c == '_') c = ' ';
  }
  std::string out;
  size_t i = 0;
  while (i < spaced.size()) {
    if (spaced[i] == ' ' || spaced[i] == '\t' || spaced[i] == '\n' || spaced[i] == '\r' || spaced[i] == '\v' ||
        spaced[i] == '\f') {
      ++i;
      continue;
    }
    const size_t start = i;
    while (i < spaced.size() && !(spaced[i] == ' ' || spaced[i] == '\t' || spaced[i] == '\n' || spaced[i] == '\r' ||
                                  spaced[i] == '\v' || spaced[i] == '\f')) {
      ++i;
    }
    std::string word = spaced.substr(start, i - start);
    // The word has at least one character here, because the outer loop has already skipped the
    // blanks. A first byte outside a-z stays as it is, so "état" keeps its small letter.
    if (word[0] >= 'a' && word[0] <= 'z') word[0] = static_cast<char>(word[0] - 'a' + 'A');
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

std::string Plain(std::string_view text) {
  std::string out(text);
  // One round is not enough, since removing one pair can bring two halves of the other together.
  // "{}}{" has no "{{" at first; erasing "}}" leaves "{{", which the second round removes.
  while (out.find("{{") != std::string::npos || out.find("}}") != std::string::npos) {
    RemoveAll(out, "{{");
    RemoveAll(out, "}}");
  }
  for (char& c : out) {
    if (c == '\n') c = ' ';
  }
  return std::string(text::TrimSpace(out));
}

std::string HTMLEscape(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '&') {
      out += "&amp;";
    } else if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else {
      out += c;
    }
  }
  return out;
}

std::string_view NarrativeHeading(std::string_view archetype) {
  if (archetype == "report") return "Analysis";
  if (archetype == "certificate") return "Citation";
  return "Summary";
}

std::vector<DocField> EntityDocFields(const models::QuickstartEntityPlan& entity) {
  std::vector<DocField> rows{{"ID", "ID"}};
  // Seeded with "id", so that a field called "id" or "ID" does not repeat the fixed first row.
  // Both loops below share this set, and a field therefore wins over a taxonomy reference with the
  // same key.
  std::set<std::string> used{"id"};
  for (const models::QuickstartFieldPlan& field : entity.Fields) {
    if (rows.size() >= kMaxRowsBeforeStatus) break;
    std::string key = IdentLower(field.Name);
    if (key.empty() || !used.insert(key).second) continue;
    // The key can be moved from here because the set took its own copy. A blank label falls back
    // to the humanized name.
    rows.push_back({std::move(key), Plain(FirstNonEmpty(field.Label, Humanize(field.Name)))});
  }
  for (const std::string& ref : entity.TaxonomyRefs) {
    if (rows.size() >= kMaxRowsBeforeStatus) break;
    std::string key = IdentLower(ref);
    if (key.empty() || !used.insert(key).second) continue;
    rows.push_back({std::move(key), Plain(Humanize(ref))});
  }
  // Added outside the limit of eight, so a full table has nine rows and the status is never
  // crowded out.
  rows.push_back({"current_state", "Status"});
  return rows;
}

std::vector<models::QuickstartFile> BuildDocs(const models::QuickstartPlan& plan, const BuiltEntities& built,
                                              std::string_view accent) {
  std::vector<models::QuickstartFile> files;
  std::set<std::string> handled;  // machine names in lower case, as assembly compares them
  int attempted = 0;
  for (const models::QuickstartEntityPlan& entity : plan.Entities) {
    const std::string machine = MachineName(entity.Name);
    // The name is claimed before the archetype is looked at, so the first entity of a name
    // decides, even when it yields no document.
    if (machine.empty() || !handled.insert(LowerASCII(machine)).second) continue;
    const auto source = built.find(machine);
    if (source == built.end()) continue;
    const std::string archetype = Pick(entity.DocArchetype, kDocArchetypes, "");
    if (archetype.empty()) continue;
    // Checked only once an entity has a valid archetype, so entities without one use up no place.
    // The count rises before the YAML is written, which means a specification that fails still
    // takes a place.
    if (attempted == kMaxDocuments) break;
    ++attempted;

    // The rows come from the plan the machine was built from, while the archetype and description
    // come from the entity of this loop.
    const std::vector<DocField> rows = EntityDocFields(*source->second);
    const std::string lower = LowerASCII(machine);
    const std::string file = printfmt::Sprintf("%s-%s.html", lower, archetype);
    const std::string subject = Plain(FirstNonEmpty(entity.Description, machine));
    docgen::DocSpec spec{
        .name = lower + "_doc",
        .title = printfmt::Sprintf("%s \u2014 {{.ID}}", Plain(Humanize(machine))),
        .entity = machine,
        .template_ref = "templates/" + file,
    };
    docgen::Section details{.type = "fields", .heading = "Details"};
    for (const DocField& row : rows) details.fields.push_back({.key = row.Key, .label = row.Label});
    spec.sections.push_back(std::move(details));
    spec.sections.push_back(
        {.type = "narrative",
         .heading = std::string(NarrativeHeading(archetype)),
         .prompt = printfmt::Sprintf("Write a short, realistic 2-3 sentence note about a %s in a simulated %s. Keep it "
                                     "factual and concise; do not invent precise figures.",
                                     subject, Plain(plan.DisplayName)),
         .max_tokens = 300});
    Result<std::string> yaml = docgen::DocSpecYAML(spec);
    // Skipping here drops the template as well, so the two files are added together or not at all.
    if (!yaml) continue;
    files.push_back({.RelPath = "documents/" + machine + ".yaml", .Data = std::move(*yaml)});
    files.push_back({.RelPath = "templates/" + file, .Data = RenderArchetype(archetype, accent, rows)});
  }
  return files;
}

}  // namespace ot::quickstart
