// ostrel-studio: one window with the embedded page, the private PostgreSQL server and the
// sidecar, run as one application. A second copy hands over to the first (which presents its
// window) and exits 0; SIGTERM, SIGINT and SIGHUP quit in order.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/jsonrecord/parse.h"
#include "shell/commands.h"
#include "shell/file_browser.h"
#include "shell/native.h"
#include "shell/page_events.h"
#include "shell/studio_page.h"

namespace ot::shell {
namespace {

namespace fs = std::filesystem;
using canonjson::Value;

constexpr const char* kAppId = "org.ostrel.Studio";
constexpr const char* kScheme = "ostrel";

struct Studio {
  GtkApplication* app = nullptr;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  std::shared_ptr<Native> native;
  std::shared_ptr<Commands> commands;
};
Studio* g_studio = nullptr;  // main thread only

// The folder of the lifecycle test's hook (OT_STUDIO_TEST_HOOK), read once before any thread
// starts; empty on every normal start. With it, dialogs are answered from files in the folder
// instead of being shown, and the test can have a script run in the page or the window hidden
// and shown again (see PollHook).
std::string g_hook;

void Say(const std::string& text) { (void)WriteAll(2, "ot-desktop: " + text + "\n"); }

PageEvents g_page_events;  // main thread only

void RunInPage(const std::string& script) {
  if (g_studio == nullptr || g_studio->view == nullptr) return;
  webkit_web_view_evaluate_javascript(g_studio->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

fs::path ExecutableFolder() {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : self.parent_path();
}

// Runs `work` on the main loop (from any thread).
void OnMain(std::function<void()> work) {
  auto* task = new std::function<void()>(std::move(work));
  g_idle_add(
      [](gpointer data) -> gboolean {
        std::unique_ptr<std::function<void()>> job(static_cast<std::function<void()>*>(data));
        try {
          (*job)();
        } catch (const std::exception& e) {
          Say(std::string("main loop task failed: ") + e.what());
        } catch (...) {
          Say("main loop task failed");
        }
        return G_SOURCE_REMOVE;
      },
      task);
}

std::string Nonce() {
  std::random_device device;
  uint64_t bits = (uint64_t{device()} << 32) | device();
  return std::to_string(bits);
}

// Serves the page on the own scheme; HTML gets a content security policy with fresh nonces.
void FinishWithError(WebKitURISchemeRequest* request, GIOErrorEnum code, const char* text) {
  GError* error = g_error_new_literal(G_IO_ERROR, code, text);
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void ServeAsset(WebKitURISchemeRequest* request) {
  const char* requested = webkit_uri_scheme_request_get_path(request);
  std::optional<PageFile> file = PageAsset(requested == nullptr ? "" : requested);
  if (!file) return FinishWithError(request, G_IO_ERROR_NOT_FOUND, "not found");
  std::string text = std::move(file->bytes);
  const std::string nonce = Nonce();
  if (file->html) {
    for (size_t at = text.find("OT_NONCE"); at != std::string::npos; at = text.find("OT_NONCE", at))
      text.replace(at, 8, nonce);
  }
  GBytes* bytes = g_bytes_new(text.data(), text.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(text.size()));
  char* type = g_content_type_guess(file->key.c_str(), nullptr, 0, nullptr);
  char* mime = g_content_type_get_mime_type(type);
  webkit_uri_scheme_response_set_content_type(response, file->html ? "text/html; charset=utf-8" : mime);
  g_free(mime);
  g_free(type);
  if (file->html) {
    // The policy goes with pages only; each response gets a fresh nonce.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy", ContentSecurityPolicy(file->key, nonce).c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
  }
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void ServePage(WebKitURISchemeRequest* request, gpointer) {
  try {
    ServeAsset(request);
  } catch (const std::exception& e) {
    Say(std::string("serving a page failed: ") + e.what());
    FinishWithError(request, G_IO_ERROR_FAILED, "the page could not be served");
  }
}

// Only the own pages load in the view; links elsewhere and new windows are refused.
gboolean DecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (uri == nullptr || !g_str_has_prefix(uri, "ostrel://")) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

void Reply(WebKitScriptMessageReply* reply, const Result<Value>& outcome) {
  if (!outcome) {
    webkit_script_message_reply_return_error_message(reply, ValidUtf8(outcome.error().message()).c_str());
  } else {
    // One context for the life of the process (main thread only): releasing one tears down its VM.
    static JSCContext* context = jsc_context_new();
    std::string json = canonjson::Encode(*outcome, canonjson::HTML::kKeep).value_or("null");
    JSCValue* value = jsc_value_new_from_json(context, json.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
  }
  webkit_script_message_reply_unref(reply);
}

// A command call from the page: {"cmd": name, "args": {...}}. Only the shell's six commands and
// the four event commands, and only from the own pages (the view loads nothing else, and this is
// checked again here); the six may wait, so they run on threads of their own.
gboolean OnCommand(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer) {
  try {
    const char* page = g_studio->view != nullptr ? webkit_web_view_get_uri(g_studio->view) : nullptr;
    if (page == nullptr || !g_str_has_prefix(page, "ostrel://localhost/")) {
      webkit_script_message_reply_return_error_message(reply, "command not allowed");
      return TRUE;
    }
    char* json = jsc_value_to_json(message, 0);
    Result<Value> parsed = jsonrecord::Parse(json == nullptr ? "" : ValidUtf8(json));
    g_free(json);
    const Value::Object* call = parsed ? std::get_if<Value::Object>(&parsed->V) : nullptr;
    const Value* cmd = call != nullptr && call->contains("cmd") ? &call->at("cmd") : nullptr;
    const std::string* name = cmd != nullptr ? std::get_if<std::string>(&cmd->V) : nullptr;
    if (name == nullptr || !(Commands::Known(*name) || PageEvents::Known(*name))) {
      webkit_script_message_reply_return_error_message(reply, "command not allowed");
      return TRUE;
    }
    Value::Object args;
    if (auto it = call->find("args"); it != call->end())
      if (const auto* object = std::get_if<Value::Object>(&it->second.V)) args = *object;
    webkit_script_message_reply_ref(reply);
    if (PageEvents::Known(*name)) {
      Result<PageEvents::Outcome> done = g_page_events.Call(*name, args);
      if (done) {
        for (const std::string& script : done->scripts) RunInPage(script);
        Reply(reply, done->value);
      } else {
        Reply(reply, Fail(done.error()));
      }
      return TRUE;
    }
    if (*name == "reveal_dataset") {
      Reply(reply, g_studio->commands->Invoke(*name, args));
      return TRUE;
    }
    std::thread([commands = g_studio->commands, command = *name, args, reply] {
      Result<Value> outcome = Fail("the command failed");
      try {
        outcome = commands->Invoke(command, args);
      } catch (const std::exception& e) {
        outcome = Fail(std::string("the command failed: ") + e.what());
      } catch (...) {
      }
      OnMain([reply, outcome] { Reply(reply, outcome); });
    }).detach();
  } catch (...) {
    webkit_script_message_reply_return_error_message(reply, "the command failed");
  }
  return TRUE;
}

std::string ReadFile(const fs::path& path, bool& found) {
  std::ifstream in(path, std::ios::binary);
  found = bool(in);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes `text` as `path` whole: the test reads it only once it is there.
void WriteWhole(const fs::path& path, const std::string& text) {
  fs::path building = path;
  building += ".tmp";
  { std::ofstream(building, std::ios::binary | std::ios::trunc) << text; }
  std::error_code ec;
  fs::rename(building, path, ec);
}

// The test's answer to a dialog: the path in the file `kind` of the hook folder, or a cancel
// when there is none. Each question is logged as "title<TAB>proposed name".
std::optional<fs::path> HookAnswer(const std::string& kind, const std::string& title, const std::string& filename) {
  { std::ofstream(fs::path(g_hook) / "dialogs.log", std::ios::app) << title << "\t" << filename << "\n"; }
  bool found = false;
  std::string answer = ReadFile(fs::path(g_hook) / kind, found);
  while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r')) answer.pop_back();
  if (!found || answer.empty()) return std::nullopt;
  return fs::path(answer);
}

// Dialogs run on the main loop without a loop of their own, so a quit is never held by an open
// dialog; the pool thread waits for the answer.
Result<std::optional<fs::path>> AskOnMain(bool save, std::string filename) {
  using Answer = std::promise<std::optional<fs::path>>;
  auto answer = std::make_shared<Answer>();
  std::future<std::optional<fs::path>> chosen = answer->get_future();
  OnMain([answer, save, filename] {
    const char* title = save ? "Save" : "Open scenario folder";
    if (!g_hook.empty()) {
      answer->set_value(HookAnswer(save ? "save" : "folder", title, filename));
      return;
    }
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        title, GTK_WINDOW(g_studio->window),
        save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    if (save) {
      gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(dialog), TRUE);
      gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), filename.c_str());
    }
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(+[](GtkNativeDialog* shown, gint response, gpointer data) {
          auto* waiting = static_cast<std::shared_ptr<Answer>*>(data);
          std::optional<fs::path> path;
          if (response == GTK_RESPONSE_ACCEPT) {
            char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(shown));
            if (name != nullptr) path = fs::path(name);
            g_free(name);
          }
          (*waiting)->set_value(path);
          g_object_unref(shown);
        }),
        new std::shared_ptr<Answer>(answer),
        [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<Answer>*>(data); }, GConnectFlags(0));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  });
  return chosen.get();
}

// The lifecycle test's requests, files in the hook folder taken in name order, one at a time:
// "NAME.js" is the body of an async function run in the page, whose value (as JSON) or error is
// written to "NAME.out"; "NAME.hide" and "NAME.show" unmap and map the window and "NAME.close"
// closes it ("ok" in NAME.out).
bool g_probe_running = false;
bool g_page_loaded = false;  // requests wait for the page: a load would end a script begun before it

void RunHookRequest() {
  if (g_probe_running || !g_page_loaded || g_studio->window == nullptr) return;
  std::error_code ec;
  std::vector<fs::path> requests;
  for (const auto& entry : fs::directory_iterator(g_hook, ec)) {
    const std::string ext = entry.path().extension().string();
    if (ext == ".js" || ext == ".hide" || ext == ".show" || ext == ".close") requests.push_back(entry.path());
  }
  if (requests.empty()) return;
  std::sort(requests.begin(), requests.end());
  const fs::path request = requests.front();
  bool found = false;
  const std::string body = ReadFile(request, found);
  fs::remove(request, ec);
  fs::path out = request;
  out.replace_extension(".out");
  if (request.extension() != ".js") {
    if (request.extension() == ".hide") gtk_widget_hide(g_studio->window);
    if (request.extension() == ".show") gtk_widget_show(g_studio->window);
    WriteWhole(out, "ok");
    // As a person closes it: the last window gone, the application quits.
    if (request.extension() == ".close") gtk_window_close(GTK_WINDOW(g_studio->window));
    return;
  }
  g_probe_running = true;
  webkit_web_view_call_async_javascript_function(
      g_studio->view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer data) {
        std::unique_ptr<fs::path> answer(static_cast<fs::path*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
        std::string text;
        if (value == nullptr) {
          text = std::string("error: ") + (error != nullptr ? error->message : "unknown");
          if (error != nullptr) g_error_free(error);
        } else {
          char* json = jsc_value_to_json(value, 0);
          text = json != nullptr ? json : "undefined";
          g_free(json);
          g_object_unref(value);
        }
        WriteWhole(*answer, text);
        g_probe_running = false;
      },
      new fs::path(out));
}

gboolean PollHook(gpointer) {
  try {
    RunHookRequest();
  } catch (const std::exception& e) {
    Say(std::string("the test hook failed: ") + e.what());
  }
  return G_SOURCE_CONTINUE;
}

// The sidecar's event lines reach the page on the main loop; the output reader never waits.
void EmitEvent(const Value& line) {
  OnMain([line] {
    for (const std::string& script : g_page_events.Deliveries("sidecar-event", line)) RunInPage(script);
  });
}

// The page's timers and polls keep their pace while the window is hidden, minimised or covered:
// WebKitGTK has no single switch for that, but these of its features are what slows or suspends
// a page that is not visible.
WebKitSettings* UnthrottledSettings() {
  WebKitSettings* settings = webkit_settings_new();
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    const std::string_view name = webkit_feature_get_identifier(feature);
    if (name == "HiddenPageDOMTimerThrottling" || name == "HiddenPageDOMTimerThrottlingAutoIncreases" ||
        name == "HiddenPageCSSAnimationSuspension" || name == "PageVisibilityBasedProcessSuppression" ||
        name == "DOMTimersThrottling")
      webkit_settings_set_feature_enabled(settings, feature, FALSE);
  }
  webkit_feature_list_unref(features);
  return settings;
}

bool g_quitting = false;  // main thread only: set once the shutdown began

void Activate(GtkApplication* app, gpointer) {
  // A copy started while this one quits finds nothing to present.
  if (g_quitting) return;
  if (g_studio->native) {
    // A second copy asked: un-minimise and focus, nothing else. The window is made once.
    if (g_studio->window != nullptr) {
      gtk_window_deiconify(GTK_WINDOW(g_studio->window));
      gtk_window_present(GTK_WINDOW(g_studio->window));
    }
    return;
  }
  const fs::path resources = ExecutableFolder();
  std::error_code ec;
  std::optional<fs::path> examples;
  if (fs::is_directory(resources / "examples", ec)) examples = resources / "examples";
  Result<fs::path> data_dir = fs::path(g_get_user_data_dir()) / kAppId;
  g_studio->native = Native::Start({.data_dir = data_dir,
                                    .resources = {.postgresql = resources / "postgresql", .examples = examples},
                                    .keychain_service = kAppId,
                                    .on_event = EmitEvent});
  g_studio->commands = std::make_shared<Commands>(
      CommandContext{.native = g_studio->native,
                     .data_dir = data_dir,
                     .resource_dir = resources,
                     .dialogs = {.save = [](const std::string& name) { return AskOnMain(true, name); },
                                 .pick_folder = [] { return AskOnMain(false, ""); }},
                     .reveal = [](const fs::path& file) { return ShowInFileBrowser(file); }});

  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, kScheme, ServePage, nullptr, nullptr);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-with-reply-received::ostrel", G_CALLBACK(OnCommand), nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "ostrel", nullptr);
  WebKitSettings* settings = UnthrottledSettings();
  GtkWidget* view =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, "settings", settings, nullptr));
  g_object_unref(settings);  // the view holds its own reference
  g_signal_connect(view, "decide-policy", G_CALLBACK(DecidePolicy), nullptr);
  gtk_widget_set_size_request(view, 800, 600);

  GtkWidget* window = gtk_application_window_new(app);
  gtk_widget_set_name(window, "main");
  gtk_window_set_title(GTK_WINDOW(window), "Ostrel Studio");
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_studio->window = window;
  g_studio->view = WEBKIT_WEB_VIEW(view);
  // A closed window is gone: nothing may reach it or its view afterwards.
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) {
                     g_studio->window = nullptr;
                     g_studio->view = nullptr;
                   }),
                   nullptr);
  webkit_web_view_load_uri(g_studio->view, "ostrel://localhost/index.html");
  gtk_widget_show_all(window);
  if (!g_hook.empty()) {
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer) {
                       if (event == WEBKIT_LOAD_FINISHED) g_page_loaded = true;
                     }),
                     nullptr);
    g_timeout_add(100, PollHook, nullptr);
  }
}

