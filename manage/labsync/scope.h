// Which files of a lab folder a bucket pass may touch.
//
//   labsync::IncludeOnly scope{.IncludeGlobs = {"/wb/sc/**"}, .DeferredGlobs = {"/wb/sc/experiments/**"}};
//   OT_ASSIGN_OR_RETURN(labsync::CompiledScope compiled, labsync::CompileScope(scope));
//   compiled.Match("wb/sc/config.yaml");              // true
//   compiled.Match("wb/sc/experiments/e1/data.db");   // false until the deferred glob is released
//
// Paths are relative to the lab folder, "/" between elements, no leading "/". Globs know three
// wildcards: "**" (any run of characters, "/" included), "*" (any run without "/") and "?" (one
// character other than "/"); every other character stands for itself, and a glob matches a
// whole path. A file belongs either to git or to the bucket: the scope of a pass leaves out
// every file of the checkout's current commit (ScopeFunc).
//
// A CompiledScope is immutable and may be read from any thread. A ScopeSet guards itself; each
// operation holds its lock only for its own duration.
#pragma once

#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/errors/status.h"
#include "base/log/log.h"

namespace ot::labsync {

// Every path of the lab folder but the fixed exclusions (git's and the mirror's own state,
// partial files).
struct FullTree {};
// Only the paths the globs admit. ExcludeFiles are exact relative paths.
struct IncludeOnly {
  std::vector<std::string> IncludeGlobs{};
  std::vector<std::string> ExcludeFiles{};
  std::vector<std::string> DeletedGlobs{};
  std::vector<std::string> DeferredGlobs{};
  bool operator==(const IncludeOnly&) const = default;
};
// The empty alternative stands for a scope nobody chose; compiling it fails.
using BisyncScope = std::variant<std::monostate, FullTree, IncludeOnly>;

// One compiled glob: a run of literal text and wildcards, matched against a whole path.
class Glob {
 public:
  explicit Glob(std::string_view glob);
  bool Matches(std::string_view path) const;

 private:
  enum class Kind { kLiteral, kStar, kDoubleStar, kQuestion };
  struct Token {
    Kind kind;
    char literal;
  };
  std::vector<Token> tokens_;
};

struct CompiledScope {
  bool full = false;
  std::vector<Glob> includes{};
  std::vector<Glob> deleted{};
  std::vector<Glob> deferred{};
  std::set<std::string> exclude{};

  // Whether a pass may touch the path.
  bool Match(std::string_view path) const;
  // Not excluded, and matched by a deleted glob: its remote copy goes on purpose.
  bool DeliberatelyDeleted(std::string_view path) const;
};

Result<Glob> CompileGlob(std::string_view glob);
Result<std::vector<Glob>> CompileGlobs(const std::vector<std::string>& globs);
// "lab sync: compiling glob %q: ..." for a bad glob, "lab sync: nil or unknown scope %T" for
// the empty alternative.
Result<CompiledScope> CompileScope(const BisyncScope& scope);
bool MatchesAny(const std::vector<Glob>& patterns, std::string_view path);

// ---- changes of a lab's scope set ----

struct IncludePath {
  std::string Glob;
};
struct IncludePathDeferring {
  std::string Glob;
  std::string Deferred;
};
struct ReleaseDeferred {
  std::string Glob;
};
struct DeletingPath {
  std::string Glob;
};
struct DeletedPath {
  std::string Glob;
};
// The empty alternative is a change nobody made; applying it fails.
using ScopeChange =
    std::variant<std::monostate, IncludePath, IncludePathDeferring, ReleaseDeferred, DeletingPath, DeletedPath>;

// The globs collected for one lab, each list without duplicates and in insertion order.
class ScopeSet {
 public:
  enum class List { kIncluded, kDeleted, kDeferred };
  void Add(List list, const std::string& glob);
  void Remove(List list, const std::string& glob);
  // Drops the glob from the deferred list and, for a folder glob ("dir/**"), every deferred
  // entry below that folder.
  void ReleaseUnder(const std::string& glob);
  // A snapshot: later changes do not reach it.
  IncludeOnly Paths() const;
  // The set's side of a change ("lab sync: nil or unknown scope change %T" for the empty one).
  Status Apply(const ScopeChange& change);

 private:
  std::vector<std::string>& list(List which);
  mutable std::mutex mu_;
  std::vector<std::string> included_;
  std::vector<std::string> deleted_;
  std::vector<std::string> deferred_;
};

// The type name a "%T" prints for a scope or change alternative.
std::string ScopeTypeName(const BisyncScope& scope);
std::string ChangeTypeName(const ScopeChange& change);

using ScopeProvider = std::function<BisyncScope()>;
using PathsProvider = std::function<IncludeOnly()>;
// The scope of each pass: the paths provider's globs with every git-tracked file of `dir`
// excluded (sorted). A failure to read the tracked files is logged and that pass runs without
// them.
ScopeProvider ScopeFunc(std::string dir, PathsProvider paths, log::Logger& logger);

}  // namespace ot::labsync
