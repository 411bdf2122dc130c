/*
 * Brings a lab folder into line with a branch of a git remote through libgit2, and reports on
 * existing checkouts. A sync looks at the folder first: an empty one is cloned, or published if
 * the remote has no branches, and a checkout of the requested URL goes through commit, fetch,
 * comparison and push. Other states, and diverged histories, end in a ClashError unless the
 * request says which side wins. Library handles sit in owning wrappers, and a failed call's
 * message must be fetched with git::LastError before further libgit2 calls replace it. InitGit has
 * to run before any of this, and the public functions that use libgit2 call it themselves.
 */
#include "manage/labsync/git.h"

#include <git2.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "base/printfmt/printfmt.h"
#include "manage/labsync/git_handles.h"
#include "manage/labsync/net_stream.h"

namespace ot::labsync {

namespace fs = std::filesystem;

namespace {

constexpr const char* kOrigin = "origin";
// The plus lets tracking references follow a remote branch whose history was rewritten, so
// RelationToRemote compares against what the remote holds now.
constexpr const char* kFetchSpec = "+refs/heads/*:refs/remotes/origin/*";
constexpr std::string_view kCommitMessage = "lab sync: commit local changes";
constexpr std::string_view kPublishMessage = "lab sync: publish local content";
// The token is sent as the password; this is the user name that goes with it.
constexpr std::string_view kTokenUser = "x-access-token";
// libgit2 refuses an empty signature; a boot sync may run as nobody in particular.
constexpr const char* kFallbackName = "lab sync";
constexpr const char* kFallbackEmail = "lab-sync";

std::string BranchRef(const std::string& branch) { return "refs/heads/" + branch; }
// For "main" this gives "refs/remotes/origin/main", the place where kFetchSpec stores the fetched
// branch.
std::string TrackingRef(const std::string& branch) { return std::string("refs/remotes/") + kOrigin + "/" + branch; }
// Names the same branch on both sides and carries no plus; Push adds one when it has to overwrite.
std::string PushSpec(const std::string& branch) { return BranchRef(branch) + ":" + BranchRef(branch); }

// One answer per operation: libgit2 asks again after every refusal, and a wrong token would
// otherwise be offered for ever.
struct Auth {
  std::string token;
  // Counts the times the token was offered. Each fetch or push builds a new Progress, so each
  // starts again at zero.
  int answers = 0;
};

// The payload of every remote callback: the context (which ends a local transfer, where no socket
// is involved), the credentials and a push's refusals.
struct Progress {
  // Not owned; the context must outlive the operation, as must the Progress itself, since libgit2
  // keeps only a pointer to it.
  const Context* ctx;
  Auth auth;
  std::string rejected{};  // a push's refusal of a reference, which is not the push's own result
};

// Offers the token once. With no token, on a second request, or when the server does not accept a
// plain user and password, it returns GIT_PASSTHROUGH, which libgit2 treats as if no callback were
// set.
int Credentials(git_credential** out, const char*, const char*, unsigned int allowed, void* payload) {
  Auth* auth = &static_cast<Progress*>(payload)->auth;
  if (auth->token.empty() || auth->answers > 0 || (allowed & GIT_CREDENTIAL_USERPASS_PLAINTEXT) == 0) {
    return GIT_PASSTHROUGH;
  }
  ++auth->answers;
  // libgit2 copies both strings, so the temporary user name may go at the end of the statement.
  return git_credential_userpass_plaintext_new(out, std::string(kTokenUser).c_str(), auth->token.c_str());
}

// A non-zero return makes libgit2 abandon the transfer, so a finished context is noticed at the
// next progress report.
int TransferProgress(const git_indexer_progress*, void* payload) {
  return static_cast<Progress*>(payload)->ctx->Done() ? -1 : 0;
}

// Call this after the options' init function, which would otherwise overwrite the callbacks. The
// payload is a plain pointer, so progress must live until the operation returns.
void SetCallbacks(git_remote_callbacks& cb, Progress& progress) {
  cb.credentials = Credentials;
  cb.transfer_progress = TransferProgress;
  cb.payload = &progress;
}

int PushUpdate(const char* refname, const char* status, void* payload) {
  // A null status means the reference was accepted. Returning 0 in either case lets the push
  // finish, and Push turns the noted refusal into an error afterwards.
  if (status != nullptr) static_cast<Progress*>(payload)->rejected = std::string(refname) + ": " + status;
  return 0;
}

Result<git::Repo> OpenRepo(const std::string& dir) {
  git_repository* repo = nullptr;
  // Without NO_SEARCH libgit2 would climb to parent folders, and a lab inside some other checkout
  // would end up operating on that one.
  if (git_repository_open_ext(&repo, dir.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) != 0) {
    return Fail(git::LastError());
  }
  return git::Repo(repo);
}

// An absent origin gives an empty string, which Reconcile uses to tell a missing remote from a
// wrong one.
std::string OriginURL(git_repository* repo) {
  git_remote* raw = nullptr;
  if (git_remote_lookup(&raw, repo, kOrigin) != 0) return "";
  git::Remote remote(raw);
  const char* url = git_remote_url(remote.get());
  return url != nullptr ? url : "";
}

Result<std::string> ShortHead(git_repository* repo) {
  git_oid oid;
  // Follows HEAD through its branch to a commit, and fails when the branch has no commit yet.
  if (git_reference_name_to_id(&oid, repo, "HEAD") != 0) return Fail(Error::Wrap(git::LastError(), "resolving HEAD"));
  char hex[GIT_OID_HEXSZ + 1] = {};
  git_oid_tostr(hex, sizeof hex, &oid);
  // The length is fixed at seven digits. InspectLab shortens the same way, so the two results can
  // be compared.
  return std::string(hex, 7);
}

Result<git::Signature> MakeSignature(const Author& author) {
  // Name and email fall back separately, so an author with only a name keeps it.
  const char* name = author.Name.empty() ? kFallbackName : author.Name.c_str();
  const char* email = author.Email.empty() ? kFallbackEmail : author.Email.c_str();
  git_signature* sig = nullptr;
  if (git_signature_now(&sig, name, email) != 0) return Fail(git::LastError());
  return git::Signature(sig);
}

// A file counts as changed when index or working tree differ from HEAD; untracked files count,
// ignored ones do not.
Result<bool> HasChanges(git_repository* repo) {
  git_status_options opts;
  git_status_options_init(&opts, GIT_STATUS_OPTIONS_VERSION);
  opts.show = GIT_STATUS_SHOW_INDEX_AND_WORKDIR;
  opts.flags = GIT_STATUS_OPT_INCLUDE_UNTRACKED | GIT_STATUS_OPT_RECURSE_UNTRACKED_DIRS;
  git_status_list* raw = nullptr;
  if (git_status_list_new(&raw, repo, &opts) != 0) return Fail(git::LastError());
  git::StatusList list(raw);
  size_t n = git_status_list_entrycount(list.get());
  for (size_t i = 0; i < n; ++i) {
    const git_status_entry* e = git_status_byindex(list.get(), i);
    // One differing entry is enough, so the loop stops there.
    if (e->status != GIT_STATUS_CURRENT && (e->status & GIT_STATUS_IGNORED) == 0) return true;
  }
  return false;
}

// Stages every file the ignore rules admit, deletions included; returns the tree written.
Result<git_oid> StageAll(git_repository* repo) {
  git_index* raw = nullptr;
  if (git_repository_index(&raw, repo) != 0) return Fail(git::LastError());
  git::Index index(raw);
  // The first call adds new and changed files. The second goes over the entries already tracked
  // and drops those whose file is gone. Writing the index to disk keeps it in step with the commit
  // that follows; otherwise the next status would report differences again.
  if (git_index_add_all(index.get(), nullptr, GIT_INDEX_ADD_DEFAULT, nullptr, nullptr) != 0 ||
      git_index_update_all(index.get(), nullptr, nullptr, nullptr) != 0 || git_index_write(index.get()) != 0) {
    return Fail(git::LastError());
  }
  git_oid tree;
  if (git_index_write_tree(&tree, index.get()) != 0) return Fail(git::LastError());
  return tree;
}

// Commits the tree on HEAD (its first commit when HEAD is unborn). `allow_empty` false: a tree
// equal to HEAD's makes no commit, which is success.
Status CommitTree(git_repository* repo, const git_oid& tree_id, std::string_view message, const Author& author,
                  bool allow_empty) {
  OT_ASSIGN_OR_RETURN(git::Signature sig, MakeSignature(author));
  git_tree* tree_raw = nullptr;
  if (git_tree_lookup(&tree_raw, repo, &tree_id) != 0) return git::LastError();
  git::Tree tree(tree_raw);
  // Stays null when HEAD has no commit yet, which makes the new commit a root commit.
  git::Commit parent;
  git_oid head;
  if (git_reference_name_to_id(&head, repo, "HEAD") == 0) {
    git_commit* p = nullptr;
    if (git_commit_lookup(&p, repo, &head) != 0) return git::LastError();
    parent.reset(p);
    // HasChanges can report a difference that staging resolves to the same tree, for example when
    // an edit in the index was undone on disk.
    if (!allow_empty && git_oid_equal(git_commit_tree_id(parent.get()), &tree_id)) return {};
  }
  // Without a parent this slot holds null, but the count passed below is then 0 and the slot is
  // not read.
  const git_commit* parents[1] = {parent.get()};
  git_oid made;
  std::string text(message);
  // Updating "HEAD" moves the branch it points to, or creates that branch if it has no commit yet.
  if (git_commit_create(&made, repo, "HEAD", sig.get(), sig.get(), nullptr, text.c_str(), tree.get(),
                        parent ? 1 : 0, parents) != 0) {
    return git::LastError();
  }
  return {};
}

// Has to run before StageAll, so that the rules already apply to the first commit and the file
// itself becomes part of it.
Status SeedIgnore(const SyncRequest& req) {
  fs::path file = fs::path(req.Dir) / ".gitignore";
  struct stat st;
  // Writes only when the name is surely absent. lstat does not follow links, so even a dangling
  // .gitignore link counts as present, and an error other than ENOENT leaves the folder alone.
  if (::lstat(file.c_str(), &st) == 0 || errno != ENOENT) return {};
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << kSeededIgnore;
  // Closing flushes the buffer, so a write that fails late, on a full disk for instance, still
  // shows in the check below.
  out.close();
  if (!out) return printfmt::Errorf("lab %q: seeding .gitignore: %s", req.LabID, std::strerror(errno));
  fs::permissions(file, fs::perms(0644), fs::perm_options::replace);
  return {};
}

// Pushes the branch to the one of the same name. With force the remote branch is replaced whatever
// it holds; without it a remote with other commits refuses the update.
Status Push(const Context& ctx, git_repository* repo, const SyncRequest& req, bool force) {
  git_remote* raw = nullptr;
  if (git_remote_lookup(&raw, repo, kOrigin) != 0) return git::LastError(req.RepoURL);
  git::Remote remote(raw);
  std::string spec = (force ? "+" : "") + PushSpec(req.Branch);
  // libgit2 wants mutable strings, so this points into spec, which must stay alive and unchanged
  // until the push returns.
  char* specs[1] = {spec.data()};
  git_strarray refspecs{specs, 1};
  Progress progress{&ctx, {req.Token, 0}, {}};
  git_push_options opts;
  git_push_options_init(&opts, GIT_PUSH_OPTIONS_VERSION);
  SetCallbacks(opts.callbacks, progress);
  opts.callbacks.push_update_reference = PushUpdate;
  NetContextScope scope(ctx);
  // The URL goes along so that credentials in it are cut from the message.
  if (git_remote_push(remote.get(), &refspecs, &opts) != 0) return git::LastError(req.RepoURL);
  // The push call can succeed although the server turned the branch down, so the note left by
  // PushUpdate is checked separately.
  if (!progress.rejected.empty()) return Error::New("rejected " + progress.rejected);
  return {};
}

Status ForcePush(const Context& ctx, git_repository* repo, const SyncRequest& req) {
  if (Status pushed = Push(ctx, repo, req, true); !pushed.ok()) return Error::Wrap(pushed.error(), "force-pushing");
  return {};
}

// Fails when the remote already exists, so RepointAndForcePush deletes it first. The handle is
// freed at once because later steps look the remote up by name.
Status CreateOrigin(git_repository* repo, const std::string& url) {
  git_remote* raw = nullptr;
  if (git_remote_create_with_fetchspec(&raw, repo, kOrigin, url.c_str(), kFetchSpec) != 0) {
    return git::LastError(url);
  }
  git_remote_free(raw);
  return {};
}

// A missing reference is an ordinary error here; EnsureBranch relies on it to try the next
// starting point.
Result<git::Commit> CommitAt(git_repository* repo, const char* ref) {
  git_oid oid;
  if (git_reference_name_to_id(&oid, repo, ref) != 0) return Fail(git::LastError());
  git_commit* c = nullptr;
  if (git_commit_lookup(&c, repo, &oid) != 0) return Fail(git::LastError());
  return git::Commit(c);
}

// Checks out the commit's tree without touching local edits that do not collide with it.
Status CheckoutKeeping(git_repository* repo, git_commit* commit) {
  git_checkout_options opts;
  git_checkout_options_init(&opts, GIT_CHECKOUT_OPTIONS_VERSION);
  // The safe strategy fails on a collision with a local edit instead of overwriting it.
  opts.checkout_strategy = GIT_CHECKOUT_SAFE;
  // Updates files and index but leaves HEAD where it was, so callers move HEAD or the branch
  // afterwards.
  if (git_checkout_tree(repo, reinterpret_cast<git_object*>(commit), &opts) != 0) return git::LastError();
  return {};
}

// Puts HEAD on the branch, creating the branch if needed. Files are switched before HEAD moves, so
// a collision with local edits returns an error while HEAD still names the old branch.
Status EnsureBranch(git_repository* repo, const std::string& branch) {
  const std::string ref = BranchRef(branch);
  git_reference* head_raw = nullptr;
  if (git_reference_lookup(&head_raw, repo, "HEAD") == 0) {
    git::Reference head(head_raw);
    git_reference* resolved = nullptr;
    const char* target = git_reference_symbolic_target(head.get());
    // Comparing the name alone covers a new repository whose branch has no commit yet, where
    // resolving HEAD would fail.
    if (target != nullptr && ref == target) return {};
    // Catches a HEAD that reaches the branch through a further symbolic reference.
    if (git_reference_resolve(&resolved, head.get()) == 0) {
      git::Reference r(resolved);
      if (ref == git_reference_name(r.get())) return {};
    }
  }
  git_reference* local_raw = nullptr;
  if (git_reference_lookup(&local_raw, repo, ref.c_str()) != 0) {
    auto start = CommitAt(repo, TrackingRef(branch).c_str());
    // Prefers the fetched remote branch, so that a new local branch continues its history, and
    // falls back to the current commit when the remote branch is not known.
    if (!start) start = CommitAt(repo, "HEAD");
    if (!start) return printfmt::Errorf("creating branch %s: %w", branch, start.error());
    git_reference* made = nullptr;
    // The last argument forbids replacing an existing branch.
    if (git_branch_create(&made, repo, branch.c_str(), start->get(), 0) != 0) {
      return printfmt::Errorf("creating branch %s: %w", branch, git::LastError());
    }
    git_reference_free(made);
    if (Status s = CheckoutKeeping(repo, start->get()); !s.ok()) {
      return printfmt::Errorf("creating branch %s: %w", branch, s.error());
    }
  } else {
    git_reference_free(local_raw);
    auto commit = CommitAt(repo, ref.c_str());
    if (!commit) return printfmt::Errorf("switching to branch %s: %w", branch, commit.error());
    if (Status s = CheckoutKeeping(repo, commit->get()); !s.ok()) {
      return printfmt::Errorf("switching to branch %s: %w", branch, s.error());
    }
  }
  if (git_repository_set_head(repo, ref.c_str()) != 0) {
    return printfmt::Errorf("switching to branch %s: %w", branch, git::LastError());
  }
  return {};
}

Status CommitLocalChanges(git_repository* repo, const Author& author) {
  OT_ASSIGN_OR_RETURN(bool changed, HasChanges(repo));
  if (!changed) return {};
  auto tree = StageAll(repo);
  if (!tree) return Error::Wrap(tree.error(), "staging local changes");
  // With allow_empty false, a tree equal to HEAD's is reported as success without a commit.
  if (Status s = CommitTree(repo, *tree, kCommitMessage, author, false); !s.ok()) {
    return Error::Wrap(s.error(), "committing local changes");
  }
  return {};
}

// Counts the tracking references through the payload pointer, as a C callback cannot capture. Only
// meaningful after a fetch.
bool HasRemoteBranches(git_repository* repo) {
  int count = 0;
  git_reference_foreach_glob(
      repo, "refs/remotes/origin/*",
      [](const char*, void* payload) {
        ++*static_cast<int*>(payload);
        return 0;
      },
      &count);
  return count > 0;
}

// Declared ahead because CloneInto needs it before its definition.
Status Fetch(const Context& ctx, git_repository* repo, const SyncRequest& req);

// A clone as init, remote and fetch, so that an empty remote (no branch at all) is seen as such
// and the branch is checked out from its remote-tracking reference.
enum class Cloned { kDone, kRemoteEmpty };
// For an empty remote, and on errors after the init, the new .git folder stays behind; Clone
// cleans it up.
Result<Cloned> CloneInto(const Context& ctx, const SyncRequest& req) {
  git_repository_init_options init;
  git_repository_init_options_init(&init, GIT_REPOSITORY_INIT_OPTIONS_VERSION);
  init.flags = GIT_REPOSITORY_INIT_MKPATH;
  std::string head = BranchRef(req.Branch);
  // Makes the unborn HEAD name the requested branch instead of a configured default.
  init.initial_head = head.c_str();
  git_repository* raw = nullptr;
  if (git_repository_init_ext(&raw, req.Dir.c_str(), &init) != 0) return Fail(git::LastError());
  git::Repo repo(raw);
  OT_RETURN_IF_ERROR(CreateOrigin(repo.get(), req.RepoURL));
  OT_RETURN_IF_ERROR(Fetch(ctx, repo.get(), req));
  if (!HasRemoteBranches(repo.get())) return Cloned::kRemoteEmpty;
  auto start = CommitAt(repo.get(), TrackingRef(req.Branch).c_str());
  // A remote with other branches but not this one is an error, which keeps it apart from the empty
  // remote that Clone would publish to.
  if (!start) return Fail(printfmt::Errorf("remote branch %s not found", req.Branch));
  git_reference* made = nullptr;
  if (git_branch_create(&made, repo.get(), req.Branch.c_str(), start->get(), 0) != 0) return Fail(git::LastError());
  git_reference_free(made);
  git_checkout_options opts;
  git_checkout_options_init(&opts, GIT_CHECKOUT_OPTIONS_VERSION);
  opts.checkout_strategy = GIT_CHECKOUT_FORCE;  // the folder was empty
  if (git_checkout_tree(repo.get(), reinterpret_cast<git_object*>(start->get()), &opts) != 0 ||
      git_repository_set_head(repo.get(), head.c_str()) != 0) {
    return Fail(git::LastError());
  }
  return Cloned::kDone;
}

// Starts a new history from the files on disk and makes it the remote's branch. Reconcile sends
// folders without .git here, and Clone comes here after removing the one it made for an empty
// remote.
Result<std::string> Publish(const Context& ctx, const SyncRequest& req) {
  git_repository_init_options opts;
  git_repository_init_options_init(&opts, GIT_REPOSITORY_INIT_OPTIONS_VERSION);
  opts.flags = GIT_REPOSITORY_INIT_MKPATH;
  std::string head = BranchRef(req.Branch);
  opts.initial_head = head.c_str();
  git_repository* raw = nullptr;
  if (git_repository_init_ext(&raw, req.Dir.c_str(), &opts) != 0) {
    return Fail(printfmt::Errorf("lab %q: initialising checkout: %w", req.LabID, git::LastError()));
  }
  git::Repo repo(raw);
  // A bare repository has no working tree and therefore nothing to stage.
  if (git_repository_workdir(repo.get()) == nullptr) {
    return Fail(printfmt::Errorf("lab %q: resolving worktree: %s", req.LabID, "the repository has no working tree"));
  }
  OT_RETURN_IF_ERROR(SeedIgnore(req));
  auto tree = StageAll(repo.get());
  if (!tree) return Fail(printfmt::Errorf("lab %q: staging: %w", req.LabID, tree.error()));
  if (Status s = CommitTree(repo.get(), *tree, kPublishMessage, req.Author, true); !s.ok()) {
    return Fail(printfmt::Errorf("lab %q: committing: %w", req.LabID, s.error()));
  }
  if (Status s = CreateOrigin(repo.get(), req.RepoURL); !s.ok()) {
    return Fail(printfmt::Errorf("lab %q: adding remote: %w", req.LabID, s.error()));
  }
  // The push is forced because the new root commit shares no history with whatever the remote
  // branch may hold.
  if (Status s = ForcePush(ctx, repo.get(), req); !s.ok()) return Fail(printfmt::Errorf("lab %q: %w", req.LabID, s.error()));
  return ShortHead(repo.get());
}

Result<std::string> Clone(const Context& ctx, const SyncRequest& req) {
  // Must be asked before CloneInto, which creates the folder.
  bool existed = fs::exists(req.Dir);
  auto cloned = CloneInto(ctx, req);
  if (!cloned || *cloned == Cloned::kRemoteEmpty) {
    // Leave the folder as it was found: missing, or empty.
    std::error_code ec;
    if (existed) {
      // Only .git is removed, so a folder that existed before the call survives.
      fs::remove_all(fs::path(req.Dir) / ".git", ec);
    } else {
      fs::remove_all(req.Dir, ec);
    }
  }
  if (!cloned) {
    return Fail(printfmt::Errorf("lab %q: cloning %s: %w", req.LabID, RedactURL(req.RepoURL), cloned.error()));
  }
  // The cleanup above has already removed the first repository, so Publish begins with its own
  // init.
  if (*cloned == Cloned::kRemoteEmpty) return Publish(ctx, req);
  auto repo = OpenRepo(req.Dir);
  if (!repo) return Fail(printfmt::Errorf("lab %q: cloning %s: %w", req.LabID, RedactURL(req.RepoURL), repo.error()));
  if (Status s = EnsureBranch(repo->get(), req.Branch); !s.ok()) {
    return Fail(printfmt::Errorf("lab %q: %w", req.LabID, s.error()));
  }
  return ShortHead(repo->get());
}

// The folder is emptied out before the remote is contacted, and Clone then finds it missing and
// creates it anew.
Result<std::string> ResetToRemote(const Context& ctx, const SyncRequest& req) {
  std::error_code ec;
  fs::remove_all(req.Dir, ec);  // removes links, never what they point at
  if (ec) return Fail(printfmt::Errorf("lab %q: clearing for reset: %s", req.LabID, ec.message()));
  return Clone(ctx, req);
}

// Keeps the checkout and its history, replaces its origin with the requested URL, and overwrites
// the branch there.
Result<std::string> RepointAndForcePush(const Context& ctx, const SyncRequest& req) {
  auto repo = OpenRepo(req.Dir);
  if (!repo) return Fail(printfmt::Errorf("lab %q: opening checkout: %w", req.LabID, repo.error()));
  // Deleting the remote also removes its tracking references, so commits of the old remote are not
  // taken for those of the new one.
  git_remote_delete(repo->get(), kOrigin);  // absent is fine
  if (Status s = CreateOrigin(repo->get(), req.RepoURL); !s.ok()) {
    return Fail(printfmt::Errorf("lab %q: setting remote: %w", req.LabID, s.error()));
  }
  if (Status s = ForcePush(ctx, repo->get(), req); !s.ok()) return Fail(printfmt::Errorf("lab %q: %w", req.LabID, s.error()));
  return ShortHead(repo->get());
}

// Seen from the local branch: kAhead means it holds the remote commit plus more, kBehind the
// reverse, and kDiverged that each side has commits the other lacks.
enum class Relation { kEqual, kAhead, kBehind, kDiverged };

Result<Relation> RelationToRemote(git_repository* repo) {
  git_reference* head_raw = nullptr;
  if (git_repository_head(&head_raw, repo) != 0) return Fail(Error::Wrap(git::LastError(), "resolving HEAD"));
  git::Reference head(head_raw);
  std::string tracking = TrackingRef(git_reference_shorthand(head.get()));
  git_oid remote_id;
  // Without a tracking reference the remote does not have this branch yet. Reporting kEqual sends
  // SyncCheckout on to its push, which creates it.
  if (git_reference_name_to_id(&remote_id, repo, tracking.c_str()) != 0) return Relation::kEqual;
  const git_oid* local_id = git_reference_target(head.get());
  if (local_id == nullptr) return Fail(Error::New("resolving local commit: HEAD has no target"));
  // Has to come before the ancestry tests, since a commit is not its own descendant and equal ones
  // would come out as diverged.
  if (git_oid_equal(local_id, &remote_id)) return Relation::kEqual;
  git_commit* c = nullptr;
  // The commit itself is not needed; the two lookups make a missing object fail with an error that
  // names the side.
  if (git_commit_lookup(&c, repo, local_id) != 0) return Fail(Error::Wrap(git::LastError(), "resolving local commit"));
  git_commit_free(c);
  if (git_commit_lookup(&c, repo, &remote_id) != 0) return Fail(Error::Wrap(git::LastError(), "resolving remote commit"));
  git_commit_free(c);
  // Answers 1 for yes, 0 for no and a negative value for an error. With remote A and local B built
  // on A it gives 1, so the local side is ahead.
  int ahead = git_graph_descendant_of(repo, local_id, &remote_id);
  if (ahead < 0) return Fail(Error::Wrap(git::LastError(), "computing ancestry"));
  if (ahead == 1) return Relation::kAhead;
  int behind = git_graph_descendant_of(repo, &remote_id, local_id);
  if (behind < 0) return Fail(Error::Wrap(git::LastError(), "computing ancestry"));
  return behind == 1 ? Relation::kBehind : Relation::kDiverged;
}

// The fetch already brought the remote commit: moving the branch and its files there is the
// fast-forward (local edits were committed before, so the tree is clean).
Status FastForward(git_repository* repo, const std::string& branch) {
  auto target = CommitAt(repo, TrackingRef(branch).c_str());
  if (!target) return target.error();
  // Files move before the branch does, so a failed checkout leaves the branch at its old commit.
  OT_RETURN_IF_ERROR(CheckoutKeeping(repo, target->get()));
  git_reference* head_raw = nullptr;
  if (git_repository_head(&head_raw, repo) != 0) return git::LastError();
  git::Reference head(head_raw);
  git_reference* moved = nullptr;
  // The text is recorded in the reference log.
  if (git_reference_set_target(&moved, head.get(), git_commit_id(target->get()), "lab sync: fast-forward") != 0) {
    return git::LastError();
  }
  git_reference_free(moved);
  return {};
}

Status Fetch(const Context& ctx, git_repository* repo, const SyncRequest& req) {
  git_remote* raw = nullptr;
  if (git_remote_lookup(&raw, repo, kOrigin) != 0) return git::LastError(req.RepoURL);
  git::Remote remote(raw);
  Progress progress{&ctx, {req.Token, 0}, {}};
  git_fetch_options opts;
  git_fetch_options_init(&opts, GIT_FETCH_OPTIONS_VERSION);
  SetCallbacks(opts.callbacks, progress);
  NetContextScope scope(ctx);
  // Null refspecs mean those configured for the remote, which CreateOrigin sets to kFetchSpec.
  if (git_remote_fetch(remote.get(), nullptr, &opts, nullptr) != 0) return git::LastError(req.RepoURL);
  return {};
}

// The order matters: the branch is settled first, so that local edits are committed onto it, and
// the commit comes before the fetch, so that those edits take part in the comparison and a
// fast-forward meets no uncommitted work.
Result<std::string> SyncCheckout(const Context& ctx, const SyncRequest& req) {
  auto opened = OpenRepo(req.Dir);
  if (!opened) return Fail(printfmt::Errorf("lab %q: opening checkout: %w", req.LabID, opened.error()));
  git_repository* repo = opened->get();
  if (Status s = EnsureBranch(repo, req.Branch); !s.ok()) return Fail(printfmt::Errorf("lab %q: %w", req.LabID, s.error()));
  if (git_repository_workdir(repo) == nullptr) {
    return Fail(printfmt::Errorf("lab %q: resolving worktree: %s", req.LabID, "the repository has no working tree"));
  }
  OT_RETURN_IF_ERROR(SeedIgnore(req));
  if (Status s = CommitLocalChanges(repo, req.Author); !s.ok()) {
    return Fail(printfmt::Errorf("lab %q: %w", req.LabID, s.error()));
  }
  if (Status s = Fetch(ctx, repo, req); !s.ok()) return Fail(printfmt::Errorf("lab %q: fetching: %w", req.LabID, s.error()));
  OT_ASSIGN_OR_RETURN(Relation relation, RelationToRemote(repo));
  if (relation == Relation::kDiverged) {
    switch (req.Reset) {
      case Reset::kToRemote:
        // Closes the repository before its folder is deleted. The raw pointer repo is dead from
        // here on, so nothing below this line in the case may use it.
        opened->reset();
        return ResetToRemote(ctx, req);
      case Reset::kToDisk:
        // The remote's own commits on this branch are replaced by the local ones.
        if (Status s = ForcePush(ctx, repo, req); !s.ok()) return Fail(printfmt::Errorf("lab %q: %w", req.LabID, s.error()));
        return ShortHead(repo);
      case Reset::kNone:
        return Fail(Error::Typed(ClashError{req.LabID, ClashKind::kDiverged}, "ClashError"));
    }
  }
  if (relation == Relation::kBehind) {
    if (Status s = FastForward(repo, req.Branch); !s.ok()) {
      return Fail(printfmt::Errorf("lab %q: pulling: %w", req.LabID, s.error()));
    }
  }
  // Runs for equal and fast-forwarded histories too: with nothing new it changes nothing, and a
  // branch the remote lacks is created here.
  if (Status s = Push(ctx, repo, req, false); !s.ok()) return Fail(printfmt::Errorf("lab %q: pushing: %w", req.LabID, s.error()));
  return ShortHead(repo);
}

enum class Folder { kEmpty, kCheckout, kFiles };

Folder Examine(const std::string& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  // A folder that cannot be listed, a missing one included, is treated as empty and leads to a
  // clone.
  if (ec || it == fs::directory_iterator()) return Folder::kEmpty;
  return IsCheckout(dir) ? Folder::kCheckout : Folder::kFiles;
}

// Chooses the action from the folder's state and the requested reset. Files without a checkout, or
// a checkout of another origin, need a reset: towards the remote the folder is replaced, towards
// the disk the remote branch is. An empty folder is cloned whatever the reset says.
Result<std::string> Reconcile(const Context& ctx, const SyncRequest& req) {
  switch (Examine(req.Dir)) {
    case Folder::kEmpty:
      return Clone(ctx, req);
    case Folder::kFiles:
      switch (req.Reset) {
        case Reset::kNone:
          return Fail(Error::Typed(ClashError{req.LabID, ClashKind::kFilesNotAttached}, "ClashError"));
        case Reset::kToRemote:
          return ResetToRemote(ctx, req);
        case Reset::kToDisk:
          return Publish(ctx, req);
      }
      break;
    case Folder::kCheckout: {
      std::string origin;
      // A checkout that cannot be opened leaves origin empty and is handled like one without a
      // remote.
      if (auto repo = OpenRepo(req.Dir)) origin = OriginURL(repo->get());
      // The URLs are compared as text, so a different spelling of the same remote counts as
      // another one.
      if (origin == req.RepoURL) return SyncCheckout(ctx, req);
      switch (req.Reset) {
        case Reset::kNone:
          return Fail(Error::Typed(
              ClashError{req.LabID, origin.empty() ? ClashKind::kNoRemote : ClashKind::kWrongRemote}, "ClashError"));
        case Reset::kToRemote:
          return ResetToRemote(ctx, req);
        case Reset::kToDisk:
          return RepointAndForcePush(ctx, req);
      }
      break;
    }
  }
  // Reached only when Reset holds a value outside its enumerators, since the named cases all
  // return.
  return Fail(printfmt::Errorf("lab %q: unknown reset %d", req.LabID, static_cast<int>(req.Reset)));
}

}  // namespace

namespace git {

// Reads libgit2's last message for this thread. A URL passed in is replaced in the text by its
// redacted form, because libgit2 may quote it with its credentials.
Error LastError(std::string_view url) {
  const git_error* e = git_error_last();
  std::string text = e != nullptr && e->message != nullptr ? e->message : "unknown git failure";
  if (!url.empty()) {
    std::string redacted = RedactURL(url);
    // The search resumes behind the inserted text. Without credentials the redacted form equals
    // the URL, and searching from the same spot again would not end.
    for (size_t at = text.find(url); at != std::string::npos; at = text.find(url, at + redacted.size())) {
      text.replace(at, url.size(), redacted);
    }
  }
  return Error::New(std::move(text));
}

}  // namespace git

std::string ClashText(ClashKind kind) {
  switch (kind) {
    case ClashKind::kFilesNotAttached:
      return "the lab has local files but is not a git checkout";
    case ClashKind::kNoRemote:
      return "the lab is a git checkout with no remote";
    case ClashKind::kWrongRemote:
      return "the lab is a git checkout of a different remote";
    case ClashKind::kDiverged:
      return "the lab and its remote have diverged";
  }
  // Covers a value outside the enumerators; the switch has no default, so compilers can warn when
  // a new kind lacks its text.
  return "unknown clash";
}

std::string ClashError::Error() const {
  return printfmt::Sprintf("lab %q: %s; re-run with a reset to resolve", LabID, ClashText(Kind));
}

std::string RedactURL(std::string_view url) {
  size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return std::string(url);
  size_t host = scheme + 3;
  // The host part ends at the first of these characters, so an "@" later in the path or query is
  // not taken for the end of credentials.
  size_t end = url.find_first_of("/?#", host);
  std::string_view authority = url.substr(host, end == std::string_view::npos ? std::string_view::npos : end - host);
  // Takes the last "@", so a password that contains one is removed whole: "u:p@q@h" leaves "h".
  size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  std::string out(url.substr(0, host));
  out += url.substr(host + at + 1);
  return out;
}

void InitGit() {
  static std::once_flag once;
  // Later calls return at once, and a thread that arrives during the first call waits for it, so
  // no caller goes on with a half-prepared library.
  std::call_once(once, [] {
    git_libgit2_init();
    // The host's own git configuration (rewrites, proxies, credential helpers) must not apply.
    fs::path empty = fs::temp_directory_path() / "ot-labsync-no-gitconfig";
    std::error_code ec;
    fs::create_directories(empty, ec);
    // Points the three search paths at a folder made for this purpose, so libgit2 looks there and
    // not in the usual places.
    for (int level : {GIT_CONFIG_LEVEL_SYSTEM, GIT_CONFIG_LEVEL_XDG, GIT_CONFIG_LEVEL_GLOBAL}) {
      git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, level, empty.c_str());
    }
    RegisterNetStream();
  });
}

