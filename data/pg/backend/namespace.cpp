/*
 * Maps a store namespace to its schema name and back, and a schema name to its lock id. Validation
 * comes before the mapping and bars underscores, so swapping hyphens for underscores can be undone
 * and two namespaces never share a schema.
 */
#include "data/pg/backend/namespace.h"

#include <array>
#include <bit>

#include "base/printfmt/printfmt.h"

namespace ot::backend {

Status ValidateNamespace(std::string_view ns) {
  auto allowed = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  // The empty check must come first, as front() needs at least one character.
  bool ok = !ns.empty() && ns.size() <= 31 && allowed(ns.front());
  for (char c : ns) ok = ok && (allowed(c) || c == '-');
  if (ok) return {};
  return printfmt::Errorf("invalid store namespace %q (want lowercase [a-z0-9-], 1-31 chars)", ns);
}

Result<std::string> SchemaName(std::string_view ns) {
  if (Status s = ValidateNamespace(ns); !s.ok()) return Fail(printfmt::Errorf("postgres: %w", s.error()));
  std::string schema = "ot_";
  for (char c : ns) schema.push_back(c == '-' ? '_' : c);
  return schema;
}

std::string NamespaceOfSchema(std::string_view schema) {
  if (!schema.starts_with("ot_")) return {};
  std::string ns(schema.substr(3));
  for (char& c : ns) {
    if (c == '_') c = '-';
  }
  return ns;
}

uint64_t Crc64XZ(std::string_view bytes) {
  // Built at compile time: each entry is one byte value taken through eight single-bit steps, so
  // the loop below handles a whole byte with one lookup.
  static constexpr std::array<uint64_t, 256> kTable = [] {
    std::array<uint64_t, 256> table{};
    for (uint64_t i = 0; i < 256; ++i) {
      uint64_t crc = i;
      for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xC96C5795D7870F42ULL : crc >> 1;
      table[i] = crc;
    }
    return table;
  }();
  uint64_t crc = ~uint64_t{0};
  for (unsigned char b : bytes) crc = kTable[(crc ^ b) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

int64_t MigrationLockID(std::string_view schema) { return std::bit_cast<int64_t>(Crc64XZ(schema)); }

}  // namespace ot::backend
