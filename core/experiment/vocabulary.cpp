/*
 * Collects the names of a scenario and renders them as text or JSON. VocabularyOf builds the
 * authored view of the config, lets collectVocabulary gather the phrases from it, and returns both
 * the list and its rendered form; the small functions above it deal with the format names.
 */
#include "core/experiment/vocabulary.h"

#include <set>

#include "base/printfmt/printfmt.h"
#include "base/canonjson/json.h"

namespace ot::experiment {

std::string_view ContentType(std::string_view format) {
  return format == "json" ? "application/json" : "text/plain; charset=utf-8";
}

std::string_view Ext(std::string_view format) { return format == "json" ? "json" : "txt"; }

// The match is exact, so "JSON" is refused. So is the empty text, which VocabularyOf itself
// accepts as "text".
Result<VocabularyFormat> ParseVocabularyFormat(std::string_view text) {
  if (text == "json" || text == "text") return VocabularyFormat(text);
  return Fail(printfmt::Errorf("invalid vocabulary format %q: want text or json", text));
}

std::vector<std::string> collectVocabulary(const projection::ScenarioModel& view) {
  // The set sorts and removes duplicates in one go: a name shared by a machine and a field is kept
  // once.
  std::set<std::string> names;  // std::string orders by byte
  auto add = [&](const std::string& name) {
    if (!name.empty()) names.insert(name);
  };
  add(view.Name);
  for (const auto& [name, def] : view.Taxonomy) add(name);
  // The catalogs are held by pointer and may be absent.
  if (view.Catalogs != nullptr) {
    for (const auto& [name, catalog] : *view.Catalogs) add(name);
  }
  for (const model::PolicyTable& t : view.PolicyTables) add(t.Name);
  for (const projection::ModelEntity& e : view.Entities) {
    add(e.Name);
    for (const projection::ModelRef& r : e.References) add(r.Name);
    for (const projection::ModelField& f : e.Fields) {
      add(f.Name);
      for (const std::string& v : f.Values) add(v);
    }
    for (const projection::ModelState& s : e.States) {
      add(s.Name);
      for (const projection::ModelEvent& ev : s.Events) add(ev.Name);
    }
  }
  return {names.begin(), names.end()};
}

// The format is looked at only after the view is built, so a config that cannot be projected is
// reported before an unsupported format.
Result<Vocabulary> VocabularyOf(const model::Config& cfg, std::string_view format) {
  Vocabulary out{.Format = format.empty() ? VocabularyFormat("text") : VocabularyFormat(format)};
  auto view = projection::BuildScenarioModel(&cfg, projection::ModelFormAuthored, nullptr);
  if (!view) return Fail(printfmt::Errorf("vocabulary: %w", view.error()));
  out.Phrases = collectVocabulary(*view);
  if (out.Format == "json") {
    canonjson::Value::Array phrases;
    phrases.reserve(out.Phrases.size());
    // Copies each phrase, because out.Phrases is returned beside the encoded data.
    for (const std::string& p : out.Phrases) phrases.emplace_back(p);
    auto data = canonjson::Encode(canonjson::Value(canonjson::Value::Object{{"phrases", canonjson::Value(std::move(phrases))}}));
    if (!data) return Fail(printfmt::Errorf("vocabulary: marshalling phrases: %w", data.error()));
    out.Data = std::move(*data);
  } else if (out.Format == "text") {
    for (size_t i = 0; i < out.Phrases.size(); ++i) {
      // Separates rather than ends lines: "A" and "B" give "A\nB", and no phrases give empty data.
      if (i > 0) out.Data += '\n';
      out.Data += out.Phrases[i];
    }
  } else {
    return Fail(printfmt::Errorf("vocabulary: unsupported format %q: want text or json", out.Format));
  }
  return out;
}

}  // namespace ot::experiment
