#include "data/models/id.h"

#include "base/printfmt/printfmt.h"
#include "base/canonjson/json.h"
#include "base/jsonrecord/parse.h"
#include "base/jsonrecord/record.h"

namespace ot::models::id_internal {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool EqualFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Reads 16 bytes from hex digit pairs at the given offsets.
bool ReadPairs(std::string_view text, const size_t (&offsets)[16], UUIDBytes& out) {
  for (size_t i = 0; i < 16; ++i) {
    const int hi = HexValue(text[offsets[i]]);
    const int lo = HexValue(text[offsets[i] + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return true;
}

// The UUID of one of the accepted text forms, or the reason it is none.
Result<UUIDBytes> DecodeUUID(std::string_view text) {
  static constexpr size_t kHyphenated[16] = {0, 2, 4, 6, 9, 11, 14, 16, 19, 21, 24, 26, 28, 30, 32, 34};
  static constexpr size_t kPlain[16] = {0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30};
  UUIDBytes bytes{};
  switch (text.size()) {
    case 32:
      if (!ReadPairs(text, kPlain, bytes)) return Fail("invalid UUID format");
      return bytes;
    case 45:
      if (!EqualFoldASCII(text.substr(0, 9), "urn:uuid:")) {
        return Fail(printfmt::Sprintf("invalid urn prefix: %q", text.substr(0, 9)));
      }
      text.remove_prefix(9);
      break;
    case 38:
      // One character on each side of the hyphenated form, whatever they are.
      text = text.substr(1, 36);
      break;
    case 36:
      break;
    default:
      return Fail(printfmt::Sprintf("invalid UUID length: %d", text.size()));
  }
  if (text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-') return Fail("invalid UUID format");
  if (!ReadPairs(text, kHyphenated, bytes)) return Fail("invalid UUID format");
  return bytes;
}

bool IsZeroBytes(const UUIDBytes& bytes) { return bytes == UUIDBytes{}; }

}  // namespace

Result<UUIDBytes> parseID(std::string_view kind, std::string_view text) {
  Result<UUIDBytes> bytes = DecodeUUID(text);
  if (!bytes.ok()) return Fail(printfmt::Errorf("invalid %s id %q: %w", kind, text, bytes.error()));
  if (IsZeroBytes(*bytes)) return Fail(printfmt::Sprintf("invalid %s id: zero UUID", kind));
  return bytes;
}

std::string formatID(const UUIDBytes& bytes) {
  std::string out(36, '-');
  size_t at = 0;
  for (size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) ++at;
    out[at++] = kHexDigits[bytes[i] >> 4];
    out[at++] = kHexDigits[bytes[i] & 0xF];
  }
  return out;
}

Result<std::string> idValue(std::string_view kind, const UUIDBytes& bytes) {
  if (IsZeroBytes(bytes)) return Fail(printfmt::Sprintf("invalid %s id: zero UUID", kind));
  return formatID(bytes);
}

Status scanID(std::string_view kind, const ColumnValue& source, UUIDBytes& destination) {
  std::string_view text;
  if (const auto* s = std::get_if<std::string>(&source)) {
    text = *s;
  } else if (const auto* b = std::get_if<ColumnBytes>(&source)) {
    text = b->data;
  } else {
    return Fail(
        printfmt::Sprintf("scanning %s id from %T", kind, printfmt::Arg::Named(std::string(), ColumnTypeName(source))));
  }
  Result<UUIDBytes> bytes = parseID(kind, text);
  if (!bytes.ok()) return Fail(bytes.error());
  destination = *bytes;
  return {};
}

Result<std::string> marshalID(std::string_view kind, const UUIDBytes& bytes) {
  if (IsZeroBytes(bytes)) return Fail(printfmt::Sprintf("marshaling %s id: zero UUID", kind));
  std::string out;
  out.reserve(38);
  out += '"';
  out += formatID(bytes);
  out += '"';
  return out;
}

Status unmarshalID(std::string_view kind, std::string_view json, UUIDBytes& destination) {
  Result<canonjson::Value> value = jsonrecord::Parse(json);
  if (!value.ok()) return Fail(printfmt::Errorf("decoding %s id: %w", kind, value.error()));
  std::string text;
  if (const auto* s = std::get_if<std::string>(&value->V)) {
    text = *s;
  } else if (!std::holds_alternative<std::monostate>(value->V)) {
    return Fail(printfmt::Errorf("decoding %s id: %w", kind, jsonrecord::WantError("", "a string", jsonrecord::Described(*value))));
  }
  Result<UUIDBytes> bytes = parseID(kind, text);
  if (!bytes.ok()) return Fail(bytes.error());
  destination = *bytes;
  return {};
}

}  // namespace ot::models::id_internal
