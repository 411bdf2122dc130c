// The data layer's readers of bytes it did not write: a proxy's answer to CONNECT, and the text
// forms of values read back from rows (times, integers, truth values, bytes). The first byte
// picks the reader. An accepted time must print and read back as the same instant.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "data/pg/backend/proxy.h"
#include "data/pg/backend/value.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  using namespace ot::backend;
  switch (data[0] % 3) {
    case 0: {
      auto answer = ParseConnectAnswer(text);
      if (answer.ok() && answer->complete && answer->head_size > text.size()) std::abort();
      break;
    }
    case 1: {
      auto time = ParseTimestamp(text);
      if (time.ok()) {
        auto again = ParseTimestamp(FormatTimestamp(*time));
        if (!again.ok() || *again != *time) std::abort();
      }
      break;
    }
    case 2: {
      Row row({text, std::nullopt});
      (void)row.Int64(0);
      (void)row.Bool(0);
      (void)row.Bytes(0);
      (void)row.Time(1);
      break;
    }
  }
  return 0;
}
