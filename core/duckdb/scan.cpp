/*
 * Turns one cell of a DuckDB vector into a Value, choosing the representation from the logical
 * type. ReadValue handles NULL first, then switches on the type id; scalars are read from raw
 * storage through At, and helpers turn 128-bit integers, decimals, UUIDs and time counts into text
 * or Time. Nested types call ReadValue again on their child vectors, so a failure deep inside
 * fails the whole value. The vector and type passed in stay the caller's; child types and texts
 * fetched here are released here.
 */
#include "core/duckdb/scan.h"

#include <fmt/format.h>

#include <cstring>
#include <string>

#include "base/printfmt/printfmt.h"

namespace ot::duckdb {
namespace {

// A logical type the engine handed over, destroyed on scope exit.
struct OwnedType {
  duckdb_logical_type type;
  explicit OwnedType(duckdb_logical_type t) : type(t) {}
  // Not copyable, since two owners would destroy the same handle twice.
  OwnedType(const OwnedType&) = delete;
  ~OwnedType() { duckdb_destroy_logical_type(&type); }
};

// A text the engine allocated, freed on scope exit.
std::string TakeText(char* text) {
  // A null text becomes the empty string. The copy has to be made before the engine's buffer is
  // freed.
  std::string out = text == nullptr ? std::string() : std::string(text);
  duckdb_free(text);
  return out;
}

std::string Int128Text(__int128 value) {
  if (value == 0) return "0";
  bool negative = value < 0;
  // Negates in unsigned arithmetic because the smallest value, -2^127, has no positive counterpart
  // in __int128; its magnitude 2^127 does fit the unsigned type.
  unsigned __int128 magnitude =
      negative ? -static_cast<unsigned __int128>(value) : static_cast<unsigned __int128>(value);
  std::string digits;
  while (magnitude > 0) {
    // Digits come out lowest first, so each one goes to the front.
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(magnitude % 10)));
    magnitude /= 10;
  }
  return negative ? "-" + digits : digits;
}

std::string UInt128Text(unsigned __int128 value) {
  if (value == 0) return "0";
  std::string digits;
  while (value > 0) {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
    value /= 10;
  }
  return digits;
}

// "-1250" with scale 2 -> "-12.50".
std::string ScaledText(__int128 value, uint8_t scale) {
  std::string digits = Int128Text(value);
  if (scale == 0) return digits;
  bool negative = digits[0] == '-';
  if (negative) digits.erase(0, 1);
  // Pads with zeros until one digit is left before the point: raw 5 with scale 2 gives "5", then
  // "005", then "0.05".
  if (digits.size() <= scale) digits.insert(0, scale - digits.size() + 1, '0');
  digits.insert(digits.size() - scale, ".");
  return negative ? "-" + digits : digits;
}

__int128 HugeInt(duckdb_hugeint h) {
  // The upper half passes through uint64_t so that the shift works on unsigned bits; the final
  // cast restores the sign. Upper -1 with all lower bits set gives -1.
  return static_cast<__int128>(static_cast<unsigned __int128>(static_cast<uint64_t>(h.upper)) << 64 | h.lower);
}

std::string UUIDText(duckdb_hugeint h) {
  // Stored with the top bit flipped so that signed order is byte order.
  uint64_t upper = static_cast<uint64_t>(h.upper) ^ (uint64_t{1} << 63);
  // Each half is padded to 16 digits, so leading zeros survive and the cuts below fall at fixed
  // places, giving groups of 8-4-4-4-12.
  std::string hex = fmt::format("{:016x}{:016x}", upper, h.lower);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20);
}

