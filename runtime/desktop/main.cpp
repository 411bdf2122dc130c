// ot-desktop: the sidecar the desktop shell starts beside itself. It reads its settings from
// its environment, opens the application database and the application facade, serves the REST
// API and the MCP endpoint on loopback, writes its progress and ready lines, answers request
// lines on standard input until that input ends, then shuts down in order. Exit status 0 after
// an orderly end, 1 after any failure.
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/context/context.h"
#include "base/errors/error.h"
#include "base/http/listener.h"
#include "base/text/split.h"
#include "base/text/trim.h"
#include "data/pg/pg.h"
#include "runtime/desktop/bundled_examples.h"
#include "runtime/desktop/lines.h"
#include "runtime/desktop/local_lab.h"
#include "runtime/desktop/rest.h"
#include "runtime/desktop/settings.h"
#include "runtime/desktop/tool_entries.h"
#include "runtime/desktop/sidecar.h"
#include "runtime/desktop/signals.h"
#include "runtime/local/application/facade.h"
#include "runtime/local/application/source_open.h"

namespace ot::desktop {
namespace {

// The facade as the line reader sees it.
class FacadeExecutor final : public Executor {
 public:
  FacadeExecutor(application::Application& app, std::string data_dir) : app_(app), data_dir_(std::move(data_dir)) {}
  Result<canonjson::Value> Execute(const Context& ctx, std::string_view operation, std::string_view payload) override {
    return app_.Execute(ctx, operation, payload);
  }
  Result<application::Address> OpenSource(const Context& ctx, std::string_view path) override {
    return application::OpenSource(app_, ctx, data_dir_, path);
  }

 private:
  application::Application& app_;
  std::string data_dir_;  // the labs root
};

// The failure as one line, the last the program writes: a cause worded in several lines
// (libpq's refused connection ends with a hint on a line of its own) has its lines joined.
int Fatal(const ot::Error& err) {
  std::string line;
  for (std::string_view part : text::Split(err.message(), '\n')) {
    const std::string_view trimmed = text::TrimSpace(part);
    if (trimmed.empty()) continue;
    if (!line.empty()) line += "; ";
    line += trimmed;
  }
  std::fprintf(stderr, "ot-desktop: %s\n", line.c_str());
  std::fflush(stderr);
  return 1;
}

int Run() {
  if (Status survived = SurviveClosedPipes(); !survived.ok()) return Fatal(survived.error());
  Result<Settings> read = ReadSettings();
  if (!read.ok()) return Fatal(read.error());
  const Settings settings = *read;
  Context ctx = Context::Background();

  // The listener is bound and the public URL set while this is the only thread: nothing reads
  // the environment while it is written. Connections made now wait in the listener's queue
  // until serving starts after the ready line.
  http::Listener listener(kRESTListenerOptions);
  Result<int> port = ListenREST(listener);
  if (!port.ok()) return Fatal(port.error());
  std::string address = "127.0.0.1:" + std::to_string(*port);
  if (Status set = SetEnvironment("OT_API_PUBLIC_URL", PublicURL(address)); !set.ok()) return Fatal(set.error());

  Lines out(STDOUT_FILENO);
  out.Progress("Opening records");
  Result<std::unique_ptr<pg::Database>> db = pg::Open(ctx, settings.DatabaseURL, "local");
  if (!db.ok()) return Fatal(Error::Wrap(db.error(), "opening the app database"));

  LocalLabBoot boot(settings.KeychainService);
  application::Application app(&out, boot);
  Result<BundledExamples> examples = ReadBundledExamples(settings.Examples);
  if (!examples.ok()) return Fatal(examples.error());

  out.Progress("Opening the lab");
  const mcp::Settings mcp_settings{
      .PublicURL = settings.MCPPublicURL, .OAuthIssuer = settings.OAuthIssuer, .ProjectID = settings.ProjectID};
  application::Records records{.Database = db->get(),
                               .Root = settings.DataDir,
                               .Examples = {examples->Fingerprint, examples->Install},
                               .ChatDocs = settings.ChatDocs,
                               .Version = "desktop",
                               .Tools = ToolEntries,
                               .MCP = mcp_settings};
  if (Result<std::string> opened = app.Open(ctx, records); !opened.ok()) return Fatal(opened.error());

  out.Ready();
  if (std::optional<ot::Error> failed = out.WriteError()) return Fatal(*failed);

  ServeREST(listener, *port, app.AllowedOrigins(), app.API(), MCPMount(app), mcp::ResourceMetadataHandler(mcp_settings));
  FacadeExecutor executor(app, settings.DataDir);
  Sidecar sidecar(executor, settings.DataDir, out);
  Status served = sidecar.Serve(STDIN_FILENO);

  StopREST(listener);
  Status closed = app.Close(ctx);
  db->reset();
  if (!served.ok()) return Fatal(served.error());
  if (!closed.ok()) return Fatal(closed.error());
  return 0;
}

}  // namespace
}  // namespace ot::desktop

int main() {
  try {
    return ot::desktop::Run();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ot-desktop: %s\n", e.what());
    return 1;
  }
}
