// The registry's lock order, checked in debug builds.
//
//   lockrank::Mutex<lockrank::kExperimentMu> mu;
//   std::lock_guard lock(mu);   // aborts, when checked, if a lock of equal or higher rank is held
//
// Outermost first: a registered experiment's `load`, `switching` (one whole admission under
// ReplaceResident), `experimentMu`, then the lab experiment's own locks (`files`, then `mu`),
// which the registry reaches only through calls made with no registry mutex but `load` and
// `switching` held. The leaves (`openMu`, the change listener's mutex, the run tracker's, the
// boot record's and the mirror manager's mutexes) may be taken under any of these, and nothing
// is taken while a leaf is held. Two locks of one rank are never held together: two `load`
// locks would deadlock two acquisitions that each wait for the other's experiment.
//
// Thread safety: the held ranks are per thread; a Mutex is as thread-safe as std::mutex.
#pragma once

#include <mutex>
#include <optional>
#include <span>
#include <string>

namespace ot::registry::lockrank {

enum Rank : int {
  kLoad = 10,
  kSwitching = 20,
  kExperimentMu = 30,
  kLeaf = 90,  // openMu, the listener, the run tracker, the boot record, the mirror manager
};

std::string_view Name(Rank rank);

// Why taking `next` while `held` (in the order taken) are held breaks the order; none when it
// keeps it.
std::optional<std::string> Violation(std::span<const Rank> held, Rank next);

// Whether the checks below run: debug builds, and builds that ask for them (the sanitizer builds).
#if !defined(NDEBUG) || defined(OT_LOCK_RANK_CHECKS)
inline constexpr bool kChecked = true;
#else
inline constexpr bool kChecked = false;
#endif

// When checked: abort with the violation when taking `rank` breaks the order, else note it held.
void Acquire(Rank rank);
void Release(Rank rank);
// When checked: abort when a lock of `rank` or an inner one is held, for calls that must not
// be made under it (a lab experiment operation that waits, a listener).
void AssertNotHeld(Rank rank);

// A std::mutex that checks the order in debug builds; BasicLockable, so std::lock_guard and
// std::unique_lock work with it (std::condition_variable_any waits on it).
template <Rank R>
class Mutex {
 public:
  void lock() {
    if constexpr (kChecked) Acquire(R);
    mu_.lock();
  }
  bool try_lock() {
    if (!mu_.try_lock()) return false;
    if constexpr (kChecked) Acquire(R);
    return true;
  }
  void unlock() {
    if constexpr (kChecked) Release(R);
    mu_.unlock();
  }

 private:
  std::mutex mu_;
};

}  // namespace ot::registry::lockrank
