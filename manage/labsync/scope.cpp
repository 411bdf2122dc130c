/*
 * Decides which paths of a lab folder a pass may touch. A ScopeSet collects globs as ScopeChanges
 * are applied, ScopeFunc joins a snapshot of them with the git-tracked files, and CompileScope
 * turns the result into a CompiledScope whose Match is asked path by path. Globs are compiled to
 * tokens and matched by tracking reachable positions, without backtracking. Precedence lives in
 * Match: exclusions beat deferred globs, which beat included and deleted ones.
 */
#include "manage/labsync/scope.h"

#include <algorithm>

#include "base/printfmt/printfmt.h"
#include "core/filesystem/filelayout/scratch.h"
#include "manage/labsync/git.h"

namespace ot::labsync {

namespace {

constexpr std::string_view kStateDir = ".ot-gcs-sync";
constexpr std::string_view kGitDir = ".git";

// The path itself or anything below it.
bool Under(std::string_view path, std::string_view folder) {
  if (!path.starts_with(folder)) return false;
  // The character after the prefix must be a slash, so ".git/config" is under ".git" but
  // ".gitignore" is not.
  return path.size() == folder.size() || path[folder.size()] == '/';
}

std::string_view LastElement(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

Glob::Glob(std::string_view glob) {
  if (glob.starts_with('/')) glob.remove_prefix(1);
  for (size_t i = 0; i < glob.size(); ++i) {
    char c = glob[i];
    if (c == '*' && i + 1 < glob.size() && glob[i + 1] == '*') {
      tokens_.push_back({Kind::kDoubleStar, 0});
      ++i;
    } else if (c == '*') {
      tokens_.push_back({Kind::kStar, 0});
    } else if (c == '?') {
      tokens_.push_back({Kind::kQuestion, 0});
    } else {
      tokens_.push_back({Kind::kLiteral, c});
    }
  }
}

// Matching by the set of token positions reachable after each character, so a glob full of
// stars costs glob length times path length, never more.
bool Glob::Matches(std::string_view path) const {
  // State i means that the first i tokens have matched the characters read so far; state n means
  // the whole glob has.
  const size_t n = tokens_.size();
  std::vector<char> at(n + 1, 0);
  std::vector<char> next(n + 1, 0);
  // Stars may match the empty run: a position before a star also reaches the one after it.
  auto close = [&](std::vector<char>& states) {
    // Going upwards lets one sweep carry a state across several stars in a row.
    for (size_t i = 0; i < n; ++i) {
      if (states[i] && (tokens_[i].kind == Kind::kStar || tokens_[i].kind == Kind::kDoubleStar)) states[i + 1] = 1;
    }
  };
  at[0] = 1;
  close(at);
  for (char c : path) {
    std::fill(next.begin(), next.end(), 0);
    bool any = false;
    for (size_t i = 0; i < n; ++i) {
      if (!at[i]) continue;
      const Token& t = tokens_[i];
      switch (t.kind) {
        case Kind::kLiteral:
          if (t.literal == c) next[i + 1] = 1, any = true;
          break;
        case Kind::kQuestion:
          if (c != '/') next[i + 1] = 1, any = true;
          break;
        case Kind::kStar:
          // A star stays at its own position after taking a character; close then adds the
          // position behind it. For "a*" and "ab", reading a gives positions 1 and 2, and reading
          // b keeps 1 and adds 2 again, so the path matches.
          if (c != '/') next[i] = 1, any = true;
          break;
        case Kind::kDoubleStar:
          next[i] = 1, any = true;
          break;
      }
    }
    if (!any) return false;
    close(next);
    at.swap(next);
  }
  // Only the end position counts, so a glob that matches just the beginning of a path is refused.
  return at[n] != 0;
}

// Every string is a valid glob here, so this does not fail; CompileGlobs still handles an error
// from it.
Result<Glob> CompileGlob(std::string_view glob) { return Glob(glob); }

Result<std::vector<Glob>> CompileGlobs(const std::vector<std::string>& globs) {
  std::vector<Glob> out;
  out.reserve(globs.size());
  for (const std::string& glob : globs) {
    auto compiled = CompileGlob(glob);
    if (!compiled) return Fail(printfmt::Errorf("lab sync: compiling glob %q: %w", glob, compiled.error()));
    out.push_back(std::move(*compiled));
  }
  return out;
}

// The visitor has no catch-all, so a new alternative does not compile until it is given a name.
// ChangeTypeName works the same way.
std::string ScopeTypeName(const BisyncScope& scope) {
  struct Namer {
    std::string operator()(std::monostate) const { return "<nil>"; }
    std::string operator()(const FullTree&) const { return "FullTree"; }
    std::string operator()(const IncludeOnly&) const { return "IncludeOnly"; }
  };
  return std::visit(Namer{}, scope);
}

std::string ChangeTypeName(const ScopeChange& change) {
  struct Namer {
    std::string operator()(std::monostate) const { return "<nil>"; }
    std::string operator()(const IncludePath&) const { return "IncludePath"; }
    std::string operator()(const IncludePathDeferring&) const { return "IncludePathDeferring"; }
    std::string operator()(const ReleaseDeferred&) const { return "ReleaseDeferred"; }
    std::string operator()(const DeletingPath&) const { return "DeletingPath"; }
    std::string operator()(const DeletedPath&) const { return "DeletedPath"; }
  };
  return std::visit(Namer{}, change);
}

Result<CompiledScope> CompileScope(const BisyncScope& scope) {
  if (std::holds_alternative<FullTree>(scope)) return CompiledScope{.full = true};
  const IncludeOnly* only = std::get_if<IncludeOnly>(&scope);
  if (only == nullptr) return Fail(printfmt::Errorf("lab sync: nil or unknown scope %s", ScopeTypeName(scope)));
  CompiledScope out;
  OT_ASSIGN_OR_RETURN(out.includes, CompileGlobs(only->IncludeGlobs));
  OT_ASSIGN_OR_RETURN(out.deleted, CompileGlobs(only->DeletedGlobs));
  OT_ASSIGN_OR_RETURN(out.deferred, CompileGlobs(only->DeferredGlobs));
  out.exclude.insert(only->ExcludeFiles.begin(), only->ExcludeFiles.end());
  return out;
}

bool MatchesAny(const std::vector<Glob>& patterns, std::string_view path) {
  return std::any_of(patterns.begin(), patterns.end(), [&](const Glob& g) { return g.Matches(path); });
}

bool CompiledScope::Match(std::string_view path) const {
  // The fixed exclusions come before the full check, so even FullTree cannot reach git's or the
  // mirror's own state, nor partial files.
  if (Under(path, kStateDir) || Under(path, kGitDir)) return false;
  if (filelayout::PartialFile(LastElement(path))) return false;
  if (full) return true;
  if (exclude.contains(std::string(path))) return false;
  if (MatchesAny(deferred, path)) return false;
  if (MatchesAny(includes, path)) return true;
  // Deleted paths stay in scope, because a pass has to be able to touch the remote copies it is to
  // remove.
  return MatchesAny(deleted, path);
}

// Deferred globs and the fixed exclusions are not consulted, so a true result does not by itself
// mean that a pass may touch the path; Match answers that.
bool CompiledScope::DeliberatelyDeleted(std::string_view path) const {
  return !exclude.contains(std::string(path)) && MatchesAny(deleted, path);
}

// ---- scope sets ----

std::vector<std::string>& ScopeSet::list(List which) {
  // Hands out a reference to a guarded vector, so the caller must already hold mu_ and keep it
  // while using the result.
  switch (which) {
    case List::kIncluded:
      return included_;
    case List::kDeleted:
      return deleted_;
    case List::kDeferred:
      return deferred_;
  }
  return included_;  // unreachable: every list is named above
}

void ScopeSet::Add(List which, const std::string& glob) {
  std::lock_guard lock(mu_);
  std::vector<std::string>& l = list(which);
  if (std::find(l.begin(), l.end(), glob) == l.end()) l.push_back(glob);
}

void ScopeSet::Remove(List which, const std::string& glob) {
  std::lock_guard lock(mu_);
  std::erase(list(which), glob);
}

void ScopeSet::ReleaseUnder(const std::string& glob) {
  std::lock_guard lock(mu_);
  std::erase(deferred_, glob);
  if (glob.size() < 2 || !glob.ends_with("**")) return;
  std::string folder = glob.substr(0, glob.size() - 2);
  if (folder.empty() || !folder.ends_with('/')) return;
  std::erase_if(deferred_, [&](const std::string& entry) { return entry.starts_with(folder); });
}

IncludeOnly ScopeSet::Paths() const {
  std::lock_guard lock(mu_);
  // All three lists are copied under one lock, so they belong to the same moment. ExcludeFiles
  // stays empty here and is filled by ScopeFunc.
  return IncludeOnly{.IncludeGlobs = included_, .DeletedGlobs = deleted_, .DeferredGlobs = deferred_};
}

// Takes no lock itself: Add, Remove and ReleaseUnder each lock mu_, which is not recursive. A
// change with several steps can therefore be seen half done by Paths.
Status ScopeSet::Apply(const ScopeChange& change) {
  struct Applier {
    ScopeSet& set;
    Status operator()(std::monostate) const {
      return printfmt::Errorf("lab sync: nil or unknown scope change %s", ChangeTypeName(std::monostate{}));
    }
    Status operator()(const IncludePath& c) const {
      set.Add(List::kIncluded, c.Glob);
      return {};
    }
    Status operator()(const IncludePathDeferring& c) const {
      // Deferred goes first, so a snapshot taken between the two steps does not admit the deferred
      // files through the new include glob.
      set.Add(List::kDeferred, c.Deferred);
      set.Add(List::kIncluded, c.Glob);
      return {};
    }
    Status operator()(const ReleaseDeferred& c) const {
      set.Remove(List::kDeferred, c.Glob);
      return {};
    }
    Status operator()(const DeletingPath& c) const { return deleting(c.Glob); }
    Status operator()(const DeletedPath& c) const { return deleting(c.Glob); }
    Status deleting(const std::string& glob) const {
      set.Add(List::kIncluded, glob);
      set.Add(List::kDeleted, glob);
      // Deferred globs beat deleted ones in Match, so an entry left below this folder would keep
      // its remote copies out of reach of the deleting pass.
      set.ReleaseUnder(glob);
      return {};
    }
  };
  return std::visit(Applier{*this}, change);
}

ScopeProvider ScopeFunc(std::string dir, PathsProvider paths, log::Logger& logger) {
  // Tracked files are read on each call, so a new commit counts from the next scope on. The logger
  // is held by reference and must outlive the returned function.
  return [dir = std::move(dir), paths = std::move(paths), &logger]() -> BisyncScope {
    std::vector<std::string> tracked;
    auto found = TrackedPaths(dir);
    if (!found) {
      logger.Warn("labsync: reading git-tracked paths; syncing include globs unguarded this tick",
                  {{"dir", dir}, {"error", found.error()}});
    } else if (found->has_value()) {
      tracked.assign((*found)->begin(), (*found)->end());  // a std::set: already in byte order
    }
    // Without a provider the scope has no globs and so admits nothing.
    IncludeOnly scope = paths ? paths() : IncludeOnly{};
    // Replaces whatever exclusions the provider returned; the tracked files are the only ones
    // used.
    scope.ExcludeFiles = std::move(tracked);
    return scope;
  };
}

}  // namespace ot::labsync
