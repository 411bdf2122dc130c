/*
 * Reads the overlay file, merges it over a generated model and turns an overlay back into YAML
 * text. LoadOverlay picks the source, LoadOSIOverlay reads the file and ParseOSIOverlay decodes
 * it; the optional they pass on keeps "no file" apart from "a file with nothing in it".
 * ApplyOSIOverlay then changes the model in place. The functions share no state and work only on
 * their arguments.
 */
#include "core/osi/overlay.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "base/files/read_file.h"
#include "base/printfmt/printfmt.h"
#include "base/text/trim.h"
#include "base/yaml/decode.h"
#include "base/yaml/emit.h"
#include "base/yaml/parse.h"
#include "core/osi/document_yaml.h"

namespace ot::osi {
namespace {

// Every line is a YAML comment, so parsing ignores it. OSIOverlay has no place for comments: those
// added by hand are lost when a parsed overlay is marshaled again, and only these lines come back.
constexpr std::string_view kOverlayHeader =
    "# Curated OSI overlay: metrics and descriptions merged over the generated\n"
    "# baseline semantic model. Hand-edited entries and persisted AI suggestions\n"
    "# live side by side; metric names must be unique.\n";

// Any dialect counts, not just ANSI_SQL, so a metric with only a SNOWFLAKE expression can be
// merged and fails later, when metrics are checked.
bool HasExpression(const OSIMetric& m) {
  for (const OSIDialectExpression& d : m.Expression.Dialects)
    if (!text::TrimSpace(d.Expression).empty()) return true;
  return false;
}

}  // namespace

ot::Error MakeOverlayError(ot::Error err) {
  // Copies err before the next line moves it away; payload and cause both need it.
  OverlayError payload{err};
  return ot::Error::TypedWrapping(std::move(payload), std::move(err), "*osi.OverlayError");
}

Result<std::optional<OSIOverlay>> LoadOSIOverlay(const std::string& path) {
  struct stat st {};
  // Only a missing file means no overlay. Other stat failures, such as denied access, go on to the
  // read below, which reports them.
  if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) return std::optional<OSIOverlay>();
  Result<std::string> text = files::ReadRegularFile(path, kMaxOSIFileBytes);
  if (!text) {
    return Fail(
        MakeOverlayError(printfmt::Errorf("reading OSI overlay: %w", printfmt::Errorf("open %s: %w", path, text.error()))));
  }
  OT_ASSIGN_OR_RETURN(OSIOverlay overlay, ParseOSIOverlay(*text, path));
  return std::optional<OSIOverlay>(std::move(overlay));
}

Result<OSIOverlay> ParseOSIOverlay(std::string_view text, std::string_view path) {
  Result<yaml::Document> parsed = yaml::Parse(text);
  if (!parsed) {
    // The parser signals a text without any document by the message "EOF", which here means an
    // empty overlay. The test compares the text, so it depends on that exact wording.
    if (parsed.error().message() == "EOF") return OSIOverlay{};
    return Fail(MakeOverlayError(printfmt::Errorf("parsing OSI overlay %s: %w", path, parsed.error())));
  }
  OSIOverlay overlay;
  if (Status decoded = yaml::Decode(parsed->root(), overlay, {.known_fields = true}); !decoded.ok()) {
    return Fail(MakeOverlayError(printfmt::Errorf("parsing OSI overlay %s: %w", path, decoded.error())));
  }
  return overlay;
}

Result<std::optional<OSIOverlay>> LoadOverlay(const OverlayInput& input) {
  if (const auto* folder = std::get_if<OverlayFolder>(&input)) {
    return LoadOSIOverlay(folder->Dir + "/" + std::string(kOverlayFileName));
  }
  if (std::holds_alternative<NoOverlay>(input)) return std::optional<OSIOverlay>();
  // Both alternatives are handled above, so only a variant left valueless by an exception gets
  // here.
  return Fail("no OSI overlay input");
}

