// Decoding a projection request body.
#include <nlohmann/json.hpp>

#include <exception>
#include <sstream>

#include "features/animation/internal.h"

namespace ot::animation {

namespace {

using json = nlohmann::ordered_json;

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
  int depth = 0, deepest = 0;
  bool in_string = false, escaped = false, opened = false;
  for (char c : body) {
    if (in_string) {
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

std::string KindOf(const json& v) {
  switch (v.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return "bool";
    case json::value_t::number_float:
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return "number";
    case json::value_t::string:
      return "string";
    case json::value_t::array:
      return "array";
    case json::value_t::object:
      return "object";
    case json::value_t::binary:
    case json::value_t::discarded:
      break;
  }
  return "value";
}

Error TypeError(const json& v, std::string_view where, std::string_view want) {
  return Error::New(printfmt::Sprintf("json: cannot unmarshal %s into %s of type %s", KindOf(v), where, want));
}

ot::Status ReadText(const json& v, std::string_view where, std::string& out) {
  if (v.is_null()) return {};
  if (!v.is_string()) return TypeError(v, where, "string");
  out = v.get<std::string>();
  return {};
}

ot::Status ReadInt(const json& v, std::string_view where, int64_t& out) {
  if (v.is_null()) return {};
  if (v.is_number_integer()) {
    out = v.get<int64_t>();
    return {};
  }
  return TypeError(v, where, "int64");
}

// Calls `member(name, value)` for every member of an object in authored order.
template <class F>
ot::Status ReadObject(const json& v, std::string_view where, F&& member) {
  if (v.is_null()) return {};
  if (!v.is_object()) return TypeError(v, where, "object");
  for (auto it = v.begin(); it != v.end(); ++it) OT_RETURN_IF_ERROR(member(it.key(), it.value()));
  return {};
}

template <class T, class F>
ot::Status ReadList(const json& v, std::string_view where, std::vector<T>& out, F&& element) {
  if (v.is_null()) {
    out.clear();
    return {};
  }
  if (!v.is_array()) return TypeError(v, where, "array");
  out.clear();
  for (const json& e : v) {
    T item{};
    OT_RETURN_IF_ERROR(element(e, item));
    out.push_back(std::move(item));
  }
  return {};
}

ot::Status ReadSlot(const json& v, FrameSlot& slot) {
  return ReadObject(v, "FrameSlot", [&](const std::string& k, const json& m) -> ot::Status {
    if (EqualFold(k, "name")) return ReadText(m, "FrameSlot.name", slot.Name);
    if (EqualFold(k, "from")) return ReadText(m, "FrameSlot.from", slot.From);
    if (EqualFold(k, "accumulate")) return ReadText(m, "FrameSlot.accumulate", slot.Accumulate);
    if (EqualFold(k, "key")) return ReadText(m, "FrameSlot.key", slot.Key);
    return {};
  });
}

ot::Status ReadAggregate(const json& v, Aggregate& a) {
  return ReadObject(v, "Aggregate", [&](const std::string& k, const json& m) -> ot::Status {
    if (EqualFold(k, "name")) return ReadText(m, "Aggregate.name", a.Name);
    if (EqualFold(k, "over")) return ReadText(m, "Aggregate.over", a.Over);
    if (EqualFold(k, "group_by")) return ReadText(m, "Aggregate.group_by", a.GroupBy);
    if (EqualFold(k, "agg")) return ReadText(m, "Aggregate.agg", a.Agg);
    if (EqualFold(k, "field")) return ReadText(m, "Aggregate.field", a.Field);
    if (EqualFold(k, "filter")) return ReadText(m, "Aggregate.filter", a.Filter);
    return {};
  });
}

struct Body {
  Spec spec;
  std::optional<SnapshotWindow> snapshot;
  std::optional<SnapshotIndex> index;
};

ot::Status ReadBody(const json& v, Body& body) {
  return ReadObject(v, "projectionBody", [&](const std::string& k, const json& m) -> ot::Status {
    Spec& s = body.spec;
    if (EqualFold(k, "shape")) return ReadText(m, "projectionBody.shape", s.Shape);
    if (EqualFold(k, "sql")) return ReadText(m, "projectionBody.sql", s.SQL);
    if (EqualFold(k, "episode_boundary")) return ReadText(m, "projectionBody.episode_boundary", s.EpisodeBoundary);
    if (EqualFold(k, "events")) {
      return ReadObject(m, "projectionBody.events", [&](const std::string& ek, const json& em) -> ot::Status {
        if (!EqualFold(ek, "include")) return {};
        return ReadList(em, "EventFilter.include", s.Events.Include,
                        [](const json& e, std::string& out) { return ReadText(e, "EventFilter.include", out); });
      });
    }
    if (EqualFold(k, "frame")) return ReadList(m, "projectionBody.frame", s.Frame, ReadSlot);
    if (EqualFold(k, "step")) return ReadList(m, "projectionBody.step", s.Step, ReadSlot);
    if (EqualFold(k, "aggregates")) return ReadList(m, "projectionBody.aggregates", s.Aggregates, ReadAggregate);
    if (EqualFold(k, "snapshot")) {
      if (m.is_null()) {
        body.snapshot.reset();
        return {};
      }
      SnapshotWindow w;
      OT_RETURN_IF_ERROR(ReadObject(m, "projectionBody.snapshot", [&](const std::string& wk, const json& wm) {
        if (EqualFold(wk, "of")) return ReadText(wm, "SnapshotWindow.of", w.Of);
        if (EqualFold(wk, "from")) return ReadInt(wm, "SnapshotWindow.from", w.From);
        if (EqualFold(wk, "to")) return ReadInt(wm, "SnapshotWindow.to", w.To);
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
      OT_RETURN_IF_ERROR(ReadObject(m, "projectionBody.snapshot_index", [&](const std::string& xk, const json& xm) {
        if (EqualFold(xk, "of")) return ReadText(xm, "SnapshotIndex.of", x.Of);
        return ot::Status();
      }));
      body.index = std::move(x);
      return {};
    }
    return {};
  });
}

Error Decoding(const std::string& reason) {
  return Error::WithCause(std::string(ErrInvalidProjectionSpec.message()) + ": " + reason,
                          Error::From(ErrInvalidProjectionSpec));
}

}  // namespace

bool Spec::isZero() const {
  return Shape.empty() && SQL.empty() && EpisodeBoundary.empty() && Events.Include.empty() && Frame.empty() &&
         Aggregates.empty() && Step.empty();
}

ot::Result<Projection> DecodeProjection(std::string_view text) {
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
    return Fail(Decoding(e.what()));
  }
  Body body;
  if (ot::Status read = ReadBody(value, body); !read.ok()) return Fail(Decoding(read.error().message()));
  if (!body.snapshot && !body.index) return Projection(std::move(body.spec));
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
