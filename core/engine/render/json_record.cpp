/*
 * Builds JSON text piece by piece in one string, with the commas placed by the writer and not by
 * its callers. Keys, scalars and opening brackets pass through BeforeValue, which relies on a
 * stack with one entry per open container and a flag set by Key. The WriteValue overloads map
 * model types onto these calls.
 */
#include "core/engine/render/json_record.h"

#include <cmath>

#include "base/canonjson/json.h"
#include "core/engine/render/render.h"

namespace ot::render {

// For {"a":1,"b":2}, the key a finds a fresh container and adds no comma, the value 1 just clears
// the flag, and the key b adds the comma.
void Writer::BeforeValue() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!first_.empty()) {
    if (!first_.back()) out_.push_back(',');
    first_.back() = false;
  }
}

void Writer::BeginObject() {
  BeforeValue();
  out_.push_back('{');
  first_.push_back(true);
}

// Needs a matching BeginObject, since it pops that call's entry; the parent's entry was already
// updated when the object began.
void Writer::EndObject() {
  out_.push_back('}');
  first_.pop_back();
}

void Writer::BeginArray() {
  BeforeValue();
  out_.push_back('[');
  first_.push_back(true);
}

void Writer::EndArray() {
  out_.push_back(']');
  first_.pop_back();
}

void Writer::Key(std::string_view key) {
  BeforeValue();
  canonjson::AppendString(out_, key);
  out_.push_back(':');
  after_key_ = true;
}

void Writer::Null() {
  BeforeValue();
  out_ += "null";
}

void Writer::Bool(bool value) {
  BeforeValue();
  out_ += value ? "true" : "false";
}

void Writer::Int(int64_t value) {
  BeforeValue();
  out_ += std::to_string(value);
}

void Writer::Float(double value) {
  // String calls BeforeValue itself, so this branch must come first: a second call after a key
  // would put a comma between the colon and the value.
  if (!std::isfinite(value)) {
    // JSON has no such numbers; the display text keeps the view whole and readable.
    String(Scalar(value));
    return;
  }
  BeforeValue();
  (void)canonjson::AppendFloat(out_, value);  // cannot fail for a finite value
}

void Writer::Float32(float value) {
  if (!std::isfinite(value)) {
    String(Scalar(value));
    return;
  }
  // Go writes a 32-bit float by its own shortest digits; they read back as a double exactly.
  BeforeValue();
  // For 0.1f the digits 0.1 are parsed back as the double 0.1; widening the float directly would
  // print 0.10000000149011612.
  const std::string digits = Scalar(value);
  const double wide = std::strtod(digits.c_str(), nullptr);
  (void)canonjson::AppendFloat(out_, wide);
}

void Writer::String(std::string_view value) {
  BeforeValue();
  canonjson::AppendString(out_, value);
}

// Clears the text, the stack and the flag, so the writer can start a new document.
std::string Writer::Take() {
  std::string out = std::move(out_);
  out_.clear();
  first_.clear();
  after_key_ = false;
  return out;
}

void WriteValue(Writer& w, const std::string& v) { w.String(v); }
void WriteValue(Writer& w, int64_t v) { w.Int(v); }
void WriteValue(Writer& w, int v) { w.Int(v); }
void WriteValue(Writer& w, bool v) { w.Bool(v); }
void WriteValue(Writer& w, double v) { w.Float(v); }

void WriteValue(Writer& w, const model::PlainValue& v) {
  std::visit(
      [&w](const auto& x) {
        using X = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<X, std::monostate>) {
          w.Null();
        } else if constexpr (std::is_same_v<X, int64_t>) {
          w.Int(x);
        } else if constexpr (std::is_same_v<X, double>) {
          w.Float(x);
        } else if constexpr (std::is_same_v<X, model::PlainDimension>) {
          w.Int(x.Idx);
        } else if constexpr (std::is_same_v<X, std::string>) {
          w.String(x);
        } else if constexpr (std::is_same_v<X, bool>) {
          w.Bool(x);
        } else {
          static_assert(std::is_same_v<X, model::PlainComposite>);
          // The composite's JSON text goes out as a quoted, escaped string, not as a nested object
          // or array.
          w.String(x.JSON);
        }
      },
      v);
}

void WriteValue(Writer& w, const provenance::Position& v) {
  w.BeginObject();
  w.Key("line");
  w.Int(v.Line);
  w.Key("col");
  w.Int(v.Col);
  w.EndObject();
}

}  // namespace ot::render
