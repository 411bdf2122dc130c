// The answer as JSON text.
#include "features/animation/internal.h"

namespace ot::animation {

namespace {

// OT_RETURN_IF_ERROR with a name per line, for the writer's nested lists.
#define ANSWER_TRY(expr)                                                                                  \
  if (ot::Status OT_ERRORS_CONCAT(answer_, __LINE__) = (expr); !OT_ERRORS_CONCAT(answer_, __LINE__).ok()) \
  return ::ot::Fail(OT_ERRORS_CONCAT(answer_, __LINE__).error())

// Builds the answer in one growing string. Value and List test the size limit after writing, so an
// oversized answer stops early, while Raw, Text and Key do not test it; EncodeResult therefore
// ends with a Check of its own.
class Writer {
 public:
  // The text goes in unescaped, so it has to be JSON punctuation or a finished JSON value already.
  void Raw(std::string_view s) { out_ += s; }
  ot::Status Value(const canonjson::Value& v) {
    OT_ASSIGN_OR_RETURN(std::string text, canonjson::Encode(v));
    out_ += text;
    return Check();
  }
  void Text(std::string_view s) { out_ += canonjson::Encode(canonjson::Value(std::string(s))).value(); }
  // The flag belongs to one object: it starts true, and the first key turns it false so that later
  // keys get a comma. A nested object needs its own flag, or its first key would follow the brace
  // with a comma.
  void Key(std::string_view k, bool& first) {
    if (!first) out_ += ',';
    first = false;
    Text(k);
    out_ += ':';
  }
  ot::Status Check() const {
    // An answer of exactly the limit passes.
    if (out_.size() > kMaxProjectionAnswerBytes) {
      return Error::New(printfmt::Sprintf("projection answer exceeds %d bytes", kMaxProjectionAnswerBytes));
    }
    return {};
  }
  // The callback must write exactly one JSON value per item, as the commas are placed around it
  // here. On an error the text is left half written, and EncodeResult returns the error in its
  // place.
  template <class T, class F>
  ot::Status List(const std::vector<T>& items, F&& each) {
    out_ += '[';
    for (size_t i = 0; i < items.size(); ++i) {
      if (i > 0) out_ += ',';
      ANSWER_TRY(each(items[i]));
    }
    out_ += ']';
    return Check();
  }
  std::string& out() { return out_; }

