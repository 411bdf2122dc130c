/*
 * Cuts lists of record batch rows without copying their values and exposes such a list as an
 * ArrowArrayStream. MakeStream checks the schemas and puts the batches into a heap state, which
 * the C callbacks reach through private_data. The consumer pulls one array per call until the list
 * is used up, so a stream can be read once. Releasing it frees the state, and with it the memory
 * that the handed-out schema copies point to.
 */
#include "core/dataset/stream.h"

#include <cstring>

#include "base/printfmt/printfmt.h"

namespace ot::dataset {

int64_t RowCount(const std::vector<Batch>& batches) {
  int64_t rows = 0;
  for (const Batch& b : batches) rows += b.length;
  return rows;
}

// With two batches of 4 rows and n = 6, the first list gets the whole first batch and rows 0 to 1
// of the second; the rest gets rows 2 to 3. If n exceeds the total, the rest is empty.
std::pair<std::vector<Batch>, std::vector<Batch>> SplitRows(std::vector<Batch> batches, int64_t n) {
  std::vector<Batch> first;
  std::vector<Batch> rest;
  for (Batch& b : batches) {
    if (n == 0) {
      rest.push_back(std::move(b));
    } else if (b.length <= n) {
      n -= b.length;
      first.push_back(std::move(b));
    } else {
      // Copies the batch pointer, since the next line moves it away.
      first.push_back(Batch{b.batch, b.offset, n});
      rest.push_back(Batch{std::move(b.batch), b.offset + n, b.length - n});
      n = 0;
    }
  }
  return {std::move(first), std::move(rest)};
}

namespace {

struct StreamState {
  arrow::SchemaPtr schema;
  ArrowSchema exported{};  // handed out as shallow copies whose release does nothing
  std::vector<Batch> batches;
  size_t next = 0;
};

void KeepSchema(ArrowSchema* schema) { schema->release = nullptr; }

int GetSchema(ArrowArrayStream* stream, ArrowSchema* out) {
  auto* state = static_cast<StreamState*>(stream->private_data);
  *out = state->exported;
  out->release = KeepSchema;
  return 0;
}

// Exports the rows of `b`: the columns carry the cut as their offset, as a sliced batch does.
void ExportRows(const Batch& b, ArrowArray* out) {
  arrow::ExportRecordBatch(b.batch, out);
  if (b.offset == 0 && b.length == b.batch->num_rows()) return;
  // For offset 4 and length 3, the parent's length becomes 3 and its offset stays, while each
  // column moves on by 4; shifting both would skip rows twice.
  out->length = b.length;
  for (int64_t i = 0; i < out->n_children; ++i) {
    ArrowArray* column = out->children[i];
    column->offset += b.offset;
    column->length = b.length;
    if (column->null_count != 0) column->null_count = -1;  // unknown for the cut: readers count
  }
}

int GetNext(ArrowArrayStream* stream, ArrowArray* out) {
  auto* state = static_cast<StreamState*>(stream->private_data);
  if (state->next >= state->batches.size()) {
    std::memset(out, 0, sizeof *out);  // a released array marks the end
    return 0;
  }
  ExportRows(state->batches[state->next++], out);
  return 0;
}

const char* LastError(ArrowArrayStream*) { return nullptr; }

void ReleaseStream(ArrowArrayStream* stream) {
  if (stream->release == nullptr) return;
  auto* state = static_cast<StreamState*>(stream->private_data);
  if (state->exported.release != nullptr) state->exported.release(&state->exported);
  delete state;
  // Marks the stream as released, so a later call or the destructor does not free the state again.
  stream->release = nullptr;
}

}  // namespace

Stream::~Stream() {
  if (stream_.release != nullptr) stream_.release(&stream_);
}

Result<std::unique_ptr<Stream>> MakeStream(arrow::SchemaPtr schema, std::vector<Batch> batches) {
  if (schema == nullptr) {
    if (batches.empty()) return Fail("a stream needs a schema or a batch");
    schema = batches.front().schema();
  }
  for (size_t i = 0; i < batches.size(); ++i) {
    if (!batches[i].schema()->Equals(*schema)) {
      return Fail(printfmt::Sprintf("batch %d has another schema than the stream's", static_cast<int64_t>(i)));
    }
  }
  auto state = std::make_unique<StreamState>();
  arrow::ExportSchema(*schema, &state->exported);
  state->schema = std::move(schema);
  state->batches = std::move(batches);
  // The constructor is private, so std::make_unique cannot call it.
  std::unique_ptr<Stream> out(new Stream());
  out->stream_.get_schema = GetSchema;
  out->stream_.get_next = GetNext;
  out->stream_.get_last_error = LastError;
  out->stream_.release = ReleaseStream;
  // Ownership passes last, once the release callback is set.
  out->stream_.private_data = state.release();
  return out;
}

}  // namespace ot::dataset