// The sidecar's orderly shutdown and the server's stop take their time (a start-up still running
// is waited for first): they run on a thread of their own while the main loop goes on serving the
// hidden window and the tasks posted to it, so nothing that posts to the loop can hold the exit.
void Shutdown(GApplication*, gpointer) {
  g_quitting = true;
  if (g_studio->window != nullptr) {
    gtk_widget_hide(g_studio->window);
    gdk_display_flush(gdk_display_get_default());
  }
  if (!g_studio->native) return;
  std::atomic<bool> done{false};
  std::thread stopper([native = g_studio->native, &done] {
    try {
      native->Stop();
    } catch (const std::exception& e) {
      Say(std::string("stopping failed: ") + e.what());
    } catch (...) {
      Say("stopping failed");
    }
    done = true;
    g_main_context_wakeup(nullptr);
  });
  while (!done) g_main_context_iteration(nullptr, TRUE);
  stopper.join();
}

}  // namespace
}  // namespace ot::shell

int main(int argc, char** argv) {
  using namespace ot::shell;
  // Writes to a closed pipe fail instead of ending the shell; children get the default back.
  ::signal(SIGPIPE, SIG_IGN);

  if (const char* hook = std::getenv("OT_STUDIO_TEST_HOOK")) g_hook = hook;

  Studio studio;
  g_studio = &studio;
  studio.app = gtk_application_new(kAppId, G_APPLICATION_DEFAULT_FLAGS);
  g_signal_connect(studio.app, "activate", G_CALLBACK(Activate), nullptr);
  g_signal_connect(studio.app, "shutdown", G_CALLBACK(Shutdown), nullptr);
  // The quit signals are delivered to the main loop (GLib's own signal watch, which WebKit's
  // threads cannot take from it) and quit in order: the shutdown stops the sidecar and the server.
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    g_unix_signal_add(
        signal,
        [](gpointer) -> gboolean {
          g_application_quit(G_APPLICATION(g_studio->app));
          return G_SOURCE_CONTINUE;
        },
        nullptr);
  }
  int status = g_application_run(G_APPLICATION(studio.app), argc, argv);
  g_object_unref(studio.app);
  return status;
}
