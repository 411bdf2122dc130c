// How a seeded machine gets its first entities: by count, or from the rows of a seed file.
//
//   Seeding s = SeedFromFile{.File = "shops.csv",
//                            .Rows = {{.State = 0, .ID = 1, .Values = {{.Field = 2, .Int = 5}}}}};
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "core/engine/model/index.h"

namespace ot::model {

// One field value of a seed row; the member the field's value type names is meaningful.
struct SeedValue {
  FieldIdx Field = 0;
  int64_t Int = 0;
  double Float = 0;
  std::string Dimension{};
};

// One reference cell of a seed row, resolved once every machine is seeded.
struct SeedReference {
  int64_t Slot = 0;      // reference slot
  std::string Column{};  // the column's name
  std::string Raw{};     // the cell as written
};

struct SeedRow {
  model::StateIdx State = 0;
  EntityID ID = 0;
  std::vector<SeedValue> Values{};
  std::vector<SeedReference> Refs{};
};

// The entities come from the spawn policy's count.
struct SeedByCount {};

struct SeedFromFile {
  std::string File{};
  std::vector<SeedRow> Rows{};
};

using Seeding = std::variant<SeedByCount, SeedFromFile>;

}  // namespace ot::model
