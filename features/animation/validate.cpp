// Whether a spec can be compiled, and the parsers of its path texts.
#include "features/animation/internal.h"

namespace ot::animation {

namespace {

bool StartsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// These names have to match the branches of JsonValExpr and TextValExpr; a name found only here
// would pass validation and then be refused there as unknown.
constexpr std::string_view kPlainSources[] = {"turn",       "state",       "to_state",   "event_name",
                                              "from_state", "entity_type", "instance_id"};

bool HasNUL(std::string_view s) { return s.find('\0') != std::string_view::npos; }

// A NUL in any text of the spec would cut the statement short in the database's C interface.
bool SpecHasNUL(const Spec& spec) {
  // The check lists the texts by hand, so a new text member of the spec has to be added here as
  // well.
  if (HasNUL(spec.Shape) || HasNUL(spec.SQL) || HasNUL(spec.EpisodeBoundary)) return true;
  for (const auto& s : spec.Events.Include)
    if (HasNUL(s)) return true;
  // Pointers let one loop cover both lists without copying them.
  for (const auto* slots : {&spec.Frame, &spec.Step})
    for (const FrameSlot& s : *slots)
      if (HasNUL(s.Name) || HasNUL(s.From) || HasNUL(s.Accumulate) || HasNUL(s.Key)) return true;
  for (const Aggregate& a : spec.Aggregates)
    if (HasNUL(a.Name) || HasNUL(a.Over) || HasNUL(a.GroupBy) || HasNUL(a.Agg) || HasNUL(a.Field) || HasNUL(a.Filter))
      return true;
  return false;
}

// The ref: sources are handled first because ValidFromPath does not know them and would report
// them as unknown. They follow rules of their own: one shape only, and no accumulate.
ot::Status ValidateFrameSlot(const FrameSlot& slot, std::string_view shape) {
  if (!IsProjIdent(slot.Name)) return Invalid("slot name %q is not a valid identifier", slot.Name);
  if (StartsWith(slot.From, "ref:")) {
    if (shape != kShapeEntityTimeline) {
      return Invalid("slot %q: ref: sources are supported only on shape %q", slot.Name, kShapeEntityTimeline);
    }
    // ParseRefPath returns a bare message, so the slot name and the wording of Invalid are added
    // once, here.
    if (auto parsed = ParseRefPath(slot.From); !parsed) {
      return Invalid("slot %q: %s", slot.Name, parsed.error().message());
    }
    if (!slot.Accumulate.empty()) {
      return Invalid("slot %q: ref: sources take no accumulate (the join is as-of by construction)", slot.Name);
    }
    return {};
  }
  if (!ValidFromPath(slot.From)) return Invalid("slot %q has unknown from %q", slot.Name, slot.From);
  if (slot.Accumulate.empty()) return {};
  if (slot.Accumulate == kLastWriteWins) {
    if (shape != kShapeGlobalSnapshot) {
      return Invalid("slot %q: last-write-wins is supported only on shape %q", slot.Name, kShapeGlobalSnapshot);
    }
    // The key is required: an empty one matches no plain source and fails this test too.
    if (!ValidFromPath(slot.Key)) {
      return Invalid("last-write-wins slot %q needs a valid key (got %q)", slot.Name, slot.Key);
    }
    return {};
  }
  return Invalid("slot %q has unknown accumulate %q", slot.Name, slot.Accumulate);
}

// A ref: source fails the from check, as ValidFromPath accepts only the plain sources and
// "detail:" paths.
ot::Status ValidateStepSlot(const FrameSlot& slot) {
  if (!IsProjIdent(slot.Name)) return Invalid("step slot name %q is not a valid identifier", slot.Name);
  if (!ValidFromPath(slot.From)) return Invalid("step slot %q has unknown from %q", slot.Name, slot.From);
  if (slot.Accumulate.empty() || slot.Accumulate == kSum) {
    if (!slot.Key.empty()) return Invalid("step slot %q takes no key", slot.Name);
    return {};
  }
  return Invalid("step slot %q has unknown accumulate %q (steps take \"\" or %q)", slot.Name, slot.Accumulate, kSum);
}

// Checks the function before the grouping, and returns the first problem found. A count works on
// rows and must not name a field; the other four functions must.
ot::Status ValidateAggregate(const Aggregate& a) {
  if (!IsProjIdent(a.Name)) return Invalid("aggregate name %q is not a valid identifier", a.Name);
  if (!IsProjIdent(a.Over)) return Invalid("aggregate %q: over %q is not a valid machine name", a.Name, a.Over);
  if (a.Agg == "count") {
    if (!a.Field.empty()) return Invalid("aggregate %q: count takes no field", a.Name);
  } else if (a.Agg == "sum" || a.Agg == "avg" || a.Agg == "min" || a.Agg == "max") {
    if (!IsProjIdent(a.Field)) {
      return Invalid("aggregate %q: agg %q needs a valid field (got %q)", a.Name, a.Agg, a.Field);
    }
  } else {
    return Invalid("aggregate %q has unknown agg %q", a.Name, a.Agg);
  }
  // Grouping by reference takes one slot and no field, unlike the ref: path of a frame slot.
  // "ref:shop" passes, while "ref:shop.city" fails because a dot is not allowed in an identifier.
  if (StartsWith(a.GroupBy, "ref:")) {
    std::string_view rest = std::string_view(a.GroupBy).substr(4);
    if (!IsProjIdent(rest)) {
      return Invalid(
          "aggregate %q: group_by ref slot %q is not a valid identifier (multi-hop group_by is not supported)", a.Name,
          rest);
    }
  } else if (ot::Status fold = ValidateFoldPath(a.GroupBy); !fold.ok()) {
    // An empty group_by ends up here and is refused, so grouping is not optional, whereas the
    // filter below is.
    return Invalid("aggregate %q: group_by: %s", a.Name, fold.error().message());
  }
  if (!a.Filter.empty()) {
    if (auto parsed = ParseAggFilter(a.Filter); !parsed) {
      return Invalid("aggregate %q: %s", a.Name, parsed.error().message());
    }
  }
  return {};
}

bool AnyDeclarative(const Spec& s) {
  return !s.Frame.empty() || !s.Aggregates.empty() || !s.Step.empty() || !s.EpisodeBoundary.empty() ||
         !s.Events.Include.empty();
}

}  // namespace

// Accepts ASCII letters, digits, underscores and spaces, with a letter or underscore first: "unit
// price 2" passes, "2nd" does not. Other code relies on what is left out: without double quotes a
// name fits into a quoted JSON path, and without dots ParseRefPath can split at them.
bool IsProjIdent(std::string_view name) {
  if (name.empty()) return false;
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  if (!letter(name[0])) return false;
  for (char c : name.substr(1)) {
    if (!letter(c) && !(c >= '0' && c <= '9') && c != ' ') return false;
  }
  return true;
}

bool ValidFromPath(std::string_view from) {
  for (std::string_view p : kPlainSources)
    if (from == p) return true;
  // The prefix has 7 characters, so this asks for at least one more. Whether the rest is an
  // identifier is decided when the expression is built.
  return StartsWith(from, "detail:") && from.size() > 7;
}

// Splits the path at its dots; the last part is the field and those before it are the hops.
// "ref:shop.owner.name" gives the hops shop and owner and the field name.
ot::Result<RefPath> ParseRefPath(std::string_view from) {
  if (!StartsWith(from, "ref:")) return Fail(printfmt::Sprintf("ref path %q must start with \"ref:\"", from));
  std::vector<std::string> parts;
  std::string_view rest = from.substr(4);
  // The loop has no condition because the part after the last dot must be stored before it ends.
  // Empty parts are kept, so "a..b" yields three parts and the identifier check below refuses the
  // middle one.
  for (size_t start = 0;;) {
    size_t dot = rest.find('.', start);
    parts.emplace_back(rest.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (parts.size() < 2) {
    return Fail(printfmt::Sprintf("ref path %q needs at least one slot and a field (ref:<slot>.<field>)", from));
  }
  // The last part is the field and does not count as a hop.
  if (parts.size() - 1 > static_cast<size_t>(kMaxRefHops)) {
    return Fail(printfmt::Sprintf("ref path %q exceeds %d hops", from, kMaxRefHops));
  }
  for (const std::string& p : parts) {
    if (!IsProjIdent(p)) return Fail(printfmt::Sprintf("ref path %q has invalid segment %q", from, p));
  }
  RefPath out;
  out.Field = parts.back();
  parts.pop_back();
  out.Hops = std::move(parts);
  return out;
}

// Returns the event name after the 11 characters of the prefix. An empty boundary is an error
// here, so ValidateSpec calls this only when one is given.
ot::Result<std::string> ParseEpisodeBoundary(std::string_view boundary) {
  if (StartsWith(boundary, "transition:") && IsProjIdent(boundary.substr(11))) {
    return std::string(boundary.substr(11));
  }
  return Fail(Invalid("episode_boundary %q must be \"transition:<EventName>\"", boundary));
}

// The bare word "state" means the state of the entity, while "detail:state" means a field of that
// name. FoldTextExpr reads the paths in the same way.
ot::Status ValidateFoldPath(std::string_view p) {
  if (p == "state") return {};
  std::string_view rest = StartsWith(p, "detail:") ? p.substr(7) : p;
  if (IsProjIdent(rest)) return {};
  return Error::New(printfmt::Sprintf("path %q must be \"state\", \"detail:<field>\", or a field name", p));
}

// Splits at the first " == ", so the literal may contain that text itself. The filter detail:size
// == 'large' gives the pair detail:size and large, without the quotes.
ot::Result<std::pair<std::string, std::string>> ParseAggFilter(std::string_view filter) {
  size_t eq = filter.find(" == ");
  if (eq == std::string_view::npos) {
    return Fail(printfmt::Sprintf("filter %q must be `<from-path> == '<literal>'`", filter));
  }
  std::string_view lit = filter.substr(eq + 4);
  // The length test guards front and back against an empty text, and refuses a lone quote, which
  // would otherwise count as both the opening and the closing one.
  if (lit.size() < 2 || lit.front() != '\'' || lit.back() != '\'') {
    return Fail(printfmt::Sprintf("filter %q: literal must be single-quoted", filter));
  }
  std::string_view inner = lit.substr(1, lit.size() - 2);
  // There is no escape for a quote inside the literal, so it is refused rather than guessed at. An
  // empty literal is allowed.
  if (inner.find('\'') != std::string_view::npos) {
    return Fail(printfmt::Sprintf("filter %q: literal must not contain quotes", filter));
  }
  std::string_view path = filter.substr(0, eq);
  OT_RETURN_IF_ERROR(ValidateFoldPath(path));
  return std::pair<std::string, std::string>{std::string(path), std::string(inner)};
}

// Sorts a spec into one of three forms, raw SQL, aggregates or a shape, and refuses blocks that
// belong to another form. The first problem found is the one reported.
ot::Status ValidateSpec(const Spec& s) {
  if (SpecHasNUL(s)) return Invalid("spec texts must not contain NUL characters");
  if (!s.SQL.empty()) {
    if (!s.Shape.empty()) return Invalid("sql and shape are mutually exclusive");
    if (AnyDeclarative(s)) {
      return Invalid("raw sql excludes the declarative blocks (events/frame/aggregates/step/episode_boundary)");
    }
    return {};
  }
  // Aggregates come before the shapes because they have none; further down they would be reported
  // as a spec that declares nothing.
  if (!s.Aggregates.empty()) {
    if (!s.Shape.empty()) {
      return Invalid("aggregates attached to a shape are not supported yet; declare aggregates without a shape");
    }
    if (!s.Frame.empty() || !s.Step.empty() || !s.EpisodeBoundary.empty()) {
      return Invalid("aggregates exclude frame, step, and episode_boundary");
    }
    for (const Aggregate& a : s.Aggregates) OT_RETURN_IF_ERROR(ValidateAggregate(a));
    return {};
  }
  if (s.Shape == kShapeEpisodes) {
    if (!s.Frame.empty()) return Invalid("shape %q takes step slots, not frame slots", kShapeEpisodes);
    // Parsed only for its error here; the event name is dropped. A spec without a boundary is
    // accepted.
    if (!s.EpisodeBoundary.empty()) OT_RETURN_IF_ERROR(ParseEpisodeBoundary(s.EpisodeBoundary));
    for (const FrameSlot& slot : s.Step) OT_RETURN_IF_ERROR(ValidateStepSlot(slot));
    return {};
  }
  if (s.Shape == kShapeEntityTimeline || s.Shape == kShapeGlobalSnapshot) {
    if (!s.Step.empty()) return Invalid("step slots are valid only with shape %q", kShapeEpisodes);
    if (!s.EpisodeBoundary.empty()) return Invalid("episode_boundary is valid only with shape %q", kShapeEpisodes);
    for (const FrameSlot& slot : s.Frame) OT_RETURN_IF_ERROR(ValidateFrameSlot(slot, s.Shape));
    return {};
  }
  // A frame or step without a shape falls through to the second message, a misspelled shape gets
  // the first.
  if (!s.Shape.empty()) return Invalid("unsupported shape %q", s.Shape);
  return Invalid("duckdb spec declares no shape, sql, or aggregates");
}

// The position found serves only to spot a blank name; the name is not trimmed. Whether a table
// exists for it is not checked here, since that is a normal result and not an error.
ot::Status ValidateSnapshotOf(std::string_view of) {
  size_t b = of.find_first_not_of(" \t\n\r\v\f");
  if (b == std::string_view::npos) {
    return Invalid("snapshot names no table: give %q or a machine's name", "environment");
  }
  if (HasNUL(of)) return Invalid("snapshot names must not contain NUL characters");
  return {};
}

ot::Status ValidateSnapshotWindow(const SnapshotWindow& w) {
  OT_RETURN_IF_ERROR(ValidateSnapshotOf(w.Of));
  // Once this has passed, From is at least 0 and To is not below it, which the unsigned
  // subtraction that follows needs. A window of one turn, with From equal to To, is valid.
  if (w.From < 0 || w.To < w.From) return Invalid("snapshot turns %d to %d are not a window", w.From, w.To);
  // Both bounds are at least 0 here, so the width fits an unsigned count.
  uint64_t width = static_cast<uint64_t>(w.To) - static_cast<uint64_t>(w.From) + 1;
  // The width counts both ends: 0 to 9999 is 10000 turns and passes. The count stays unsigned
  // because 0 to the largest int64_t is one turn more than int64_t can hold.
  if (width > static_cast<uint64_t>(kMaxProjectionTableRows)) {
    return Invalid("snapshot window of %d turns is wider than %d", width, kMaxProjectionTableRows);
  }
  return {};
}

}  // namespace ot::animation
