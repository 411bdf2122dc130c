// Converted machines for the tests of the linking passes: a `state_machines` block decoded and
// converted as the build does, without the passes after conversion, so that each test runs the
// pass it is about by hand.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/error.h"
#include "base/yaml/decode.h"
#include "core/engine/compile/load/machine.h"
#include "core/engine/compile/load/passes.h"
#include "core/engine/compile/sourcewalk/decl_order.h"
#include "core/engine/issue/rule.h"
#include "core/engine/model/authoring/machine.h"
#include "core/engine/model/config.h"

namespace ot::load::testing {

struct Machines {
  yaml::Document doc;  // owns the nodes the authored values point at
  RawMachines raw;
  model::Config cfg;
  issue::Warnings warnings;
};

// Decodes `text` (the mapping under state_machines) and converts every machine, in name order.
// A decoding or conversion failure fails the test and gives null.
inline std::unique_ptr<Machines> ConvertMachines(std::string_view text) {
  auto m = std::make_unique<Machines>();
  m->cfg.Dimensions = std::make_shared<model::DimensionRegistry>();
  if (Status s = yaml::DecodeText(text, m->doc, m->raw); !s.ok()) {
    ADD_FAILURE() << s.error().message();
    return nullptr;
  }
  if (Status s = ConvertStateMachines(m->raw, sourcewalk::DeclOrder{}, m->cfg, m->warnings); !s.ok()) {
    ADD_FAILURE() << s.error().message();
    return nullptr;
  }
  return m;
}

// Authored values of type T decoded from `text`; the document must outlive them.
template <class T>
T DecodeAuthored(std::string_view text, yaml::Document& doc) {
  T out{};
  if (Status s = yaml::DecodeText(text, doc, out); !s.ok()) ADD_FAILURE() << s.error().message();
  return out;
}

// Each error as "<code> <path> | <text>": the code and path of the violation it carries (none
// for a plain error) and its whole text, context included. Joins give one line per member.
inline void AppendLinkLines(const Error& err, std::vector<std::string>& out) {
  if (err.is_join()) {
    for (const Error& member : err.causes()) AppendLinkLines(member, out);
    return;
  }
  if (const issue::Violation* v = As<issue::Violation>(err)) {
    out.push_back(std::string(v->Rule->Code) + " " + v->Path.String() + " | " + err.message());
  } else {
    out.push_back(err.message());
  }
}

inline std::vector<std::string> LinkLines(const std::vector<Error>& errors) {
  std::vector<std::string> out;
  for (const Error& err : errors) AppendLinkLines(err, out);
  return out;
}

inline std::vector<std::string> LinkLines(const Status& status) {
  std::vector<std::string> out;
  if (!status.ok()) AppendLinkLines(status.error(), out);
  return out;
}

}  // namespace ot::load::testing
