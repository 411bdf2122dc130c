/*
 * Builds a one-turn prompt; an instruction the set lacks becomes an empty system block, not an
 * error.
 */
#include "agentics/graphs/single_call.h"

namespace ot::graphs {

provider::Prompt InstructedTurn(const prompts::Set& selected, std::string_view instruction,
                                const provider::Segment& turn) {
  return provider::BuildPrompt({{.Text = prompts::Text(selected, instruction), .Cache = true}}, {turn}, {});
}

}  // namespace ot::graphs
