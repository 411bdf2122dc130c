/*
 * Asks the desktop's file manager over D-Bus to show one file. The call connects to a bus, turns
 * the path into a file URI and makes one blocking method call. A GLib error at any of these steps
 * becomes a failed Status through Failed, which also frees it.
 */
#include "shell/file_browser.h"

#include <gio/gio.h>

namespace ot::shell {
namespace {

// Takes ownership of the error: the text is copied out before the free.
Status Failed(GError* error) {
  std::string text = error != nullptr ? error->message : "unknown error";
  if (error != nullptr) g_error_free(error);
  return Fail(text);
}

}  // namespace

Status ShowInFileBrowser(const std::filesystem::path& file, const std::string& bus_address) {
  GError* error = nullptr;
  GDBusConnection* bus = bus_address.empty()
                             ? g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error)
                             : g_dbus_connection_new_for_address_sync(
                                   bus_address.c_str(),
                                   static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                     G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                   nullptr, nullptr, &error);
  if (bus == nullptr) return Failed(error);
  char* uri = g_filename_to_uri(file.c_str(), nullptr, &error);
  // A relative path ends here, since GLib builds file URIs from absolute paths only.
  if (uri == nullptr) {
    g_object_unref(bus);
    return Failed(error);
  }
  // The "^as" format reads a string array up to its null entry.
  const char* uris[] = {uri, nullptr};
  // Waits at most 5000 ms for the reply.
  GVariant* done = g_dbus_connection_call_sync(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1", "ShowItems",
      g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  g_free(uri);
  g_object_unref(bus);
  if (done == nullptr) return Failed(error);
  g_variant_unref(done);
  return {};
}

}  // namespace ot::shell
