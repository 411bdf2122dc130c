/*
 * Matches a machine name from outside against the machines of a config. ResolveMachineName first
 * looks up the parameter and its title-cased spellings as exact names, and compares slugs only
 * when none of them exists, so an exact name beats a slug. The title-casing goes word by word and
 * leaves the name's blanks as the only separators.
 */
#include "core/experiment/machine_names.h"

#include <algorithm>
#include <array>

#include "base/text/utf8.h"
#include "core/experiment/text_case.h"

namespace ot::experiment {
namespace {

std::string replaced(std::string_view text, char from) {
  std::string out(text);
  std::replace(out.begin(), out.end(), from, ' ');
  return out;
}

// The length of the UTF-8 sequence that starts the word (1 for a byte that starts none).
size_t firstCharLength(std::string_view word) {
  size_t length = 0;
  (void)text::DecodeRuneAt(word, 0, length);
  return length == 0 ? 1 : length;
}

}  // namespace

std::string titleCase(std::string_view text) {
  std::string out;
  size_t i = 0;
  // At i == size the word is empty and i becomes size + 1, which ends the loop; text with a
  // trailing blank takes this extra pass.
  while (i <= text.size()) {
    size_t end = text.find(' ', i);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view word = text.substr(i, end - i);
    if (!word.empty()) {
      if (!out.empty()) out += ' ';
      const size_t first = firstCharLength(word);
      std::string head(word.substr(0, first));
      // A first character of several bytes makes head longer than 1 and is copied unchanged.
      if (head.size() == 1 && head[0] >= 'a' && head[0] <= 'z') head[0] = static_cast<char>(head[0] - 'a' + 'A');
      out += head;
      out += lowerText(word.substr(first));
    }
    i = end + 1;
  }
  return out;
}

std::string SlugifyMachineType(std::string_view name) {
  std::string out = lowerText(name);
  std::replace(out.begin(), out.end(), ' ', '-');
  return out;
}

std::pair<std::string, bool> ResolveMachineName(const model::Config& cfg, std::string_view param) {
  const std::array<std::string, 4> candidates{std::string(param), titleCase(replaced(param, '_')),
                                              titleCase(replaced(param, '-')), titleCase(param)};
  for (const std::string& c : candidates) {
    if (cfg.GetStateMachine(c) != nullptr) return {c, true};
  }
  for (const model::StateMachine& m : cfg.StateMachines) {
    // This finds names that title-casing cannot rebuild: "gpu-node" gives "Gpu Node" above, while
    // the machine "GPU Node" has the slug "gpu-node".
    if (SlugifyMachineType(m.Name) == param) return {m.Name, true};
  }
  return {"", false};
}

}  // namespace ot::experiment
