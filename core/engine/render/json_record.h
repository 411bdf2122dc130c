// JSON writing of display records: a compact writer that keeps members in the order they are
// written, and field descriptors that fix each record's keys and omissions once.
//
//   template <> struct Describe<Marker> {
//     static constexpr std::array kFields{Field<&Marker::Name>("name"),
//                                         Field<&Marker::Position>("position", Omit::kEmpty)};
//   };
//   Writer w;
//   WriteValue(w, marker);
//   w.Take();   // {"name":"nest"}
//
// The text follows Go's encoder: texts escape '<', '>', '&', U+2028, U+2029 and control
// characters, invalid UTF-8 bytes become U+FFFD, floats take their shortest form (1e-7, 1e+21,
// -0), object keys of maps come in ascending byte order. A float that JSON cannot hold (NaN,
// the infinities) is written as its display text ("NaN", "+Inf", "-Inf"). A writer belongs to
// one caller.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "core/engine/model/plain_value.h"
#include "core/engine/model/provenance/source_map.h"

namespace ot::render {

class Writer {
 public:
  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  // The next member's key; the value written next belongs to it.
  void Key(std::string_view key);
  void Null();
  void Bool(bool value);
  void Int(int64_t value);
  void Float(double value);
  void Float32(float value);
  void String(std::string_view value);
  // The text written so far; the writer starts over.
  std::string Take();
  size_t size() const { return out_.size(); }

 private:
  void BeforeValue();
  std::string out_;
  std::vector<bool> first_;  // per open container: no member written yet
  bool after_key_ = false;
};

// When a member is left out: never, or when its value is empty (empty text or list, zero,
// false, absent).
enum class Omit : uint8_t { kNever, kEmpty };

template <class T>
struct FieldDesc {
  std::string_view key;  // empty: the member's own members are written at this level
  Omit omit = Omit::kNever;
  bool (*present)(const T&) = nullptr;
  void (*write)(Writer&, const T&) = nullptr;
};

// Specialised per record with `static constexpr std::array kFields` of FieldDesc<T>.
template <class T>
struct Describe;

template <class T>
concept Described = requires {
  Describe<T>::kFields;
};

// Emptiness for Omit::kEmpty.
inline bool IsEmpty(const std::string& v) { return v.empty(); }
inline bool IsEmpty(int64_t v) { return v == 0; }
inline bool IsEmpty(int v) { return v == 0; }
inline bool IsEmpty(bool v) { return !v; }
inline bool IsEmpty(double v) { return v == 0; }
inline bool IsEmpty(const model::PlainValue& v) { return std::holds_alternative<std::monostate>(v); }
template <class U>
bool IsEmpty(const std::vector<U>& v) {
  return v.empty();
}
template <class U>
bool IsEmpty(const std::map<std::string, U>& v) {
  return v.empty();
}
template <class U>
bool IsEmpty(const std::optional<U>& v) {
  return !v.has_value();
}
template <class U>
bool IsEmpty(const std::shared_ptr<U>& v) {
  return v == nullptr;
}
// A record is never empty: records that may be absent are held optional.
template <Described T>
bool IsEmpty(const T&) {
  return false;
}

void WriteValue(Writer& w, const std::string& v);
void WriteValue(Writer& w, int64_t v);
void WriteValue(Writer& w, int v);
void WriteValue(Writer& w, bool v);
void WriteValue(Writer& w, double v);
void WriteValue(Writer& w, const model::PlainValue& v);
void WriteValue(Writer& w, const provenance::Position& v);
template <class U>
void WriteValue(Writer& w, const std::vector<U>& v);
template <class U>
void WriteValue(Writer& w, const std::map<std::string, U>& v);
template <class U>
void WriteValue(Writer& w, const std::optional<U>& v);
template <class U>
void WriteValue(Writer& w, const std::shared_ptr<U>& v);
template <Described T>
void WriteValue(Writer& w, const T& v);
template <Described T>
void WriteMembers(Writer& w, const T& v);

template <class>
struct MemberOf;
template <class C, class V>
struct MemberOf<V C::*> {
  using Class = C;
  using Value = V;
};

// A member written under `key` by its type's rule.
template <auto M>
constexpr FieldDesc<typename MemberOf<decltype(M)>::Class> Field(std::string_view key, Omit omit = Omit::kNever) {
  using C = typename MemberOf<decltype(M)>::Class;
  return {key, omit, [](const C& c) { return !IsEmpty(c.*M); }, [](Writer& w, const C& c) { WriteValue(w, c.*M); }};
}

// A member whose own members are written at this level (a record extended by a few keys).
template <auto M>
constexpr FieldDesc<typename MemberOf<decltype(M)>::Class> Inline() {
  using C = typename MemberOf<decltype(M)>::Class;
  return {{}, Omit::kNever, [](const C&) { return true; }, [](Writer& w, const C& c) { WriteMembers(w, c.*M); }};
}

// A member written by hand: `present` says whether it is written (with Omit::kEmpty), `write`
// writes its value.
template <class C>
constexpr FieldDesc<C> Custom(std::string_view key, Omit omit, bool (*present)(const C&),
                              void (*write)(Writer&, const C&)) {
  return {key, omit, present, write};
}

template <class U>
void WriteValue(Writer& w, const std::vector<U>& v) {
  w.BeginArray();
  for (const U& item : v) WriteValue(w, item);
  w.EndArray();
}

template <class U>
void WriteValue(Writer& w, const std::map<std::string, U>& v) {
  w.BeginObject();
  for (const auto& [key, item] : v) {  // ascending byte order
    w.Key(key);
    WriteValue(w, item);
  }
  w.EndObject();
}

template <class U>
void WriteValue(Writer& w, const std::optional<U>& v) {
  if (v) {
    WriteValue(w, *v);
  } else {
    w.Null();
  }
}

template <class U>
void WriteValue(Writer& w, const std::shared_ptr<U>& v) {
  if (v) {
    WriteValue(w, *v);
  } else {
    w.Null();
  }
}

template <Described T>
void WriteMembers(Writer& w, const T& v) {
  for (const FieldDesc<T>& f : Describe<T>::kFields) {
    if (f.omit == Omit::kEmpty && !f.present(v)) continue;
    if (!f.key.empty()) w.Key(f.key);
    f.write(w, v);
  }
}

template <Described T>
void WriteValue(Writer& w, const T& v) {
  w.BeginObject();
  WriteMembers(w, v);
  w.EndObject();
}

// The keys a record's descriptor lists, in order (inlined members by their own keys).
template <Described T>
std::vector<std::string_view> KeysOf() {
  std::vector<std::string_view> keys;
  for (const FieldDesc<T>& f : Describe<T>::kFields) keys.push_back(f.key);
  return keys;
}

// The compact JSON text of a described record.
template <Described T>
std::string EncodeJSON(const T& v) {
  Writer w;
  WriteValue(w, v);
  return w.Take();
}

}  // namespace ot::render
