// Fuzz target for what comes back from the database and from vendors into a model call: a
// stored conversation message and a tool call's continuation bytes. The first byte picks the
// reader, the rest is its input. A refused message is expected; a crash, a block outside the
// three kinds, or a message that does not keep its bytes through write, read, write is a bug.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "agentics/workflows/provider/message.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

void FuzzMessage(std::string_view text) {
  ot::provider::Message message;
  if (!message.UnmarshalJSON(text).ok()) return;
  for (const ot::provider::ContentBlock& block : message.Content) Check(block.index() < 3);
  ot::Result<std::string> first = message.MarshalJSON();
  if (!first.ok()) return;  // a tool input that is no JSON value is refused when written
  ot::provider::Message again;
  Check(again.UnmarshalJSON(*first).ok());
  ot::Result<std::string> second = again.MarshalJSON();
  Check(second.ok() && *second == *first);
}

void FuzzContinuation(std::string_view bytes) {
  const ot::provider::Continuation record = ot::provider::DecodeContinuation(bytes);
  const std::string encoded = ot::provider::EncodeContinuation(record);
  Check(ot::provider::DecodeContinuation(encoded) == record);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] % 2 == 0) {
    FuzzMessage(input);
  } else {
    FuzzContinuation(input);
  }
  return 0;
}
