// The bucket mirror's path lock: a folder that belongs to a registered lab experiment is lent to
// the mirror only while that experiment's files are free; every other folder is always lent.
#include <filesystem>
#include <mutex>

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

}  // namespace ot::registry
