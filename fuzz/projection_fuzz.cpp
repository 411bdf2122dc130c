// Projection requests: decoded, validated, compiled and answered over a fake query that
// returns no rows. A refusal must wrap the package's sentinel; an accepted spec must compile to
// a statement without NUL characters and answer with JSON.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "features/animation/animation.h"

namespace {

using namespace ot::animation;

void Check(bool ok) {
  if (!ok) std::abort();
}

ot::Result<ot::model::DatasetRows> NoRows(const ot::Context&, int64_t, const std::string& sql,
                                          const std::vector<std::any>&) {
  Check(sql.find('\0') == std::string::npos);
  return ot::model::DatasetRows{};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto projection = DecodeProjection(text);
  if (!projection) {
    Check(ot::Is(projection.error(), ErrInvalidProjectionSpec));
    return 0;
  }
  if (const auto* spec = std::get_if<Spec>(&*projection)) {
    auto sql = CompileProjectionSQL(*spec);
    if (!sql) {
      Check(ot::Is(sql.error(), ErrInvalidProjectionSpec));
      return 0;
    }
    Check(sql->find('\0') == std::string::npos);
  }
  ProjectionDataset dataset{.Query = NoRows, .EventLog = size % 2 == 0};
  auto result = ProjectEvents(dataset, *projection);
  if (result) (void)EncodeResult(*result);
  return 0;
}
