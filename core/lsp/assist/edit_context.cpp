/*
 * Answers what stands under the cursor in a scenario text: a described target with its path, its
 * details and the scenario's metadata. ResolveEditContext turns the buffer into an index of
 * elements, tries to build the configuration and then the view, and asks the index for the element
 * at the cursor. Labels and paths need only the element and its index, while the detail functions
 * also consult the configuration or the environment and return an empty string when they have
 * nothing to tell. Help for an expression or parameter under the caret comes last and replaces the
 * element's own note.
 */
#include "core/lsp/assist/edit_context.h"

#include <exception>
#include <optional>
#include <utility>

#include "base/printfmt/printfmt.h"
#include "core/engine/compile/load/resolve_source.h"
#include "core/engine/compile/sourcewalk/walk.h"
#include "core/lsp/assist/candidates.h"
#include "core/lsp/assist/slot.h"
#include "core/lsp/assist/view_lookup.h"

namespace ot::assist {
namespace {

using provenance::Element;

// "1 <noun>", else "<n> <noun>s": none takes the plural as well.
std::string Plural(size_t n, std::string_view noun) {
  if (n == 1) return "1 " + std::string(noun);
  // The second s in the format is literal: 0 and "event" give "0 events".
  return printfmt::Sprintf("%d %ss", static_cast<int64_t>(n), noun);
}

// Changes ASCII letters only; an empty word, or one that starts with anything else, comes back as
// it was.
std::string Capitalize(std::string word) {
  if (!word.empty() && word[0] >= 'a' && word[0] <= 'z') word[0] = static_cast<char>(word[0] - 'a' + 'A');
  return word;
}

// Passes a null machine on as a null state, so callers can chain the lookups without a test at
// each step.
const model::State* StateOf(const model::StateMachine* machine, std::string_view name) {
  return machine == nullptr ? nullptr : machine->GetState(name);
}

// Takes the first event of that name. The pointer refers into the state's Events and lasts no
// longer than the configuration.
const model::Event* EventOf(const model::State* state, std::string_view name) {
  if (state == nullptr) return nullptr;
  for (const model::Event& e : state->Events) {
    if (e.Name == name) return &e;
  }
  return nullptr;
}

std::string FieldDetail(const model::StateMachine* machine, std::string_view name) {
  if (machine == nullptr) return "";
  // The result is an index into Fields; a negative or too large one means no detail and must be
  // caught before the access below.
  const model::FieldIdx idx = model::ResolveField(*machine, name);
  if (idx < 0 || static_cast<size_t>(idx) >= machine->Fields.size()) return "";
  std::string out = "field of machine " + machine->Name;
  const std::string& category = machine->Fields[static_cast<size_t>(idx)].Category;
  if (!category.empty()) out += " (" + category + ")";
  return out;
}

// Follows two indexes, from the name to the slot and from the slot to its target machine, and
// checks the range of each before use. A slot whose target is out of range still gets a text that
// names the owning machine; an unknown name gets none.
std::string ReferenceDetail(const model::Config& config, const model::StateMachine* machine, std::string_view name) {
  if (machine == nullptr) return "";
  const auto it = machine->ReferenceIndex.find(name);
  if (it == machine->ReferenceIndex.end() || it->second < 0 ||
      static_cast<size_t>(it->second) >= machine->ReferenceSlots.size()) {
    return "";
  }
  const model::MachineIdx target = machine->ReferenceSlots[static_cast<size_t>(it->second)].EntityIdx;
  if (target >= 0 && static_cast<size_t>(target) < config.StateMachines.size()) {
    return "→ entity " + config.StateMachines[static_cast<size_t>(target)].Name;
  }
  return "reference slot of machine " + machine->Name;
}

// The pointer refers into env.Layers; it is null when no layer has the name.
const projection::ModelEnvironmentLayer* LayerNamed(const projection::ModelEnvironment& env, std::string_view name) {
  for (const projection::ModelEnvironmentLayer& l : env.Layers) {
    if (l.Name == name) return &l;
  }
  return nullptr;
}

}  // namespace

// A concept that is not in the table is its own label: "field" stays "field", while "grid_row"
// becomes "grid row". Target kinds, labels and breadcrumbs all take their wording from here.
std::string KindLabel(std::string_view concept_name) {
  static constexpr std::pair<std::string_view, std::string_view> kWords[] = {
      {"machine", "state machine"},
      {"message", "accepted message"},
      {"grid_row", "grid row"},
      {"init_state", "init state"},
      {"policy_table", "policy table"},
      {"environment_map", "environment map"},
      {"probability_row", "probability row"},
      {"environment_rule", "environment rule"},
      {"environment_layer", "environment layer"},
  };
  for (const auto& [name, word] : kWords) {
    if (name == concept_name) return std::string(word);
  }
  return std::string(concept_name);
}

// Keeps the order that Path gives. A crumb without a name is shown by its index, so index 2 reads
// "[2]".
std::vector<Breadcrumb> BreadcrumbPath(const ElementAt& at) {
  std::vector<Breadcrumb> out;
  for (const provenance::Crumb& c : at.Index.Path(at.Number)) {
    out.push_back({.Kind = KindLabel(c.Concept),
                   .Concept = c.Concept,
                   .Label = c.Name.empty() ? printfmt::Sprintf("[%d]", static_cast<int64_t>(c.Index)) : c.Name,
                   .Index = c.Index});
  }
  return out;
}

std::string Label(const ElementAt& at) {
  const Element& e = at.Element;
  const std::string word = Capitalize(KindLabel(e.Concept));
  // An index wins over a name, so a grid row with index 3 is "Grid row 3". Only elements with a
  // negative index reach the branches below.
  if (e.Index >= 0) return printfmt::Sprintf("%s %d", word, static_cast<int64_t>(e.Index));
  // For events, states and machines the name comes from the index by element number; the later
  // branches use the element's own Name.
  if (e.Concept == "event") return printfmt::Sprintf("Event %q", at.Index.Event(at.Number));
  if (e.Concept == "state") return printfmt::Sprintf("State %q", at.Index.State(at.Number));
  if (e.Concept == "machine") return printfmt::Sprintf("State machine %q", at.Index.Machine(at.Number));
  // An element with no name, or named "metadata", gets the fixed label; any other name is shown
  // after "Metadata: ".
  if (e.Concept == "metadata")
    return e.Name.empty() || e.Name == "metadata" ? "Scenario metadata" : "Metadata: " + e.Name;
  if (e.Concept == "field" || e.Concept == "legend" || e.Concept == "taxonomy" || e.Concept == "reference" ||
      e.Concept == "environment_layer") {
    return printfmt::Sprintf("%s %q", word, e.Name);
  }
  return word;
}

std::string EnvironmentDetail(const Element& element, const projection::ModelEnvironment* env) {
  if (env == nullptr) return "";
  const std::string& c = element.Concept;
  // Has to come before the grid branch, which also accepts "environment" and would describe a
  // topology by rows and columns.
  if (c == "environment" && env->Type == "topology") {
    return printfmt::Sprintf("%s topology, %d nodes, %d edges, %d layers", env->Directed ? "directed" : "undirected",
                          static_cast<int64_t>(env->Nodes.size()), static_cast<int64_t>(env->Edges.size()),
                          static_cast<int64_t>(env->Layers.size()));
  }
  if (c == "environment" || c == "environment_map" || c == "grid_row") {
    return printfmt::Sprintf("%d × %d grid, %d layers, %d markers", env->Rows, env->Cols,
                          static_cast<int64_t>(env->Layers.size()), static_cast<int64_t>(env->Markers.size()));
  }
  // A blocked_by element is described through the layer it refers to, so the name to look up comes
  // from the environment's BlockedBy and not from the element.
  if (c == "environment_layer" || c == "blocked_by") {
    const projection::ModelEnvironmentLayer* layer =
        LayerNamed(*env, c == "blocked_by" ? env->BlockedBy : element.Name);
    if (layer == nullptr) return "";
    return printfmt::Sprintf("%s layer, init %s", layer->Type, CellText(layer->Init));
  }
  // The first entry with the character decides. Layer values come first and the marker last: a
  // layer food whose cell text is 2 and the marker nest give "food: 2, marker: nest". A character
  // without an entry leaves the loop and gets the empty string.
  if (c == "legend") {
    for (const projection::ModelEnvironmentLegend& entry : env->Legend) {
      if (entry.Char != element.Name) continue;
      std::string out;
      for (const auto& [layer, value] : entry.Layers) {  // ascending key order
        if (!out.empty()) out += ", ";
        out += layer + ": " + CellText(value);
      }
      if (!entry.Marker.empty()) out += (out.empty() ? "" : ", ") + ("marker: " + entry.Marker);
      return out.empty() ? "keeps layer defaults" : out;
    }
  }
  return "";
}

// The element's Index is its place in env->Rules, so it is checked against the size before the
// access.
std::string EnvironmentRuleDetail(const Element& element, const projection::ModelEnvironment* env) {
  if (env == nullptr || element.Index < 0 || static_cast<size_t>(element.Index) >= env->Rules.size()) return "";
  const projection::ModelEnvironmentRule& rule = env->Rules[static_cast<size_t>(element.Index)];
  std::string out = printfmt::Sprintf("%s %s on layer %s", rule.Kind, rule.Value, rule.Layer);
  if (!rule.Where.empty()) out += " where " + rule.Where;
  // Every values below 2 all read as every turn; 3 gives ", every 3 turns at their close".
  out +=
      rule.Every < 2 ? ", at the close of every turn" : printfmt::Sprintf(", every %d turns at their close", rule.Every);
  return out;
}

// Without a configuration no concept gets a detail. The machine may be null, so each branch that
// needs it either tests it or hands it to a helper that does. The environment can be null even
// with a configuration, namely when the view could not be made.
std::string DetailFor(const ElementAt& at, const model::Config* config, const projection::ModelEnvironment* env) {
  if (config == nullptr) return "";
  const Element& e = at.Element;
  const std::string& c = e.Concept;
  const model::StateMachine* machine = config->GetStateMachine(at.Index.Machine(at.Number));
  if (c == "event") {
    const model::Event* event = EventOf(StateOf(machine, at.Index.State(at.Number)), at.Index.Event(at.Number));
    if (event == nullptr) return "";
    return Plural(event->Conditions.size(), "condition") + ", " + Plural(event->Actions.size(), "action");
  }
  if (c == "field") return FieldDetail(machine, e.Name);
  if (c == "state") {
    const model::State* state = StateOf(machine, at.Index.State(at.Number));
    if (state == nullptr) return "";
    // A description takes the place of the summary, so the terminal mark and the event count, such
    // as "terminal; 0 events", show only for a state without one.
    if (!state->Description.empty()) return state->Description;
    return (state->Terminal ? "terminal; " : "") + Plural(state->Events.size(), "event");
  }
  if (c == "action" || c == "condition") {
    const std::string event = at.Index.Event(at.Number);
    // An action or condition for which the index gives no event name gets no detail.
    if (event.empty()) return "";
    return printfmt::Sprintf("%s %d of event %q", c, static_cast<int64_t>(e.Index), event);
  }
  if (c == "machine") {
    if (machine == nullptr) return "";
    return Plural(machine->States.size(), "state") + ", " + Plural(machine->Fields.size(), "field");
  }
  if (c == "taxonomy") return config->Taxonomy.contains(e.Name) ? "taxonomy dimension" : "";
  if (c == "reference") return ReferenceDetail(*config, machine, e.Name);
  if (c == "init_state") {
    // InitState is an index into States, and one outside the list gives no text.
    if (machine == nullptr || machine->InitState < 0 ||
        static_cast<size_t>(machine->InitState) >= machine->States.size()) {
      return "";
    }
    return "→ state " + machine->States[static_cast<size_t>(machine->InitState)].Name;
  }
  if (c == "probability_row") {
    return printfmt::Sprintf("row %d of state %q", static_cast<int64_t>(e.Index), at.Index.State(at.Number));
  }
  if (c == "environment_rule") return EnvironmentRuleDetail(e, env);
  if (c == "legend" || c == "grid_row" || c == "blocked_by" || c == "environment" || c == "environment_map" ||
      c == "environment_layer") {
    return EnvironmentDetail(e, env);
  }
  return "";
}

// Found is set without a test, so the caller must already have resolved an element.
SelectionTarget DescribeTarget(const ElementAt& at, const model::Config* config,
                               const projection::ModelEnvironment* env) {
  return SelectionTarget{.Found = true,
                         .Kind = KindLabel(at.Element.Concept),
                         .Concept = at.Element.Concept,
                         .Label = Label(at),
                         .Name = at.Element.Name,
                         .Index = at.Element.Index,
                         .Detail = DetailFor(at, config, env),
                         .Path = BreadcrumbPath(at)};
}

// Column 0 is the chance to stay, and column k belongs to event k - 1: column 3 reads the state's
// event at index 2. If the configuration, the event or its name is missing, the label is
// "event_2".
std::string ProbabilityRowLabel(const ElementAt& at, const model::Config* config, int column) {
  if (column == 0) return "stay";
  const int event = column - 1;
  if (config != nullptr && event >= 0) {
    const model::State* state =
        StateOf(config->GetStateMachine(at.Index.Machine(at.Number)), at.Index.State(at.Number));
    if (state != nullptr && static_cast<size_t>(event) < state->Events.size() &&
        !state->Events[static_cast<size_t>(event)].Name.empty()) {
      return state->Events[static_cast<size_t>(event)].Name;
    }
  }
  return printfmt::Sprintf("event_%d", static_cast<int64_t>(event));
}

ElementDetail ElementDetailFrom(const ElementAt& at, const SelectionTarget& target, const model::Config* config,
                                const projection::ModelEnvironment* env, int64_t caret) {
  ElementDetail out;
  // The note does not depend on the caret; the entries below appear only when the caret is on a
  // detail field.
  out.Note = DetailFor(at, config, env);
  const Element& e = at.Element;
  if (const std::optional<provenance::DetailCursor> under = e.ResolveDetail(caret)) {
    // Lists all fields of the element, not just the one under the caret. The loop index is
    // compared with under->Cursor, so one entry at most is marked as current.
    for (size_t i = 0; i < e.Detail.size(); ++i) {
      const provenance::DetailField& f = e.Detail[i];
      DetailEntry entry{
          .Key = f.Key, .Value = f.Value, .Depth = f.Depth, .Index = f.Index, .Cursor = i == under->Cursor};
      // A probability cell is keyed by what its column means; a field with a negative index keeps
      // its own key.
      if (e.Concept == "probability_row" && f.Index >= 0) entry.Key = ProbabilityRowLabel(at, config, f.Index);
      out.Entries.push_back(std::move(entry));
    }
  }
  // With neither entries nor a note the result stays at its defaults, and the target's kind and
  // label are not copied.
  if (out.Entries.empty() && out.Note.empty()) return ElementDetail{};
  out.Found = true;
  out.Kind = target.Kind;
  out.Label = target.Label;
  return out;
}

EditContext ResolveEditContext(const load::SourceBuffer& buffer, const load::SourceBuffer::Cursor& cursor) {
  // Whatever the text, the editor gets an answer: a build that throws on it leaves the context
  // without a configuration, a walk that throws without elements.
  provenance::Index index;
  std::optional<load::BuildResult> built;
  std::optional<projection::ScenarioModel> view;
  try {
    load::ResolvedSource resolved = load::ResolveSource(buffer);
    // Taken out before the build starts, so that a build that throws still leaves the elements to
    // find and label.
    index = std::move(resolved.Index);
    if (resolved.Builder) {
      try {
        built = std::move(*resolved.Builder).Build();
        Result<projection::ScenarioModel> made =
            projection::BuildScenarioModel(&built->Config, projection::ModelFormAuthored, &built->SourceMap);
        // A model that fails without throwing leaves the view empty but keeps the configuration,
        // so details that need only the latter still appear.
        if (made) view = std::move(*made);
      } catch (const std::exception&) {
        built.reset();
        view.reset();
      }
    }
  } catch (const std::exception&) {
    built.reset();
    view.reset();
    index = provenance::Index{};
  }
  // Points into `built`, as env points into `view`; neither may be reset or moved from this line
  // on.
  const model::Config* config = built ? &built->Config : nullptr;
  const projection::ModelEnvironment* env = EnvironmentOf(view ? &*view : nullptr);

  EditContext out;
  // A cursor outside the buffer skips the target and the details, but the scenario's metadata is
  // still filled in below.
  if (CursorInBuffer(buffer, cursor)) {
    if (const Element* element = index.Resolve(cursor.Pos.Line, cursor.Pos.Col)) {
      const ElementAt at{index, *element, static_cast<int>(index.elements().NumberOf(*element))};
      const auto caret = static_cast<int64_t>(cursor.Byte);
      out.Target = DescribeTarget(at, config, env);
      out.Detail = ElementDetailFrom(at, out.Target, config, env, caret);
      if (const std::optional<provenance::DetailCursor> under = element->ResolveDetail(caret)) {
        const provenance::DetailField& f = under->Fields[under->Cursor];
        Help help;
        // The expression is tried first, and ParameterSlot is asked only when the field gives no
        // expression slot.
        if (std::optional<Slot> slot = ExpressionSlot(*element, index.Machine(at.Number), f, caret)) {
          help = ExpressionHelp(*slot, view ? &*view : nullptr);
        } else if (std::optional<Slot> param = ParameterSlot(buffer, f)) {
          help = ParameterHelp(*param, view ? &*view : nullptr);
        }
        // Help replaces the kind, label and note of the element, and the kind is "expression" for
        // a parameter too. The entries stay listed. Empty help leaves everything as
        // ElementDetailFrom made it.
        if (!help.Name.empty()) {
          out.Detail.Found = true;
          out.Detail.Kind = "expression";
          out.Detail.Label = std::move(help.Name);
          out.Detail.Note = std::move(help.Text);
        }
      }
    }
  }
  // Depends on the configuration alone, so a text that cannot be built leaves Scenario at its
  // defaults.
  if (config != nullptr && config->Metadata) {
    const model::Metadata& m = *config->Metadata;
    out.Scenario = {m.DisplayName, m.Description, m.Context, m.Domain, m.Category};
  }
  return out;
}

}  // namespace ot::assist
