// The bucket mirror's path lock: a folder that belongs to a registered lab experiment is lent to
// the mirror only while that experiment's files are free; every other folder is always lent.
#include <filesystem>
#include <mutex>

#include "base/printfmt/printfmt.h"
#include "manage/laboratory/registry/registry.h"

namespace ot::registry {

namespace {

// Whether `dir` is `folder` or lies inside it, by a relative path that never climbs out.
bool Inside(const std::filesystem::path& folder, const std::filesystem::path& dir) {
  if (folder.empty()) return false;
  std::filesystem::path rel = dir.lexically_normal().lexically_relative(folder.lexically_normal());
  if (rel.empty() || rel.is_absolute()) return false;
  auto first = rel.begin();
  return first == rel.end() || *first != "..";
}

std::pair<std::function<void()>, bool> Granted() {
  return {[] {}, true};
}

// The experiment's own release, kept alive with the experiment it unlocks and run at most once;
// a refusal gets a release that does nothing, so a caller that calls it anyway is safe.
std::pair<std::function<void()>, bool> Held(LabExperimentPtr owner,
                                            std::pair<labexperiment::LabExperiment::Release, bool> answer) {
  if (!answer.second || !answer.first) return {[] {}, false};
  auto once = std::make_shared<std::once_flag>();
  return {[owner = std::move(owner), release = std::move(answer.first), once] { std::call_once(*once, release); },
          true};
}

}  // namespace

// Folders are asked for under the table's lock; the experiments' file locks are taken by the
// callers after it was released.
LabExperimentPtr Registry::experimentOwning(const std::string& dir) const {
  std::lock_guard lock(experiment_mu_);
  for (const auto& [id, entry] : experiments_) {
    // Fakes in tests hold no lab experiment and no folder.
    LabExperimentPtr lab = entry->experiment->Lab();
    if (lab != nullptr && Inside(lab->Dir(), dir)) return lab;
  }
  return nullptr;
}

std::pair<std::function<void()>, bool> Registry::MirrorPaths::ReadAccess(const std::string& dir) const {
  std::shared_ptr<Registry> registry = registry_.lock();
  if (!registry) return Granted();
  LabExperimentPtr owner = registry->experimentOwning(dir);
  if (!owner) return Granted();
  auto answer = owner->TryReadFiles();
  return Held(std::move(owner), std::move(answer));
}

std::pair<std::function<void()>, bool> Registry::MirrorPaths::WriteAccess(const std::string& dir) const {
  std::shared_ptr<Registry> registry = registry_.lock();
  if (!registry) return Granted();
  LabExperimentPtr owner = registry->experimentOwning(dir);
  if (!owner) return Granted();
  auto answer = owner->TryReplaceFiles();
  return Held(std::move(owner), std::move(answer));
}

namespace {

class PathLockOverRegistry final : public labsync::PathLock {
 public:
  explicit PathLockOverRegistry(Registry::MirrorPaths paths) : paths_(std::move(paths)) {}
  std::pair<Release, bool> ReadAccess(const std::string& dir) const override { return paths_.ReadAccess(dir); }
  std::pair<Release, bool> WriteAccess(const std::string& dir) const override { return paths_.WriteAccess(dir); }

 private:
  Registry::MirrorPaths paths_;
};

}  // namespace

std::shared_ptr<const labsync::PathLock> Registry::mirrorPathLock() {
  return std::make_shared<PathLockOverRegistry>(Mirror());
}

Result<std::function<void()>> Registry::holdExperimentsUnder(const std::string& folder) const {
  std::vector<LabExperimentPtr> inside;
  {
    std::lock_guard lock(experiment_mu_);
    for (const auto& [id, entry] : experiments_) {
      LabExperimentPtr lab = entry->experiment->Lab();
      if (lab != nullptr && Inside(folder, lab->Dir())) inside.push_back(std::move(lab));
    }
  }
  // Locks are taken after the table's lock is released, as for the mirror's own asks.
  std::vector<std::function<void()>> releases;
  auto release_all = [](std::vector<std::function<void()>>& held) {
    for (auto& release : held) release();
    held.clear();
  };
  for (LabExperimentPtr& exp : inside) {
    auto [release, ok] = Held(exp, exp->TryReplaceFiles());
    if (!ok) {
      release_all(releases);
      return Fail(printfmt::Errorf("experiment %s is using its files", exp->Dir()));
    }
    releases.push_back(std::move(release));
  }
  return std::function<void()>([releases = std::move(releases), release_all]() mutable { release_all(releases); });
}

}  // namespace ot::registry
