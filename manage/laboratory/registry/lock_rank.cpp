/*
 * Keeps a list of held lock ranks for each thread and aborts the process when a new rank breaks
 * the order. A checked Mutex calls Acquire before it waits in lock(), so a wrong order ends with a
 * message where it might have ended in a deadlock.
 */
#include "manage/laboratory/registry/lock_rank.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace ot::registry::lockrank {

namespace {

thread_local std::vector<Rank> held_ranks;

[[noreturn]] void Abort(const std::string& why) {
  std::fprintf(stderr, "registry lock order broken: %s\n", why.c_str());
  std::abort();
}

}  // namespace

std::string_view Name(Rank rank) {
  switch (rank) {
    case kLoad:
      return "load";
    case kSwitching:
      return "switching";
    case kExperimentMu:
      return "experimentMu";
    case kLeaf:
      return "a leaf mutex";
  }
  return "an unknown rank";
}

std::optional<std::string> Violation(std::span<const Rank> held, Rank next) {
  for (Rank h : held) {
    // Equal ranks break the order too: with load (10) and switching (20) held, taking switching
    // passes 10 and stops at 20 >= 20.
    if (h >= next) {
      return "taking " + std::string(Name(next)) + " while holding " + std::string(Name(h));
    }
  }
  return std::nullopt;
}

void Acquire(Rank rank) {
  if (auto why = Violation(held_ranks, rank)) Abort(*why);
  held_ranks.push_back(rank);
}

void Release(Rank rank) {
  // Locks may be released out of order (a unique_lock moved away); drop the newest of the rank.
  auto it = std::find(held_ranks.rbegin(), held_ranks.rend(), rank);
  // base() of a reverse iterator points one past its element, hence the std::next. A rank that is
  // not held is ignored.
  if (it != held_ranks.rend()) held_ranks.erase(std::next(it).base());
}

void AssertNotHeld(Rank rank) {
  if constexpr (!kChecked) return;
  for (Rank h : held_ranks) {
    if (h >= rank)
      Abort("a call that must not be made under " + std::string(Name(rank)) + " holds " + std::string(Name(h)));
  }
}

}  // namespace ot::registry::lockrank