// On an error the model may be half merged: its description and the datasets before the unmatched
// one are already changed. Metrics are replaced only after all of them pass their checks.
Status ApplyOSIOverlay(OSISemanticModel& model, const std::optional<OSIOverlay>& overlay) {
  if (!overlay) return {};
  // An empty text counts as not given, so an overlay can replace a description but not clear it.
  if (!overlay->Description.empty()) model.Description = overlay->Description;
  if (overlay->AIContext) model.AIContext = overlay->AIContext;
  for (const OSIOverlayDataset& od : overlay->Datasets) {
    OSIDataset* target = nullptr;
    for (OSIDataset& d : model.Datasets) {
      if (d.Name == od.Name) {
        target = &d;
        break;
      }
    }
    if (target == nullptr) {
      std::string names;
      for (const OSIDataset& d : model.Datasets) names += (names.empty() ? "" : ", ") + d.Name;
      return Fail(printfmt::Sprintf("OSI overlay dataset %q matches no generated dataset (datasets: %s)", od.Name, names));
    }
    if (!od.Description.empty()) target->Description = od.Description;
    if (od.AIContext) target->AIContext = od.AIContext;
  }
  if (overlay->Metrics.empty()) return {};
  std::set<std::string> curated;
  for (const OSIMetric& m : overlay->Metrics) {
    if (m.Name.empty()) return Fail("OSI overlay metric without a name");
    if (!curated.insert(m.Name).second) return Fail(printfmt::Sprintf("duplicate OSI overlay metric %q", m.Name));
    if (!HasExpression(m)) return Fail(printfmt::Sprintf("OSI overlay metric %q has no expression", m.Name));
  }
  // Curated metrics come first and replace generated ones of the same name: overlay [b, x] over
  // model [a, b, c] gives [b, x, a, c].
  std::vector<OSIMetric> metrics = overlay->Metrics;
  for (OSIMetric& m : model.Metrics)
    if (!curated.contains(m.Name)) metrics.push_back(std::move(m));
  model.Metrics = std::move(metrics);
  return {};
}

// Writes keys in a fixed order and leaves out empty parts, except that a dataset's name is always
// written and an AI context appears whenever it is set.
Result<std::string> MarshalOSIOverlay(const OSIOverlay& overlay) {
  yaml::Document tree;
  internal::Writer w(tree);
  yaml::Node& top = w.Map();
  w.TextIfAny(top, "description", overlay.Description);
  if (overlay.AIContext) w.Put(top, "ai_context", w.AIContext(*overlay.AIContext));
  if (!overlay.Datasets.empty()) {
    yaml::Node& datasets = w.Sequence();
    for (const OSIOverlayDataset& d : overlay.Datasets) {
      yaml::Node& map = w.Map();
      w.Text(map, "name", d.Name);
      w.TextIfAny(map, "description", d.Description);
      if (d.AIContext) w.Put(map, "ai_context", w.AIContext(*d.AIContext));
      w.Item(datasets, map);
    }
    w.Put(top, "datasets", datasets);
  }
  if (!overlay.Metrics.empty()) {
    yaml::Node& metrics = w.Sequence();
    for (const OSIMetric& m : overlay.Metrics) w.Item(metrics, w.Metric(m));
    w.Put(top, "metrics", metrics);
  }
  w.TextsIfAny(top, "ai_generated", overlay.AIGenerated);
  Result<std::string> text = yaml::Emit(top);
  if (!text) return Fail(printfmt::Errorf("marshaling OSI overlay: %w", text.error()));
  return std::string(kOverlayHeader) + *text;
}

// Applying it twice changes nothing, since a text that already starts with the mark is only
// trimmed. " hi " becomes "[from agent] hi", and a blank text becomes the mark alone.
std::string AgentMarkedDescription(std::string_view description) {
  constexpr std::string_view kMark = "[from agent]";
  const std::string_view trimmed = text::TrimSpace(description);
  if (trimmed.starts_with(kMark)) return std::string(trimmed);
  if (trimmed.empty()) return std::string(kMark);
  return std::string(kMark) + " " + std::string(trimmed);
}

std::set<std::string> AIGeneratedNames(const std::optional<OSIOverlay>& overlay) {
  if (!overlay) return {};
  return std::set<std::string>(overlay->AIGenerated.begin(), overlay->AIGenerated.end());
}

}  // namespace ot::osi
