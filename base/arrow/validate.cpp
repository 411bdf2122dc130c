// Full validation of arrays: what every reader of an array may rely on afterwards.
#include <bit>
#include <limits>

#include "base/arrow/array.h"
#include "base/printfmt/printfmt.h"

namespace ot::arrow {
namespace {

// Offsets and indices are int32, so longer arrays could not be addressed. The bound also keeps the
// byte sizes computed below, such as (length + 1) * 4, far from int64 overflow.
constexpr int64_t kMaxLength = std::numeric_limits<int32_t>::max();

// Counts set bits, which mark valid rows, by whole bytes and then one by one for the rest, so
// padding bits past the length are ignored. For length 10 and bytes FF 01, 8 + 1 rows are valid
// and the result is 1.
int64_t CountNulls(const uint8_t* bits, int64_t length) {
  int64_t valid = 0;
  int64_t whole = length / 8;
  for (int64_t i = 0; i < whole; ++i) valid += std::popcount(static_cast<unsigned>(bits[i]));
  for (int64_t i = whole * 8; i < length; ++i) valid += GetBit(bits, i);
  return length - valid;
}

// Slot 0 is the validity bitmap for every type. A struct has nothing more, utf8 adds offsets and
// text bytes, and the others add a single buffer of values, indices or offsets.
size_t BufferCount(TypeId id) {
  switch (id) {
    case TypeId::kStruct:
      return 1;
    case TypeId::kUtf8:
      return 3;
    case TypeId::kBool:
    case TypeId::kInt8:
    case TypeId::kInt16:
    case TypeId::kInt32:
    case TypeId::kInt64:
    case TypeId::kUInt64:
    case TypeId::kFloat64:
    case TypeId::kTimestamp:
    case TypeId::kDictionary:
    case TypeId::kList:
    case TypeId::kMap:
      return 2;
  }
  return 0;
}

// A null buffer pointer counts as zero bytes, so a check that needs at least one byte reports it
// like a buffer that is too short.
int64_t BufferSize(const ArrayData& a, size_t i) { return a.buffers[i] ? a.buffers[i]->size() : 0; }

// Offsets must hold length + 1 rising values from 0 or more up to at most `limit`.
Status ValidateOffsets(const ArrayData& a, int64_t limit, std::string_view what) {
  // There is one more offset than there are rows, so even an empty array needs 4 bytes, and 3 rows
  // need 16. Passing this check also proves that the buffer exists before it is read.
  if (BufferSize(a, 1) < (a.length + 1) * 4) {
    return Fail(printfmt::Sprintf("%s array of length %d has %d offset bytes, need %d", a.type->ToString(), a.length,
                               BufferSize(a, 1), (a.length + 1) * 4));
  }
  const int32_t* offsets = a.buffers[1]->data_as<int32_t>();
  // The first offset need not be 0. Since offsets never fall, checking the first against 0 and the
  // last against the limit bounds all those between. With limit 5, offsets 2, 2, 5 describe rows
  // of length 0 and 3.
  if (offsets[0] < 0)
    return Fail(printfmt::Sprintf("%s array starts at negative offset %d", a.type->ToString(), offsets[0]));
  for (int64_t i = 0; i < a.length; ++i) {
    if (offsets[i + 1] < offsets[i]) {
      return Fail(printfmt::Sprintf("%s array offsets fall at row %d (%d to %d)", a.type->ToString(), i, offsets[i],
                                 offsets[i + 1]));
    }
  }
  if (offsets[a.length] > limit) {
    return Fail(printfmt::Sprintf("%s array offsets end at %d, past the %d %s", a.type->ToString(), offsets[a.length],
                               limit, what));
  }
  return {};
}

// The order of the checks matters: type, length and buffer count are settled before any code
// indexes the buffers or computes sizes from the length.
Status ValidateAt(const ArrayData& a, int depth) {
  if (!a.type) return Fail("array has no type");
  // Bounds this recursion. The outermost array has depth 0 and each child or dictionary adds 1, so
  // depth 64 still passes.
  if (depth > 64) return Fail("arrays nest deeper than 64 levels");
  const DataType& type = *a.type;
  if (a.length < 0 || a.length > kMaxLength) {
    return Fail(printfmt::Sprintf("%s array has length %d outside [0, %d]", type.ToString(), a.length, kMaxLength));
  }
  if (a.null_count < 0 || a.null_count > a.length) {
    return Fail(printfmt::Sprintf("%s array of length %d has null count %d", type.ToString(), a.length, a.null_count));
  }
  // An exact count lets the code below index buffers up to the type's last slot. The entries
  // themselves may still be null pointers.
  if (a.buffers.size() != BufferCount(type.id())) {
    return Fail(
        printfmt::Sprintf("%s array has %d buffers, want %d", type.ToString(), a.buffers.size(), BufferCount(type.id())));
  }
  // An array that declares no nulls may leave out its validity buffer. With nulls, one bit per row
  // is rounded up to bytes: length 10 needs 2.
  if (a.null_count > 0) {
    if (BufferSize(a, 0) < (a.length + 7) / 8) {
      return Fail(printfmt::Sprintf("%s array of length %d with nulls has %d validity bytes, need %d", type.ToString(),
                                 a.length, BufferSize(a, 0), (a.length + 7) / 8));
    }
    int64_t counted = CountNulls(a.buffers[0]->data(), a.length);
    if (counted != a.null_count) {
      return Fail(printfmt::Sprintf("%s array declares %d nulls, its validity bits hold %d", type.ToString(), a.null_count,
                                 counted));
    }
  }
  // A dictionary array has no children, as its values hang off the separate dictionary member.
  size_t want_children = type.id() == TypeId::kStruct                                ? type.children().size()
                         : (type.id() == TypeId::kList || type.id() == TypeId::kMap) ? 1
                                                                                     : 0;
  if (a.children.size() != want_children) {
    return Fail(printfmt::Sprintf("%s array has %d children, want %d", type.ToString(), a.children.size(), want_children));
  }
  for (size_t i = 0; i < a.children.size(); ++i) {
    // Besides matching types, this ensures that each child pointer is set before the recursive
    // calls dereference it. Nullability of the child field is not compared here.
    if (!a.children[i] || !a.children[i]->type || !a.children[i]->type->Equals(*type.children()[i].type())) {
      return Fail(printfmt::Sprintf("%s array child %d has the wrong type", type.ToString(), i));
    }
  }

  switch (type.id()) {
    case TypeId::kBool:
      if (BufferSize(a, 1) < (a.length + 7) / 8) {
        return Fail(printfmt::Sprintf("bool array of length %d has %d value bytes, need %d", a.length, BufferSize(a, 1),
                                   (a.length + 7) / 8));
      }
      return {};
    case TypeId::kInt8:
    case TypeId::kInt16:
    case TypeId::kInt32:
    case TypeId::kInt64:
    case TypeId::kUInt64:
    case TypeId::kFloat64:
    case TypeId::kTimestamp:
      if (BufferSize(a, 1) < a.length * type.FixedWidth()) {
        return Fail(printfmt::Sprintf("%s array of length %d has %d value bytes, need %d", type.ToString(), a.length,
                                   BufferSize(a, 1), a.length * type.FixedWidth()));
      }
      return {};
    case TypeId::kUtf8:
      return ValidateOffsets(a, BufferSize(a, 2), "text bytes");
    case TypeId::kDictionary: {
      if (BufferSize(a, 1) < a.length * 4) {
        return Fail(printfmt::Sprintf("dictionary array of length %d has %d index bytes, need %d", a.length,
                                   BufferSize(a, 1), a.length * 4));
      }
      if (!a.dictionary) return Fail("dictionary array has no dictionary");
      if (a.dictionary->type->id() != TypeId::kUtf8) return Fail("dictionary values are not utf8");
      // The dictionary is validated first because its length serves as the bound for the indices
      // below.
      OT_RETURN_IF_ERROR(ValidateAt(*a.dictionary, depth + 1));
      const int32_t* indices = a.buffers[1]->data_as<int32_t>();
      for (int64_t i = 0; i < a.length; ++i) {
        // A null row may hold any index, since it is never looked up. With 3 dictionary values,
        // valid rows must hold 0, 1 or 2.
        if (a.IsValid(i) && (indices[i] < 0 || indices[i] >= a.dictionary->length)) {
          return Fail(printfmt::Sprintf("dictionary index %d at row %d is outside the dictionary of %d values", indices[i],
                                     i, a.dictionary->length));
        }
      }
      return {};
    }
    case TypeId::kList:
    case TypeId::kMap: {
      // The child goes first so that its length has been checked before it becomes the limit for
      // the offsets.
      OT_RETURN_IF_ERROR(ValidateAt(*a.children[0], depth + 1));
      OT_RETURN_IF_ERROR(ValidateOffsets(a, a.children[0]->length, "child values"));
      // Child 0 is the entries struct and its child 0 the keys; validating the entries just above
      // has established that both exist. A null key is refused even at a position no row refers
      // to.
      if (type.id() == TypeId::kMap && a.children[0]->children[0]->null_count > 0) {
        return Fail("map array has a null key");
      }
      return {};
    }
    case TypeId::kStruct:
      for (const ArrayPtr& child : a.children) {
        OT_RETURN_IF_ERROR(ValidateAt(*child, depth + 1));
        // Struct row i reads child row i, so a child may be longer than the struct but not
        // shorter.
        if (child->length < a.length) {
          return Fail(printfmt::Sprintf("struct array of length %d has a child of length %d", a.length, child->length));
        }
      }
      return {};
  }
  return {};
}

}  // namespace

Status Validate(const ArrayData& array) { return ValidateAt(array, 0); }

Result<ArrayPtr> MakeDictionaryArray(const ArrayPtr& indices, const ArrayPtr& dictionary) {
  if (indices->type->id() != TypeId::kInt32) return Fail("dictionary indices must be int32");
  if (dictionary->type->id() != TypeId::kUtf8) return Fail("dictionary values must be utf8");
  // Works on a copy, so the caller's index array keeps its int32 type. The buffers carry over
  // because both types use a validity bitmap and 4-byte values.
  auto out = std::make_shared<ArrayData>(*indices);
  out->type = DataType::Dictionary();
  out->dictionary = dictionary;
  // Runs after type and dictionary are both set, since the range check on the indices needs them.
  OT_RETURN_IF_ERROR(Validate(*out));
  return ArrayPtr(std::move(out));
}

}  // namespace ot::arrow
