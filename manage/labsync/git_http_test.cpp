// Git sync over HTTP with basic authentication, against git's own http-backend served on
// loopback by a small CGI bridge.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "manage/labsync/git.h"
#include "manage/labsync/git_fixture_test_util.h"

namespace ot::labsync {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Serves as the password half of the credentials. Serve accepts no other value, and the refusal
// test checks that error text does not contain it.
constexpr const char* kToken = "tok-3f9a-very-secret";

// Runs `git http-backend` for one request: CGI variables in, the body on standard input, the
// CGI answer (headers, a blank line, the body) back.
class GitHttpBridge {
 public:
  // The handlers are registered and the port is bound before the thread starts, so port_ is fixed
  // by the time URL can be called. The constructor then returns only once the server is running,
  // so a test's first request cannot arrive too early.
  explicit GitHttpBridge(std::string project_root) : root_(std::move(project_root)) {
    auto handle = [this](const httplib::Request& req, httplib::Response& res) { Serve(req, res); };
    server_.Get(".*", handle);
    server_.Post(".*", handle);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // stop() makes listen_after_bind return, which lets the join finish. Destroying a thread that is
  // still joinable would terminate the process.
  ~GitHttpBridge() {
    server_.stop();
    thread_.join();
  }
  std::string URL(const std::string& repo) const { return "http://127.0.0.1:" + std::to_string(port_) + "/" + repo; }
  int Refusals() const { return refusals_; }

 private:
  void Serve(const httplib::Request& req, httplib::Response& res) {
    std::string expected = httplib::make_basic_authentication_header("x-access-token", kToken).second;
    // A request without the header yields an empty string here, so it is refused and counted just
    // like one with a wrong token.
    if (req.get_header_value("Authorization") != expected) {
      ++refusals_;
      res.status = 401;
      res.set_header("WWW-Authenticate", "Basic realm=\"git\"");
      return;
    }
    std::string query;
    // Rebuilds the query from the parsed parameters: a request for
    // /lab.git/info/refs?service=git-upload-pack gives "service=git-upload-pack", and no
    // parameters give an empty string.
    for (const auto& [k, v] : req.params) query += (query.empty() ? "" : "&") + k + "=" + v;
    // This is the child's whole environment, since execve inherits nothing else.
    // GIT_HTTP_EXPORT_ALL serves repositories that carry no export marker file, and REMOTE_USER
    // marks the client as authenticated, which http-backend needs before it accepts a push by
    // default.
    std::vector<std::string> env = {"GIT_PROJECT_ROOT=" + root_,
                                    "GIT_HTTP_EXPORT_ALL=1",
                                    "REMOTE_USER=x-access-token",
                                    "REQUEST_METHOD=" + req.method,
                                    "PATH_INFO=" + req.path,
                                    "QUERY_STRING=" + query,
                                    "CONTENT_TYPE=" + req.get_header_value("Content-Type"),
                                    "CONTENT_LENGTH=" + std::to_string(req.body.size()),
                                    "GIT_CONFIG_NOSYSTEM=1",
                                    "HOME=" + root_,
                                    "PATH=/usr/bin:/bin"};
    std::string out = Run(env, req.body);
    // The blank line may be written with CRLF or bare LF; skip holds the length of whichever
    // separator was found. Output with neither, including the empty result of a failed Run,
    // becomes a 500.
    size_t split = out.find("\r\n\r\n");
    size_t skip = 4;
    if (split == std::string::npos) {
      split = out.find("\n\n");
      skip = 2;
    }
    if (split == std::string::npos) {
      res.status = 500;
      return;
    }
    std::string headers = out.substr(0, split);
    std::string content_type = "application/octet-stream";
    size_t at = 0;
    while (at < headers.size()) {
      size_t end = headers.find('\n', at);
      std::string line = headers.substr(at, end == std::string::npos ? std::string::npos : end - at);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      size_t colon = line.find(':');
      if (colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        std::string value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        if (name == "Status") {
          // stoi stops at the first non-digit, so "404 Not Found" gives 404.
          res.status = std::stoi(value);
        } else if (name == "Content-Type") {
          // Held back because set_content takes the type as an argument; the default above applies
          // when the backend names none.
          content_type = value;
        } else {
          res.set_header(name, value);
        }
      }
      // The last header line has no newline because the split cut it off. Without this break, npos
      // + 1 would wrap to 0 and the loop would start over forever.
      if (end == std::string::npos) break;
      at = end + 1;
    }
    res.set_content(out.substr(split + skip), content_type);
  }

  // Returns everything the child wrote to standard output. The exit status is not reported: if
  // execve fails, the child leaves with 127 and the caller just sees empty output.
  static std::string Run(const std::vector<std::string>& env, const std::string& input) {
    int in[2], out[2];
    // Close-on-exec keeps a child forked for a concurrent request from inheriting these ends; a
    // stray write end would hold back end-of-file. The dup2 copies on 0 and 1 do not carry the
    // flag, so they survive execve.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return {};
    pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      std::vector<char*> envp;
      for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
      envp.push_back(nullptr);
      char* argv[] = {const_cast<char*>("git"), const_cast<char*>("http-backend"), nullptr};
      ::execve("/usr/bin/git", argv, envp.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    // Writing from a second thread lets the read loop below drain the output meanwhile. With one
    // thread, a body larger than the pipe buffer could leave parent and child each blocked on a
    // full pipe. Closing the descriptor gives the child its end of input.
    std::thread feeder([fd = in[1], &input] {
      size_t done = 0;
      while (done < input.size()) {
        ssize_t n = ::write(fd, input.data() + done, input.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
      }
      ::close(fd);
    });
    std::string result;
    char buf[65536];
    ssize_t n;
    while ((n = ::read(out[0], buf, sizeof buf)) > 0) result.append(buf, static_cast<size_t>(n));
    ::close(out[0]);
    // The feeder borrows input by reference, so it must end before this function returns.
    feeder.join();
    int status = 0;
    ::waitpid(pid, &status, 0);
    return result;
  }

  std::string root_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  // Atomic because server threads increment it while the test thread reads it.
  std::atomic<int> refusals_{0};
};

class GitHttpTest : public ::testing::Test {
 protected:
  GitHttpTest() : bridge_(git_.root().string()) {
    InitGit();
    git_.Bare("lab");
  }
  // Each call names the same folder, so what one sync leaves there is the starting point of the
  // next.
  SyncRequest Request(std::string token) const {
    return SyncRequest{.LabID = "lab-1", .Dir = (git_.root() / "checkout").string(), .RepoURL = bridge_.URL("lab.git"),
                       .Branch = "dev", .Token = std::move(token), .Author = {"ada", "ada@acme.com"}};
  }

  Context ctx_ = Context::Background();
  // Must stay declared before bridge_, whose constructor needs the root path. Destruction runs in
  // reverse, so the server stops before the scratch folder goes.
  testing::GitFixture git_;
  GitHttpBridge bridge_;
};

TEST_F(GitHttpTest, TheTokenOpensCloneFetchAndPush) {
  auto published = SyncGit(ctx_, Request(kToken));
  ASSERT_TRUE(published.ok()) << published.error().message();
  EXPECT_EQ(git_.Head((git_.root() / "lab.git").string(), "dev").substr(0, 7), *published);

  // The temporary stream closes at the end of this statement, so the edit is on disk before the
  // sync looks for it.
  std::ofstream(git_.root() / "checkout" / "model.yaml") << "edited";
  auto pushed = SyncGit(ctx_, Request(kToken));
  ASSERT_TRUE(pushed.ok()) << pushed.error().message();
  EXPECT_EQ(git_.Git(git_.root() / "lab.git", "show dev:model.yaml"), "edited");

  // Removing the folder forces the clone path; getting the pushed hash back shows that cloning
  // added no commit.
  fs::remove_all(git_.root() / "checkout");
  auto cloned = SyncGit(ctx_, Request(kToken));
  ASSERT_TRUE(cloned.ok()) << cloned.error().message();
  EXPECT_EQ(*cloned, *pushed);
  // The token lives only in the credential callback: never in the checkout's remote URL.
  EXPECT_EQ(InspectLab((git_.root() / "checkout").string())->RemoteURL, bridge_.URL("lab.git"));
}

TEST_F(GitHttpTest, AMissingOrWrongTokenFailsOnceAndChangesNothing) {
  for (const char* token : {"", "tok-wrong"}) {
    SCOPED_TRACE(token);
    // The counter runs for the bridge's whole life, so each token is judged by the difference.
    int before = bridge_.Refusals();
    auto refused = SyncGit(ctx_, Request(token));
    ASSERT_FALSE(refused.ok());
    EXPECT_THAT(refused.error().message(), StartsWith("lab \"lab-1\": cloning " + bridge_.URL("lab.git") + ": "));
    EXPECT_THAT(refused.error().message(), Not(HasSubstr(kToken)));
    EXPECT_THAT(refused.error().message(), Not(HasSubstr("tok-wrong")));
    // One answer per operation: the refusal is not retried without end.
    EXPECT_LE(bridge_.Refusals() - before, 3);
    // The second token also depends on this: the expected "cloning" message belongs to a folder
    // that does not exist yet.
    EXPECT_FALSE(fs::exists(git_.root() / "checkout"));
  }
  // The bare repository began without commits, so a single ref here would mean that a refused sync
  // had pushed.
  EXPECT_THAT(git_.Git(git_.root() / "lab.git", "for-each-ref"), ::testing::IsEmpty());
}

}  // namespace
}  // namespace ot::labsync
