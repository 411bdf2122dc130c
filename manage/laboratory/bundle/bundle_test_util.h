// Archives crafted for the bundle tests: entries with any name and mode, and raw header edits.
#pragma once

#include <zip.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace ot::bundle::testing {

struct Entry {
  std::string name;
  std::string data;
  uint32_t mode = 0;  // Unix mode for the external attributes; 0 leaves libzip's
};

// The archive's bytes, built in memory by libzip.
inline std::string Craft(const std::vector<Entry>& entries) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  zip_source_keep(buffer);
  zip_t* za = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  for (const Entry& e : entries) {
    zip_source_t* src = zip_source_buffer(za, e.data.data(), e.data.size(), 0);
    zip_int64_t idx = zip_file_add(za, e.name.c_str(), src, ZIP_FL_ENC_RAW);
    if (e.mode != 0) zip_file_set_external_attributes(za, idx, 0, ZIP_OPSYS_UNIX, e.mode << 16);
  }
  zip_close(za);
  zip_source_open(buffer);
  zip_source_seek(buffer, 0, SEEK_END);
  zip_int64_t size = zip_source_tell(buffer);
  zip_source_seek(buffer, 0, SEEK_SET);
  std::string bytes(static_cast<size_t>(size), '\0');
  zip_source_read(buffer, bytes.data(), static_cast<zip_uint64_t>(size));
  zip_source_close(buffer);
  zip_source_free(buffer);
  return bytes;
}

inline uint32_t Le32(const std::string& b, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return v;
}
inline uint16_t Le16(const std::string& b, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(b[at]) | (static_cast<unsigned char>(b[at + 1]) << 8));
}
inline void Put32(std::string& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
}

// One central-directory record as it stands in the archive.
struct CentralRecord {
  size_t offset = 0;  // of the record in the archive
  std::string name;
  uint16_t made_by = 0, method = 0, time = 0, date = 0, extra_length = 0;
  uint32_t external = 0, local_offset = 0;
};

inline std::vector<CentralRecord> CentralDirectory(const std::string& b) {
  std::vector<CentralRecord> records;
  size_t end = b.rfind(std::string("PK\x05\x06", 4));
  if (end == std::string::npos) return records;
  size_t at = Le32(b, end + 16);
  uint16_t count = Le16(b, end + 10);
  for (uint16_t i = 0; i < count; ++i) {
    CentralRecord r;
    r.offset = at;
    r.made_by = Le16(b, at + 4);
    r.method = Le16(b, at + 10);
    r.time = Le16(b, at + 12);
    r.date = Le16(b, at + 14);
    uint16_t name_length = Le16(b, at + 28);
    r.extra_length = Le16(b, at + 30);
    uint16_t comment_length = Le16(b, at + 32);
    r.external = Le32(b, at + 38);
    r.local_offset = Le32(b, at + 42);
    r.name = b.substr(at + 46, name_length);
    records.push_back(r);
    at += 46 + name_length + r.extra_length + comment_length;
  }
  return records;
}

// Sets the uncompressed size an entry declares, in its central record and its local header.
inline void DeclareSize(std::string& b, const CentralRecord& r, uint32_t size) {
  Put32(b, r.offset + 24, size);
  Put32(b, r.local_offset + 22, size);
}

}  // namespace ot::bundle::testing
