/*
 * Turns Typst source into PDF bytes by staging it in a throwaway folder and running the outside
 * program on it. Compile fixes the order: find the program, check the asset paths, make the
 * folder, write source and assets, run with a prepared environment, read the PDF back. StagingDir
 * ties the folder's life to the call, so the PDF has to be in memory before Compile returns.
 */
#include "features/typst/typst.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "base/files/read_file.h"
#include "base/printfmt/printfmt.h"
#include "base/process/process.h"
#include "base/text/trim.h"

namespace ot::typst {
namespace {

namespace fs = std::filesystem;

// The compile folder, removed with everything in it when the call ends.
class StagingDir {
 public:
  static Result<StagingDir> Make() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/ot-typst-XXXXXX";
    // mkdtemp replaces the X's in place, so pattern holds the real path afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) {
      return Fail(printfmt::Errorf("typst: creating temp dir: %w", Error::New(std::strerror(errno))));
    }
    return StagingDir(pattern);
  }
  // A moved-from string may still hold text, so it is cleared explicitly. Otherwise the old
  // object's destructor could delete the folder the new object now owns.
  StagingDir(StagingDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  StagingDir(const StagingDir&) = delete;
  ~StagingDir() {
    if (path_.empty()) return;
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    fs::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  explicit StagingDir(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

Status WriteNew(const std::string& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return Error::New(std::strerror(errno));
  size_t done = 0;
  while (done < bytes.size()) {
    // write may take fewer bytes than asked, so each round goes on from done.
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // close can change errno, so the cause is saved first.
      int err = errno;
      ::close(fd);
      return Error::New(std::strerror(err));
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) return Error::New(std::strerror(errno));
  return {};
}

// Whether `rel` joined below `root` stays inside it (the root itself counts), judged on the
// cleaned text; the folder is ours and holds no links.
bool StaysInside(const std::string& root, std::string_view rel, std::string& joined) {
  // relative_path drops a leading slash, because joining an absolute path would replace the root.
  // With root /r, /a.png becomes /r/a.png, while a/../../x.png cleans to /x.png and is refused.
  fs::path full = (fs::path(root) / fs::path(std::string(rel)).relative_path()).lexically_normal();
  joined = full.string();
  while (joined.size() > 1 && joined.back() == '/') joined.pop_back();
  // The added slash keeps out a sibling that shares the prefix: ../r2/x under /r gives /r2/x,
  // which starts with /r but not with /r/.
  return joined == root || joined.starts_with(root + "/");
}

}  // namespace

bool Available() { return process::LookPath("typst").ok(); }

Result<std::string> Compile(const Context& ctx, std::string_view source, const AssetMap* assets) {
  Result<std::string> program = process::LookPath("typst");
  if (!program) return Fail(Error::From(ErrUnavailable));
  // Asset paths are checked before anything is made, so a bad one leaves nothing behind.
  if (assets) {
    std::string ignored;
    for (const auto& [rel, bytes] : *assets) {
      if (!StaysInside("/r", rel, ignored)) {
        return Fail(printfmt::Errorf("typst: asset path %q escapes the compile directory", rel));
      }
    }
  }
  OT_ASSIGN_OR_RETURN(StagingDir dir, StagingDir::Make());
  const std::string doc = dir.path() + "/doc.typ";
  const std::string pdf = dir.path() + "/doc.pdf";
  if (Status st = WriteNew(doc, source); !st.ok()) return Fail(printfmt::Errorf("typst: writing source: %w", st.error()));
  if (assets) {
    for (const auto& [rel, bytes] : *assets) {
      std::string full;
      // The earlier pass used a fixed root; this call also yields the path to write to.
      if (!StaysInside(dir.path(), rel, full)) {
        return Fail(printfmt::Errorf("typst: asset path %q escapes the compile directory", rel));
      }
      std::error_code ec;
      fs::create_directories(fs::path(full).parent_path(), ec);
      if (!ec) fs::permissions(fs::path(full).parent_path(), fs::perms::owner_all, fs::perm_options::replace, ec);
      if (ec) return Fail(printfmt::Errorf("typst: staging asset %q: %w", rel, Error::New(ec.message())));
      if (Status st = WriteNew(full, bytes); !st.ok()) {
        return Fail(printfmt::Errorf("typst: writing asset %q: %w", rel, st.error()));
      }
    }
  }
  // Packages resolve inside the folder only; the unreachable proxy stops any download.
  const std::string packages = dir.path() + "/.packages";
  std::vector<std::string> env = process::AllowedEnvironment();
  for (const char* name : {"TYPST_PACKAGE_PATH=", "TYPST_PACKAGE_CACHE_PATH="}) env.push_back(name + packages);
  for (const char* name : {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "ALL_PROXY", "all_proxy"}) {
    env.push_back(std::string(name) + "=http://127.0.0.1:9");
  }
  env.push_back("NO_PROXY=");
  env.push_back("no_proxy=");

  auto [run_ctx, cancel] = Context::WithTimeout(ctx, kCompileTimeout);
  process::Outcome run = process::Run(run_ctx, process::Command{.Program = *program,
                                                                .Args = {"compile", "--root", dir.path(), doc, pdf},
                                                                .Env = std::move(env),
                                                                .MemoryLimit = kMemoryLimit});
  // Read before cancel, which would itself end the context and make an ordinary compile error look
  // like an interruption.
  Status ended = run_ctx.Err();
  cancel(std::nullopt);
  // A run that succeeded counts even if the deadline passed meanwhile; the context only serves to
  // explain a failure.
  if (!run.Exit.ok()) {
    if (!ended.ok()) return Fail(printfmt::Errorf("typst compile interrupted: %w", ended.error()));
    return Fail(printfmt::Errorf("typst compile failed (%w): %s", run.Exit.error(), text::TrimSpace(run.Stderr)));
  }
  Result<std::string> bytes = files::ReadRegularFile(pdf, kMaxPDFBytes);
  if (!bytes) return Fail(printfmt::Errorf("typst: reading compiled pdf: %w", bytes.error()));
  return bytes;
}

}  // namespace ot::typst