 private:
  std::string out_;
};

canonjson::Value Number(double d) { return canonjson::Value(d); }

ot::Status WriteSnapshot(Writer& w, const SnapshotResult& s) {
  bool first = true;
  w.Raw("{");
  w.Key("of", first);
  w.Text(s.Of);
  w.Key("snapshotted", first);
  w.Raw(s.Snapshotted ? "true" : "false");
  w.Key("turns", first);
  ANSWER_TRY(w.List(s.Turns, [&](int64_t t) { return w.Value(canonjson::Value(t)); }));
  w.Key("max_rows", first);
  ANSWER_TRY(w.Value(canonjson::Value(s.MaxRows)));
  w.Key("columns", first);
  ANSWER_TRY(w.List(s.Columns, [&](const SnapshotColumn& c) -> ot::Status {
    bool f = true;
    w.Raw("{");
    w.Key("name", f);
    w.Text(c.Name);
    w.Key("type", f);
    w.Text(c.Type);
    // A missing bound leaves its key out instead of writing null, and an empty distinct list is
    // left out in the same way.
    if (c.Min) {
      w.Key("min", f);
      ANSWER_TRY(w.Value(Number(*c.Min)));
    }
    if (c.Max) {
      w.Key("max", f);
      ANSWER_TRY(w.Value(Number(*c.Max)));
    }
    if (!c.Distinct.empty()) {
      w.Key("distinct", f);
      ANSWER_TRY(w.List(c.Distinct, [&](double d) { return w.Value(Number(d)); }));
    }
    w.Raw("}");
    return {};
  }));
  w.Key("frames", first);
  ANSWER_TRY(w.List(s.Frames, [&](const SnapshotFrame& fr) -> ot::Status {
    // Gathered into a canonjson object first, so that names and lists are encoded together by
    // Value and not pieced together by hand.
    canonjson::Value::Object values;
    for (const auto& [name, list] : fr.Values) values.emplace(name, canonjson::Value(list));
    w.Raw("{\"turn\":");
    ANSWER_TRY(w.Value(canonjson::Value(fr.Turn)));
    w.Raw(",\"values\":");
    ANSWER_TRY(w.Value(canonjson::Value(std::move(values))));
    w.Raw("}");
    return {};
  }));
  w.Raw("}");
  return {};
}

// The key appears only when rows were cut off, so readers have to take its absence as false.
void Truncated(Writer& w, bool truncated, bool& first) {
  if (!truncated) return;
  w.Key("truncated", first);
  w.Raw("true");
}

}  // namespace

// Each part that is set becomes one member, in the fixed order of these tests, and the parts do
// not exclude each other. A result with nothing set encodes as {}.
ot::Result<std::string> EncodeResult(const Result& r) {
  Writer w;
  bool first = true;
  w.Raw("{");
  if (r.GlobalSnapshot) {
    w.Key("global_snapshot", first);
    // A separate flag for the inner object, since the outer one is already false after its first
    // key.
    bool f = true;
    w.Raw("{");
    w.Key("shape", f);
    w.Text(kShapeGlobalSnapshot);
    w.Key("frames", f);
    ANSWER_TRY(w.List(r.GlobalSnapshot->Frames, [&](const GlobalSnapshotFrame& fr) -> ot::Status {
      w.Raw("{\"step\":");
      ANSWER_TRY(w.Value(canonjson::Value(fr.Step)));
      w.Raw(",\"values\":");
      ANSWER_TRY(w.Value(canonjson::Value(fr.Values)));
      w.Raw("}");
      return {};
    }));
    Truncated(w, r.GlobalSnapshot->Truncated, f);
    w.Raw("}");
  }
  if (r.EntityTimeline) {
    w.Key("entity_timeline", first);
    bool f = true;
    w.Raw("{");
    w.Key("shape", f);
    w.Text(kShapeEntityTimeline);
    w.Key("turns", f);
    ANSWER_TRY(w.Value(canonjson::Value(r.EntityTimeline->Turns)));
    w.Key("entities", f);
    ANSWER_TRY(w.List(r.EntityTimeline->Entities, [&](const EntityTimelineEntry& e) -> ot::Status {
      canonjson::Value::Object fields;
      for (const auto& [name, list] : e.Fields) fields.emplace(name, canonjson::Value(list));
      w.Raw("{\"id\":");
      w.Text(e.ID);
      w.Raw(",\"fields\":");
      ANSWER_TRY(w.Value(canonjson::Value(std::move(fields))));
      w.Raw("}");
      return {};
    }));
    Truncated(w, r.EntityTimeline->Truncated, f);
    w.Raw("}");
  }
  if (r.Episodes) {
    w.Key("episodes", first);
    bool f = true;
    w.Raw("{");
    w.Key("shape", f);
    w.Text(kShapeEpisodes);
    w.Key("episodes", f);
    ANSWER_TRY(w.List(r.Episodes->Episodes, [&](const Episode& e) -> ot::Status {
      w.Raw("{\"id\":");
      w.Text(e.ID);
      w.Raw(",\"steps\":");
      ANSWER_TRY(w.List(e.Steps, [&](const canonjson::Value::Object& s) { return w.Value(canonjson::Value(s)); }));
      w.Raw("}");
      return {};
    }));
    Truncated(w, r.Episodes->Truncated, f);
    w.Raw("}");
  }
  if (r.Table) {
    w.Key("table", first);
    bool f = true;
    w.Raw("{");
    w.Key("columns", f);
    ANSWER_TRY(w.List(r.Table->Columns, [&](const std::string& c) -> ot::Status {
      w.Text(c);
      return {};
    }));
    w.Key("rows", f);
    ANSWER_TRY(w.List(r.Table->Rows, [&](const std::vector<std::string>& row) {
      return w.List(row, [&](const std::string& cell) -> ot::Status {
        // Cells already hold JSON made by CellJSON in ReshapeTable. Writing them with Text would
        // encode them twice: the cell "a", quotes included, would come out as "\"a\"".
        w.Raw(cell);
        return {};
      });
    }));
    Truncated(w, r.Table->Truncated, f);
    w.Raw("}");
  }
  if (r.Snapshot) {
    w.Key("snapshot", first);
    ANSWER_TRY(WriteSnapshot(w, *r.Snapshot));
  }
  // Stands beside the empty part that ProjectSpec builds for a dataset without an event log, so
  // readers can tell this case from a query that found nothing.
  if (r.NoEventLog) {
    w.Key("no_event_log", first);
    w.Raw("true");
  }
  w.Raw("}");
  ANSWER_TRY(w.Check());
  // out() returns a reference, so without the move the whole answer would be copied.
  return std::move(w.out());
}

}  // namespace ot::animation
