// Decoding a projection request body.
#include <nlohmann/json.hpp>

#include <exception>
#include <sstream>

#include "base/jsonrecord/record.h"
#include "features/animation/internal.h"

namespace ot::animation {

namespace {

using json = nlohmann::ordered_json;

// Folds only the ASCII letters, so "SQL" matches "sql" while bytes of other alphabets must be
// identical. The early length test also keeps b[i] in range.
bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The nesting depth of the first JSON value of the text, stopping once it has closed; texts
// inside strings do not count.
int FirstValueDepth(std::string_view body) {
  // Counts brackets without building any value, so DecodeProjection can refuse deep text before it
  // is parsed. For {"a":[1]} followed by [[[ the depth goes 1, 2, 1, 0, the scan stops there and
  // the answer is 2.
  int depth = 0, deepest = 0;
  bool in_string = false, escaped = false, opened = false;
  for (char c : body) {
    if (in_string) {
      // The flag covers exactly one character after a backslash. In "\\" the second backslash is
      // the escaped one, so the quote after it still closes the string.
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      opened = true;
      deepest = std::max(deepest, ++depth);
    } else if (c == '}' || c == ']') {
      if (--depth <= 0 && opened) break;
    }
  }
  return deepest;
}

// What came, as decoding errors name it (the words of jsonrecord::Described).
std::string KindOf(const json& v) {
  switch (v.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return v.get<bool>() ? "true" : "false";
    case json::value_t::number_float:
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return "the number " + v.dump();
    case json::value_t::string:
      return "a string";
    case json::value_t::array:
      return "a list";
    case json::value_t::object:
      return "an object";
    case json::value_t::binary:
    case json::value_t::discarded:
      break;
  }
  return "a value";
}

Error TypeError(const json& v, std::string_view where, std::string_view want) {
  return jsonrecord::WantError(where, want, KindOf(v));
}

// Null counts as a member that was left out: the field keeps what it has. Names that differ only
// in case are separate members to the parser, so both arrive here in authored order and the later
// text wins, but a later null does not erase the earlier text.
ot::Status ReadText(const json& v, std::string_view where, std::string& out) {
  if (v.is_null()) return {};
  if (!v.is_string()) return TypeError(v, where, "a string");
  out = v.get<std::string>();
  return {};
}

ot::Status ReadInt(const json& v, std::string_view where, int64_t& out) {
  if (v.is_null()) return {};
  // True for signed and unsigned integers alike. The parser stores 1.5 and also 2.0 as floats, so
  // both are refused.
  if (v.is_number_integer()) {
    out = v.get<int64_t>();
    return {};
  }
  return TypeError(v, where, "an integer");
}

// Calls `member(name, value)` for every member of an object in authored order.
template <class F>
ot::Status ReadObject(const json& v, std::string_view where, F&& member) {
  // A null object is read as one without members, which is why the body null decodes to an empty
  // Spec. The first failing member ends the walk, and whatever was stored before it stays in the
  // caller's structure.
  if (v.is_null()) return {};
  if (!v.is_object()) return TypeError(v, where, "an object");
  for (auto it = v.begin(); it != v.end(); ++it) OT_RETURN_IF_ERROR(member(it.key(), it.value()));
  return {};
}

template <class T, class F>
ot::Status ReadList(const json& v, std::string_view where, std::vector<T>& out, F&& element) {
  // Unlike ReadText, null empties the target here: "frame" with two slots followed by "FRAME" as
  // null leaves no slots.
  if (v.is_null()) {
    out.clear();
    return {};
  }
  if (!v.is_array()) return TypeError(v, where, "a list");
  // Cleared so that a second spelling of the same member replaces the first list instead of adding
  // to it.
  out.clear();
  for (const json& e : v) {
    // A fresh item per element keeps the fields of one element out of the next. Since the element
    // readers accept null, [null] yields one default item, not an empty list.
    T item{};
    OT_RETURN_IF_ERROR(element(e, item));
    out.push_back(std::move(item));
  }
  return {};
}

// A slot of the list `where` ("frame" or "step").
ot::Status ReadSlot(const json& v, const std::string& where, FrameSlot& slot) {
  // Field errors are named after the list without the position, as in "frame.key". Unknown members
  // fall through to the empty status and are ignored.
  return ReadObject(v, where, [&](const std::string& k, const json& m) -> ot::Status {
    if (EqualFold(k, "name")) return ReadText(m, where + ".name", slot.Name);
    if (EqualFold(k, "from")) return ReadText(m, where + ".from", slot.From);
    if (EqualFold(k, "accumulate")) return ReadText(m, where + ".accumulate", slot.Accumulate);
    if (EqualFold(k, "key")) return ReadText(m, where + ".key", slot.Key);
    return {};
  });
}

ot::Status ReadAggregate(const json& v, Aggregate& a) {
  return ReadObject(v, "aggregates", [&](const std::string& k, const json& m) -> ot::Status {
    if (EqualFold(k, "name")) return ReadText(m, "aggregates.name", a.Name);
    if (EqualFold(k, "over")) return ReadText(m, "aggregates.over", a.Over);
    if (EqualFold(k, "group_by")) return ReadText(m, "aggregates.group_by", a.GroupBy);
    if (EqualFold(k, "agg")) return ReadText(m, "aggregates.agg", a.Agg);
    if (EqualFold(k, "field")) return ReadText(m, "aggregates.field", a.Field);
    if (EqualFold(k, "filter")) return ReadText(m, "aggregates.filter", a.Filter);
    return {};
  });
}

// Collects everything the request names before DecodeProjection decides which kind it is. The
// optionals tell {"snapshot":{}}, a window with default fields, from a request without a snapshot.
struct Body {
  Spec spec;
  std::optional<SnapshotWindow> snapshot;
  std::optional<SnapshotIndex> index;
};

ot::Status ReadBody(const json& v, Body& body) {
  // The empty path is for the top level, where no member name can be given: [1,2] fails as "want
  // an object, got a list". Names that match none of the tests below are ignored, so "frames" does
  // not set "frame".
  return ReadObject(v, "", [&](const std::string& k, const json& m) -> ot::Status {
    Spec& s = body.spec;
    if (EqualFold(k, "shape")) return ReadText(m, "shape", s.Shape);
    if (EqualFold(k, "sql")) return ReadText(m, "sql", s.SQL);
    if (EqualFold(k, "episode_boundary")) return ReadText(m, "episode_boundary", s.EpisodeBoundary);
    if (EqualFold(k, "events")) {
      return ReadObject(m, "events", [&](const std::string& ek, const json& em) -> ot::Status {
        if (!EqualFold(ek, "include")) return {};
        return ReadList(em, "events.include", s.Events.Include,
                        [](const json& e, std::string& out) { return ReadText(e, "events.include", out); });
      });
    }
    if (EqualFold(k, "frame")) {
      return ReadList(m, "frame", s.Frame, [](const json& e, FrameSlot& slot) { return ReadSlot(e, "frame", slot); });
    }
    if (EqualFold(k, "step")) {
      return ReadList(m, "step", s.Step, [](const json& e, FrameSlot& slot) { return ReadSlot(e, "step", slot); });
    }
    if (EqualFold(k, "aggregates")) return ReadList(m, "aggregates", s.Aggregates, ReadAggregate);
    if (EqualFold(k, "snapshot")) {
      if (m.is_null()) {
        body.snapshot.reset();
        return {};
      }
      // Filled apart and moved into the body at the end, so a second spelling of "snapshot"
      // replaces the whole window and does not merge with the first.
      SnapshotWindow w;
      OT_RETURN_IF_ERROR(ReadObject(m, "snapshot", [&](const std::string& wk, const json& wm) {
        if (EqualFold(wk, "of")) return ReadText(wm, "snapshot.of", w.Of);
        if (EqualFold(wk, "from")) return ReadInt(wm, "snapshot.from", w.From);
        if (EqualFold(wk, "to")) return ReadInt(wm, "snapshot.to", w.To);
        // The type is spelled out because this lambda has no declared return type, and its return
        // statements must all deduce the same one.
        return ot::Status();
      }));
      body.snapshot = std::move(w);
      return {};
    }
    if (EqualFold(k, "snapshot_index")) {
      if (m.is_null()) {
        body.index.reset();
        return {};
      }
      SnapshotIndex x;
      OT_RETURN_IF_ERROR(ReadObject(m, "snapshot_index", [&](const std::string& xk, const json& xm) {
        if (EqualFold(xk, "of")) return ReadText(xm, "snapshot_index.of", x.Of);
        return ot::Status();
      }));
      body.index = std::move(x);
      return {};
    }
    return {};
  });
}

// Puts the sentinel's text in front and keeps the sentinel as the cause, so Is() still finds it.
// The reason is joined on, not used as a format, so a percent sign in a parser message stays as it
// is.
Error Decoding(const std::string& reason) {
  return Error::WithCause(std::string(ErrInvalidProjectionSpec.message()) + ": " + reason,
                          Error::From(ErrInvalidProjectionSpec));
}

}  // namespace

// DecodeProjection uses this to refuse a snapshot request that also carries spec members, so a new
// Spec field has to be tested here too. An empty include list counts as nothing:
// "events":{"include":[]} beside a snapshot is accepted.
bool Spec::isZero() const {
  return Shape.empty() && SQL.empty() && EpisodeBoundary.empty() && Events.Include.empty() && Frame.empty() &&
         Aggregates.empty() && Step.empty();
}

ot::Result<Projection> DecodeProjection(std::string_view text) {
  // The checks run from cheapest to dearest, and the text is parsed last. The limit itself is
  // allowed: 65536 bytes pass and 65537 fail.
  if (text.size() > kMaxProjectionBodyBytes) {
    return Fail(Decoding(printfmt::Sprintf("request body exceeds %d bytes", kMaxProjectionBodyBytes)));
  }
  if (FirstValueDepth(text) > kMaxProjectionBodyDepth) {
    return Fail(Decoding(printfmt::Sprintf("request body nests deeper than %d levels", kMaxProjectionBodyDepth)));
  }
  if (text.find('\0') != std::string_view::npos) {
    // A NUL inside a value would cut a statement short in the database's C interface; outside
    // a string it is malformed JSON anyway.
    return Fail(Decoding("request body holds a NUL character"));
  }
  json value;
  try {
    std::istringstream in{std::string(text)};
    in >> value;  // reads one JSON value and leaves what follows unread
  } catch (const std::exception& e) {
    // The library's texts start with a tag of its own ("[json.exception.parse_error.101] ").
    std::string_view what = e.what();
    // The npos test matters: npos + 2 wraps round to 1, and remove_prefix would then cut the first
    // character of a message that has no tag.
    if (const size_t tag_end = what.find("] "); what.starts_with('[') && tag_end != std::string_view::npos) {
      what.remove_prefix(tag_end + 2);
    }
    return Fail(Decoding(std::string(what)));
  }
  Body body;
  // The readers' errors do not carry the sentinel, so it is added here once for all of them.
  if (ot::Status read = ReadBody(value, body); !read.ok()) return Fail(Decoding(read.error().message()));
  // An empty body is no error at this point: {} gives a Spec with nothing set.
  if (!body.snapshot && !body.index) return Projection(std::move(body.spec));
  // Tested before isZero(), so a request with both snapshots and a shape gets this message. Past
  // this point exactly one of the two is set, which the last two returns rely on.
  if (body.snapshot && body.index) return Fail(Invalid("snapshot and snapshot_index are mutually exclusive"));
  if (!body.spec.isZero()) {
    return Fail(
        Invalid("a snapshot read excludes sql, shape and the declarative blocks "
                "(events/frame/aggregates/step/episode_boundary)"));
  }
  if (body.snapshot) return Projection(std::move(*body.snapshot));
  return Projection(std::move(*body.index));
}

}  // namespace ot::animation
