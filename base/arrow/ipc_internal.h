// Shared by the IPC writer and reader: the generated flatbuffers code and the schema's
// translation to and from it. Not part of the package's interface.
#pragma once

#include <cstdint>
#include <vector>

#include "File_generated.h"
#include "Message_generated.h"
#include "Schema_generated.h"
#include "base/arrow/type.h"
#include "base/errors/error.h"

namespace ot::arrow::ipc {

namespace fb = org::apache::arrow::flatbuf;

inline constexpr char kMagic[6] = {'A', 'R', 'R', 'O', 'W', '1'};
inline constexpr uint32_t kContinuation = 0xFFFFFFFFu;
// Deepest nesting of fields accepted from a file.
inline constexpr int kMaxFieldDepth = 32;

inline int64_t PadTo8(int64_t n) { return (n + 7) & ~int64_t{7}; }

// The schema as a flatbuffers table; dictionary fields get ids 0, 1, ... depth first.
flatbuffers::Offset<fb::Schema> WriteSchema(flatbuffers::FlatBufferBuilder& fbb, const Schema& schema);

// The schema of a verified flatbuffers table; `dictionary_ids` receives the ids of the
// dictionary fields in depth-first field order. Fails on types outside the supported set.
Result<SchemaPtr> ReadSchema(const fb::Schema& schema, std::vector<int64_t>& dictionary_ids);

}  // namespace ot::arrow::ipc
