// The loopback listener's port: its own when free, else one the system picks.
#include "runtime/desktop/rest.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "base/http/recorder.h"
#include "base/http/testcurl.h"

namespace ot::desktop {
namespace {

using ::testing::HasSubstr;

// A loopback port this test holds itself for as long as it lives, taken from the system, so
// that no other test's program can be holding it or take it meanwhile.
class HeldPort {
 public:
  HeldPort() : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = 0;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof addr;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && listen(fd_, 1) == 0 &&
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &size) == 0) {
      port_ = ntohs(addr.sin_port);
    }
  }
  ~HeldPort() { close(fd_); }
  HeldPort(const HeldPort&) = delete;
  HeldPort& operator=(const HeldPort&) = delete;
  int Port() const { return port_; }

 private:
  int fd_;
  int port_ = 0;
};

TEST(ListenREST, TakesAnotherPortWhenItsOwnIsTaken) {
  HeldPort taken;
  ASSERT_GT(taken.Port(), 0);
  http::Listener listener(kRESTListenerOptions);
  Result<int> port = ListenREST(listener, taken.Port());
  ASSERT_TRUE(port.ok()) << port.error().message();
  EXPECT_GT(*port, 0);
  EXPECT_NE(*port, taken.Port());
  http::Handler api = [](http::ResponseWriter& w, const http::Request& r) {
    (void)w.Write("api " + std::string(r.EscapedPath()) + "\n");
  };
  ASSERT_TRUE(listener.Serve(RESTRoutes(api, MCPNotOpen(), MCPNotOpen())).ok());
  http::testcurl::Result r = http::testcurl::Run({"-s", "http://127.0.0.1:" + std::to_string(*port) + "/api/health"});
  EXPECT_EQ(r.out, "api /health\n");
  listener.Stop();
}

// Before Open and after Close the application has no MCP handler: nothing reaches a lab that
// is not there.
TEST(MCPMount, AnswersNotOpenWhileTheApplicationIsNotOpen) {
  struct NoLab final : application::LabBoot {
    Result<application::OpenedLab> OpenLab(const Context&, const application::Records&) override {
      return Fail("no lab here");
    }
    Result<auth::Principal> Operator(const Context&, application::Lab&) override { return Fail("no lab here"); }
  } boot;
  application::Application app(nullptr, boot);
  http::Handler mount = MCPMount(app);
  for (const char* method : {"GET", "POST", "DELETE"}) {
    http::Recorder rec;
    mount(rec, http::NewRequest(method, "/mcp", "{}"));
    EXPECT_EQ(rec.Code(), 503) << method;
    EXPECT_EQ(rec.Body(), "the application is not open\n");
  }
}

}  // namespace
}  // namespace ot::desktop