bool IsCheckout(const std::string& dir) {
  struct stat st;
  // Tests only that the name exists: a folder, the file a linked worktree has, or a link. It needs
  // no libgit2, so TrackedPaths can ask before InitGit.
  return ::lstat((fs::path(dir) / ".git").c_str(), &st) == 0;
}

// Returns the short hash of HEAD after the sync, or an empty string when no remote is configured
// and only the folder is created.
Result<std::string> SyncGit(const Context& ctx, const SyncRequest& req) {
  InitGit();
  std::string hash;
  if (req.RepoURL.empty()) {
    std::error_code ec;
    fs::create_directories(req.Dir, ec);
    if (ec) return Fail(printfmt::Errorf("lab %q: creating directory: %s", req.LabID, ec.message()));
  } else {
    if (req.Branch.empty()) {
      return Fail(printfmt::Errorf("lab %q: sync branch required when a remote is configured", req.LabID));
    }
    OT_ASSIGN_OR_RETURN(hash, Reconcile(ctx, req));
  }
  // Comes last on purpose: folders made earlier would turn an empty lab into one with files, and
  // Reconcile would report a clash instead of cloning.
  for (const std::string& entry : req.EnsureDirs) {
    std::error_code ec;
    fs::create_directories(fs::path(req.Dir) / entry, ec);
    if (ec) return Fail(printfmt::Errorf("lab %q: creating %s: %s", req.LabID, entry, ec.message()));
  }
  return hash;
}

