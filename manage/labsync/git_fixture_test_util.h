// Git repositories for tests: bare remotes in a scratch folder and a helper clone that adds
// commits to them, driven by the git command with the host's configuration shut out.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "base/testing/scratch_dir.h"

namespace ot::labsync::testing {

class GitFixture {
 public:
  GitFixture() : dir_("labsync-git") {}

  const std::filesystem::path& root() const { return dir_.path(); }

  // Runs git in `cwd`; returns its standard output, throws on failure.
  std::string Git(const std::filesystem::path& cwd, const std::string& args) const {
    std::string cmd = "cd '" + cwd.string() + "' && HOME='" + dir_.path().string() +
                      "' GIT_CONFIG_NOSYSTEM=1 git -c user.name=tester -c user.email=t@example.com "
                      "-c init.defaultBranch=main -c protocol.file.allow=always " +
                      args + " 2>/dev/null";
    std::string out;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (p == nullptr) throw std::runtime_error("popen");
    char buf[4096];
    while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    if (::pclose(p) != 0) throw std::runtime_error("git " + args + " failed");
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
  }

  // An empty bare repository; returns its path (the remote URL of the tests).
  std::string Bare(const std::string& name) const {
    std::filesystem::path p = dir_.path() / (name + ".git");
    std::filesystem::create_directories(p);
    Git(p, "init -q --bare");
    return p.string();
  }

  // Commits `file` with `content` on `branch` of the remote through a helper clone; returns
  // the new commit's full hash.
  std::string Commit(const std::string& remote, const std::string& branch, const std::string& file,
                     const std::string& content) const {
    std::filesystem::path work = dir_.path() / ("work-" + std::to_string(++counter_));
    Git(dir_.path(), "clone -q '" + remote + "' '" + work.string() + "'");
    if (Git(work, "ls-remote --heads origin " + branch).empty()) {
      Git(work, "checkout -q -b " + branch);
    } else {
      Git(work, "checkout -q " + branch);
    }
    std::filesystem::create_directories((work / file).parent_path());
    FILE* f = std::fopen((work / file).c_str(), "wb");
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
    Git(work, "add -A");
    Git(work, "commit -q -m 'remote change'");
    Git(work, "push -q origin " + branch);
    return Git(work, "rev-parse HEAD");
  }

  std::string Head(const std::string& remote, const std::string& branch) const {
    return Git(remote, "rev-parse refs/heads/" + branch);
  }

  ot::testing::ScratchDir& scratch() { return dir_; }

 private:
  ot::testing::ScratchDir dir_;
  mutable int counter_ = 0;
};

}  // namespace ot::labsync::testing