// Splits a count of units since the epoch into whole seconds and nanoseconds. per_second must
// divide 1,000,000,000 evenly, as the values passed below do.
Time FromUnit(int64_t count, int64_t per_second) {
  int64_t seconds = count / per_second;
  int64_t rest = count % per_second;
  // Division truncates toward zero, so a negative remainder borrows a second to keep nanos from
  // going negative: -1 microsecond becomes second -1 and 999,999,000 nanoseconds.
  if (rest < 0) {
    rest += per_second;
    --seconds;
  }
  return Time{seconds, static_cast<int32_t>(rest * (1'000'000'000 / per_second))};
}

// Reads the slot without checks: T must be the type's physical storage and row must lie within the
// vector, otherwise neighbouring memory is read as the value.
template <class T>
T At(duckdb_vector vector, idx_t row) {
  return static_cast<const T*>(duckdb_vector_get_data(vector))[row];
}

std::string_view TypeName(duckdb_type id) {
  // Switches on a plain int so that the bare ids 40 and 41 can stand beside the enumerators. An
  // empty name makes the caller report the number instead.
  switch (static_cast<int>(id)) {
    case DUCKDB_TYPE_BIT:
      return "BIT";
    case DUCKDB_TYPE_BIGNUM:
      return "BIGNUM";
    case 40:
      return "GEOMETRY";
    case 41:
      return "VARIANT";
    default:
      return "";
  }
}

}  // namespace

Result<Value> ReadValue(duckdb_vector vector, duckdb_logical_type type, idx_t row) {
  uint64_t* validity = duckdb_vector_get_validity(vector);
  // A null mask means that no row is NULL. This check precedes the type switch, so a NULL reads as
  // an empty Value even in a column whose type is otherwise refused.
  if (validity != nullptr && !duckdb_validity_row_is_valid(validity, row)) return Value();
  duckdb_type id = duckdb_get_type_id(type);
  switch (id) {
    case DUCKDB_TYPE_SQLNULL:
      return Value();
    case DUCKDB_TYPE_BOOLEAN:
      return Value(At<bool>(vector, row));
    case DUCKDB_TYPE_TINYINT:
      // The narrower integers, signed and unsigned, widen to int64_t without loss. UBIGINT below
      // stays uint64_t because its upper half would not fit.
      return Value(int64_t{At<int8_t>(vector, row)});
    case DUCKDB_TYPE_SMALLINT:
      return Value(int64_t{At<int16_t>(vector, row)});
    case DUCKDB_TYPE_INTEGER:
      return Value(int64_t{At<int32_t>(vector, row)});
    case DUCKDB_TYPE_BIGINT:
      return Value(At<int64_t>(vector, row));
    case DUCKDB_TYPE_UTINYINT:
      return Value(int64_t{At<uint8_t>(vector, row)});
    case DUCKDB_TYPE_USMALLINT:
      return Value(int64_t{At<uint16_t>(vector, row)});
    case DUCKDB_TYPE_UINTEGER:
      return Value(int64_t{At<uint32_t>(vector, row)});
    case DUCKDB_TYPE_UBIGINT:
      return Value(At<uint64_t>(vector, row));
    case DUCKDB_TYPE_FLOAT:
      return Value(static_cast<double>(At<float>(vector, row)));
    case DUCKDB_TYPE_DOUBLE:
      return Value(At<double>(vector, row));
    case DUCKDB_TYPE_HUGEINT:
      return Value(Number{Int128Text(HugeInt(At<duckdb_hugeint>(vector, row)))});
    case DUCKDB_TYPE_UHUGEINT: {
      auto u = At<duckdb_uhugeint>(vector, row);
      return Value(Number{UInt128Text(static_cast<unsigned __int128>(u.upper) << 64 | u.lower)});
    }
    case DUCKDB_TYPE_DECIMAL: {
      uint8_t scale = duckdb_decimal_scale(type);
      __int128 raw = 0;
      // The engine stores a decimal in the smallest integer that holds its width, so the read must
      // follow the internal type. A DECIMAL(4,2) of 12.50 is the int16_t 1250, which ScaledText
      // writes as "12.50".
      switch (duckdb_decimal_internal_type(type)) {
        case DUCKDB_TYPE_SMALLINT:
          raw = At<int16_t>(vector, row);
          break;
        case DUCKDB_TYPE_INTEGER:
          raw = At<int32_t>(vector, row);
          break;
        case DUCKDB_TYPE_BIGINT:
          raw = At<int64_t>(vector, row);
          break;
        default:
          raw = HugeInt(At<duckdb_hugeint>(vector, row));
          break;
      }
      return Value(Number{ScaledText(raw, scale)});
    }
    case DUCKDB_TYPE_VARCHAR:
    case DUCKDB_TYPE_BLOB: {
      // Takes the address of the slot itself, since short strings are stored inline in it. The
      // explicit length keeps zero bytes inside a BLOB.
      auto* strings = static_cast<duckdb_string_t*>(duckdb_vector_get_data(vector));
      return Value(std::string(duckdb_string_t_data(&strings[row]), duckdb_string_t_length(strings[row])));
    }
    case DUCKDB_TYPE_ENUM: {
      idx_t index = 0;
      // The vector holds only an index into the enum's dictionary, in an integer sized by the
      // dictionary. The text is looked up from the type.
      switch (duckdb_enum_internal_type(type)) {
        case DUCKDB_TYPE_UTINYINT:
          index = At<uint8_t>(vector, row);
          break;
        case DUCKDB_TYPE_USMALLINT:
          index = At<uint16_t>(vector, row);
          break;
        default:
          index = At<uint32_t>(vector, row);
          break;
      }
      return Value(TakeText(duckdb_enum_dictionary_value(type, index)));
    }
    case DUCKDB_TYPE_UUID:
      return Value(UUIDText(At<duckdb_hugeint>(vector, row)));
    case DUCKDB_TYPE_DATE:
      // Stored as days since 1970-01-01, negative before it; day -1 becomes second -86400.
      return Value(Time{int64_t{At<int32_t>(vector, row)} * 86400, 0});
    case DUCKDB_TYPE_TIME:
      // A time of day has no date, so it becomes a Time on 1970-01-01.
      return Value(FromUnit(At<int64_t>(vector, row), 1'000'000));
    case DUCKDB_TYPE_TIME_NS:
      return Value(FromUnit(At<int64_t>(vector, row), 1'000'000'000));
    case DUCKDB_TYPE_TIME_TZ: {
      duckdb_time_tz_struct tz = duckdb_from_time_tz(At<duckdb_time_tz>(vector, row));
      // The offset is in seconds east of UTC and is subtracted to reach UTC. 01:00 at +02:00 gives
      // -3600 seconds, which lands on the previous day, 1969-12-31T23:00:00Z.
      int64_t micros = tz.time.hour * int64_t{3'600'000'000} + tz.time.min * int64_t{60'000'000} +
                       tz.time.sec * int64_t{1'000'000} + tz.time.micros - tz.offset * int64_t{1'000'000};
      return Value(FromUnit(micros, 1'000'000));
    }
    case DUCKDB_TYPE_TIMESTAMP:
    case DUCKDB_TYPE_TIMESTAMP_TZ:
      return Value(FromUnit(At<int64_t>(vector, row), 1'000'000));
    case DUCKDB_TYPE_TIMESTAMP_S:
      return Value(FromUnit(At<int64_t>(vector, row), 1));
    case DUCKDB_TYPE_TIMESTAMP_MS:
      return Value(FromUnit(At<int64_t>(vector, row), 1'000));
    case DUCKDB_TYPE_TIMESTAMP_NS:
      return Value(FromUnit(At<int64_t>(vector, row), 1'000'000'000));
    case DUCKDB_TYPE_INTERVAL: {
      auto v = At<duckdb_interval>(vector, row);
      return Value(Interval{v.months, v.days, v.micros});
    }
    case DUCKDB_TYPE_LIST: {
      // All rows share one child vector and each entry names its slice: offset 3 with length 2
      // reads child rows 3 and 4. A length of zero gives an empty List, which differs from NULL.
      auto entry = At<duckdb_list_entry>(vector, row);
      OwnedType child_type(duckdb_list_type_child_type(type));
      duckdb_vector child = duckdb_list_vector_get_child(vector);
      List items;
      items.reserve(entry.length);
      for (idx_t i = entry.offset; i < entry.offset + entry.length; ++i) {
        // An early return on failure still destroys child_type through its destructor.
        OT_ASSIGN_OR_RETURN(Value item, ReadValue(child, child_type.type, i));
        items.push_back(std::move(item));
      }
      return Value(std::move(items));
    }
    case DUCKDB_TYPE_ARRAY: {
      idx_t size = duckdb_array_type_array_size(type);
      OwnedType child_type(duckdb_array_type_child_type(type));
      duckdb_vector child = duckdb_array_vector_get_child(vector);
      List items;
      items.reserve(size);
      // Arrays have a fixed size and so no entries; the position follows from the row. With size
      // 3, row 2 covers child rows 6 to 8.
      for (idx_t i = row * size; i < (row + 1) * size; ++i) {
        OT_ASSIGN_OR_RETURN(Value item, ReadValue(child, child_type.type, i));
        items.push_back(std::move(item));
      }
      return Value(std::move(items));
    }
    case DUCKDB_TYPE_STRUCT: {
      StructValue out;
      idx_t count = duckdb_struct_type_child_count(type);
      for (idx_t i = 0; i < count; ++i) {
        OwnedType child_type(duckdb_struct_type_child_type(type, i));
        // Struct children run parallel to the parent, so the same row index applies to each. The
        // name is added only after the value was read, which keeps names and values equally long.
        OT_ASSIGN_OR_RETURN(Value item, ReadValue(duckdb_struct_vector_get_child(vector, i), child_type.type, row));
        out.names.push_back(TakeText(duckdb_struct_type_child_name(type, i)));
        out.values.push_back(std::move(item));
      }
      return Value(std::move(out));
    }
    case DUCKDB_TYPE_MAP: {
      // A list of {key, value} structs.
      auto entry = At<duckdb_list_entry>(vector, row);
      duckdb_vector pairs = duckdb_list_vector_get_child(vector);
      duckdb_vector keys = duckdb_struct_vector_get_child(pairs, 0);
      duckdb_vector values = duckdb_struct_vector_get_child(pairs, 1);
      OwnedType key_type(duckdb_map_type_key_type(type));
      OwnedType value_type(duckdb_map_type_value_type(type));
      MapValue out;
      for (idx_t i = entry.offset; i < entry.offset + entry.length; ++i) {
        // Keys and values are parallel vectors, so one index reads both halves of a pair.
        OT_ASSIGN_OR_RETURN(Value key, ReadValue(keys, key_type.type, i));
        OT_ASSIGN_OR_RETURN(Value value, ReadValue(values, value_type.type, i));
        out.keys.push_back(std::move(key));
        out.values.push_back(std::move(value));
      }
      return Value(std::move(out));
    }
    case DUCKDB_TYPE_UNION: {
      // A struct whose first child is the tag and whose further children are the members.
      uint8_t tag = At<uint8_t>(duckdb_struct_vector_get_child(vector, 0), row);
      OwnedType member_type(duckdb_union_type_member_type(type, tag));
      // The tag counts members from 0 while child 0 is the tag itself, hence the shift by one: tag
      // 0 reads child 1. The result is the bare member value, without the member's name.
      return ReadValue(duckdb_struct_vector_get_child(vector, idx_t{tag} + 1), member_type.type, row);
    }
    default:
      break;
  }
  // Reached only by types without a case above.
  std::string_view name = TypeName(id);
  if (!name.empty()) return Fail(printfmt::Sprintf("reading a %s value is not supported", name));
  return Fail(printfmt::Sprintf("reading a value of type %d is not supported", static_cast<int>(id)));
}

}  // namespace ot::duckdb