// Only looks, with no fetch or commit. A folder that is not a repository is a normal answer, a
// default status, while other open failures are errors.
Result<CheckoutStatus> InspectLab(const std::string& dir) {
  InitGit();
  git_repository* raw = nullptr;
  int rc = git_repository_open_ext(&raw, dir.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr);
  if (rc == GIT_ENOTFOUND) return CheckoutStatus{};
  if (rc != 0) return Fail(Error::Wrap(git::LastError(), "opening checkout"));
  git::Repo repo(raw);
  CheckoutStatus status{.Attached = true, .RemoteURL = OriginURL(repo.get())};
  git_oid head;
  // Before the first commit the lab is reported as attached with its remote, but the commit, time
  // and dirty fields keep their defaults.
  if (git_reference_name_to_id(&head, repo.get(), "HEAD") != 0) return status;
  char hex[GIT_OID_HEXSZ + 1] = {};
  git_oid_tostr(hex, sizeof hex, &head);
  status.Commit = std::string(hex, 7);
  git_commit* c = nullptr;
  if (git_commit_lookup(&c, repo.get(), &head) == 0) {
    status.CommitTime = std::chrono::system_clock::from_time_t(git_commit_time(c));
    git_commit_free(c);
  }
  if (git_repository_workdir(repo.get()) != nullptr) {
    // If the status cannot be computed, Dirty keeps its default and the rest is still returned.
    if (auto dirty = HasChanges(repo.get())) status.Dirty = *dirty;
  }
  return status;
}

