/*
 * Tests ShowInFileBrowser against a real dbus-daemon on a private bus. FakeFileManager forks the
 * daemon, reads its address, claims the file manager's name there and answers calls on its own
 * thread. The test thread blocks inside ShowInFileBrowser meanwhile, so the list of shown URIs is
 * shared under a mutex.
 */
#include "shell/file_browser.h"

#include <gio/gio.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ot::shell {
namespace {

// A private bus daemon and a file manager stand-in on it that records what it was asked to show.
class FakeFileManager {
 public:
  // The setup runs in a fixed order: daemon, address, connection, registered object, bus name, and
  // last the thread that serves calls.
  FakeFileManager() {
    int out[2];
    EXPECT_EQ(::pipe(out), 0);
    daemon_ = ::fork();
    if (daemon_ == 0) {
      ::dup2(out[1], 1);
      ::execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--print-address=1", nullptr);
      ::_exit(127);
    }
    ::close(out[1]);
    char buffer[512] = {};
    size_t used = 0;
    // One byte is read at a time, up to the line feed that ends the printed address. If the daemon
    // cannot be run, the pipe closes with nothing written and the address stays empty, which the
    // test checks first.
    while (used < sizeof buffer - 1) {
      ssize_t n = ::read(out[0], buffer + used, 1);
      if (n <= 0 || buffer[used] == '\n') break;
      ++used;
    }
    buffer[used] = '\0';
    ::close(out[0]);
    address_ = buffer;

    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    // GDBus delivers an object's method calls to the context that is the thread's default when the
    // object is registered. Without this push they would go to the global context, which nobody
    // runs here.
    g_main_context_push_thread_default(context_);
    GError* error = nullptr;
    bus_ = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    EXPECT_NE(bus_, nullptr) << (error ? error->message : "");
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
        "<node><interface name='org.freedesktop.FileManager1'><method name='ShowItems'>"
        "<arg type='as' name='uris' direction='in'/><arg type='s' name='startup' direction='in'/>"
        "</method></interface></node>",
        nullptr);
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters,
           GDBusMethodInvocation* invocation, gpointer self) {
          auto* fake = static_cast<FakeFileManager*>(self);
          GVariantIter* uris = nullptr;
          const char* startup = nullptr;
          // The "as" part allocates an iterator that must be freed; the "&s" strings are borrowed
          // from the parameters, so push_back makes a copy.
          g_variant_get(parameters, "(as&s)", &uris, &startup);
          const char* uri = nullptr;
          std::lock_guard lock(fake->mutex_);
          while (g_variant_iter_next(uris, "&s", &uri)) fake->shown_.push_back(uri);
          g_variant_iter_free(uris);
          // The reply goes out after the URIs are stored, so a caller that has its answer finds
          // them in shown().
          g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        nullptr,
        nullptr,
        {}};
    g_dbus_connection_register_object(bus_, "/org/freedesktop/FileManager1", node->interfaces[0], &vtable, this,
                                      nullptr, nullptr);
    g_dbus_node_info_unref(node);
    // The name is requested after the object is registered, so whoever finds the name also finds
    // the method.
    GVariant* owned =
        g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "RequestName", g_variant_new("(su)", "org.freedesktop.FileManager1", 0u), nullptr,
                                    G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (owned != nullptr) g_variant_unref(owned);
    g_main_context_pop_thread_default(context_);
    thread_ = std::thread([this] {
      g_main_context_push_thread_default(context_);
      g_main_loop_run(loop_);
      g_main_context_pop_thread_default(context_);
    });
  }
  ~FakeFileManager() {
    g_main_loop_quit(loop_);
    // The thread uses the loop and its context, so it must end before they are released.
    thread_.join();
    g_object_unref(bus_);
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
    ::kill(daemon_, SIGTERM);
    ::waitpid(daemon_, nullptr, 0);
  }
  const std::string& address() const { return address_; }
  // Returns a copy, because the loop thread may still append.
  std::vector<std::string> shown() {
    std::lock_guard lock(mutex_);
    return shown_;
  }

 private:
  pid_t daemon_ = -1;
  std::string address_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> shown_;
};

TEST(FileBrowserTest, AsksTheFileManagerToShowTheFile) {
  FakeFileManager fake;
  ASSERT_FALSE(fake.address().empty());
  Status shown = ShowInFileBrowser("/tmp/lab/a b.duckdb", fake.address());
  ASSERT_TRUE(shown.ok()) << shown.error().message();
  // The space must arrive as %20.
  EXPECT_THAT(fake.shown(), ::testing::ElementsAre("file:///tmp/lab/a%20b.duckdb"));
}

// Nothing listens at this address, so the failure comes from connecting, before any call is made.
TEST(FileBrowserTest, ABusWithoutFileManagerIsAFailure) {
  Status shown = ShowInFileBrowser("/tmp/x.duckdb", "unix:path=/nonexistent/bus");
  EXPECT_FALSE(shown.ok());
}

}  // namespace
}  // namespace ot::shell