// Lists the files of the HEAD commit, not of the index, so a file that is only staged is absent.
// No checkout, or one without a commit, gives an empty optional, which differs from the empty set
// of a commit without files.
Result<std::optional<std::set<std::string>>> TrackedPaths(const std::string& dir) {
  if (!IsCheckout(dir)) return std::optional<std::set<std::string>>{};
  InitGit();
  auto repo = OpenRepo(dir);
  if (!repo) return Fail(Error::Wrap(repo.error(), "opening checkout"));
  git_oid head;
  if (git_reference_name_to_id(&head, repo->get(), "HEAD") != 0) return std::optional<std::set<std::string>>{};
  git_commit* c = nullptr;
  if (git_commit_lookup(&c, repo->get(), &head) != 0) return Fail(Error::Wrap(git::LastError(), "reading HEAD commit"));
  git::Commit commit(c);
  git_tree* t = nullptr;
  if (git_commit_tree(&t, commit.get()) != 0) return Fail(Error::Wrap(git::LastError(), "reading HEAD tree"));
  git::Tree tree(t);
  std::set<std::string> paths;
  auto visit = [](const char* root, const git_tree_entry* entry, void* payload) -> int {
    // Returning 0 skips the folder's own name but still descends into it; a positive value would
    // leave out its content.
    if (git_tree_entry_type(entry) == GIT_OBJECT_TREE) return 0;
    // The root argument is empty at the top and otherwise ends in a slash, so "a/" and "b.csv"
    // join to "a/b.csv".
    static_cast<std::set<std::string>*>(payload)->insert(std::string(root) + git_tree_entry_name(entry));
    return 0;
  };
  if (git_tree_walk(tree.get(), GIT_TREEWALK_PRE, visit, &paths) != 0) {
    return Fail(Error::Wrap(git::LastError(), "walking HEAD tree"));
  }
  return std::optional<std::set<std::string>>(std::move(paths));
}

}  // namespace ot::labsync
