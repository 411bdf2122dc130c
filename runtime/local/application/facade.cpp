/*
 * Keeps one shared state object, published by Open and withdrawn by Close, and routes requests
 * into it. Callers take a shared_ptr copy of that state under a short lock and then work without
 * the lock, so a request already under way keeps the lab, server and handlers alive when Close
 * runs. Named operations pass through a chain of operation groups, from those that need no target
 * to those that need a resolved experiment, and the first group that recognises the name answers.
 * Raw HTTP requests run in process against a recorder and come back as plain values. In the other
 * direction, registry hooks turn changes and opening progress into host events.
 */
#include "runtime/local/application/facade.h"

#include <array>
#include <exception>
#include <system_error>
#include <utility>

#include "base/printfmt/printfmt.h"
#include "base/http/recorder.h"
#include "base/http/request.h"
#include "base/log/log.h"
#include "base/text/base64.h"
#include "data/models/errors.h"
#include "endpoints/api/apicore/respond.h"
#include "runtime/local/application/fault.h"
#include "runtime/local/application/operations.h"
#include "runtime/local/application/payload.h"

namespace ot::application {

namespace {

// The operations of the workflow side, which is not part of this build of the application.
constexpr std::array<std::string_view, 14> kWorkflowOperations = {
    "start",     "resume",  "control",  "stop",    "state",   "events",   "observe",
    "unobserve", "session", "sessions", "catalog", "history", "commands", "workflows.start"};

// The provider key operations, dispatched before the lab group.
constexpr std::array<std::string_view, 3> kKeyOperations = {"key.set", "key.state", "key.prefer"};

// The part of a lab payload that LabOperation decodes before it looks at the operation name. The
// same payload text is then handed on whole, and the group that answers decodes its own members
// from it.
struct IdentityInput {
  Address Identity{};
};

// The members of an "api.request" payload. Method may be empty, which Serve reads as GET, while an
// empty Path is refused there.
struct APIRequest {
  std::string Method{};
  std::string Path{};
  std::string Body{};
  std::string ContentType{};
};

}  // namespace
}  // namespace ot::application

template <>
struct ot::jsonrecord::Record<ot::application::IdentityInput> {
  static constexpr std::string_view kName = "application.identityInput";
  static constexpr auto kFields = std::tuple{jsonrecord::Field("identity", &ot::application::IdentityInput::Identity)};
};

// The body travels as base64 in the JSON payload, so it can carry arbitrary bytes; ResponseValue
// encodes the reply's body in the same way.
template <>
struct ot::jsonrecord::Record<ot::application::APIRequest> {
  static constexpr std::string_view kName = "application.apiRequest";
  static constexpr auto kFields = std::tuple{
      jsonrecord::Field("method", &ot::application::APIRequest::Method),
      jsonrecord::Field("path", &ot::application::APIRequest::Path),
      jsonrecord::Field("body", &ot::application::APIRequest::Body, jsonrecord::kOmitEmpty | jsonrecord::kBase64),
      jsonrecord::Field("contentType", &ot::application::APIRequest::ContentType, jsonrecord::kOmitEmpty)};
};

namespace ot::application {

// What the facade holds while open.
struct Application::Open_ {
  // Members are destroyed in reverse order of declaration, so the handlers and the server go
  // before the lab they were built on. Keep the lab first.
  std::unique_ptr<application::Lab> lab;
  std::unique_ptr<api::Server> server;
  http::Handler api;
  http::Handler mcp;
  auth::Principal principal;
  // Given to Serve as the bearer token of "api.request", so those requests act as the operator
  // rather than as an anonymous reader.
  std::string operator_token;
};

Application::Application(Host* host, LabBoot& boot) : host_(host), boot_(boot) {}

// Destroying a joinable std::thread ends the process, and the threads of Go still use `this` to
// log and to count themselves out, so both are waited for here even when Close was never called.
Application::~Application() {
  if (reinstall_.joinable()) reinstall_.join();
  tasks_.Wait();
}

// The count is raised on the caller's thread, before the new thread exists. If the thread raised
// it itself, a Wait between Go's return and the thread's first step would see zero and let the lab
// close too early.
Status Application::Go(std::string_view what, std::function<void()> task) {
  tasks_.Add();
  try {
    // The thread is detached, so tasks_ is the one thing that tells when it has finished. Nothing
    // after Done may touch `this`: the destructor may already have returned from Wait. The name is
    // copied because the caller's view may be gone by the time an error is logged.
    std::thread([this, name = std::string(what), task = std::move(task)]() mutable {
      try {
        task();
      } catch (const std::exception& e) {
        log::Default().Error(name, {{"error", std::string(e.what())}});
      } catch (...) {
        // An exception that left the thread's function would end the process, so those not derived
        // from std::exception are caught as well.
        log::Default().Error(name, {{"error", std::string("unknown exception")}});
      }
      task = nullptr;  // what it owns goes before Close may return
      tasks_.Done();
    }).detach();
  } catch (const std::system_error& e) {
    // No thread was started to call Done, so the count is taken back here; otherwise Close would
    // wait forever.
    tasks_.Done();
    return Error::New(std::string(what) + ": " + e.what());
  }
  return {};
}

// The lock covers only the copy of the pointer. The copy is null before Open has succeeded and
// after Close has withdrawn the state, so each caller must test it.
std::shared_ptr<Application::Open_> Application::Current() const {
  std::lock_guard lock(mu_);
  return open_;
}

// mu_ is held for the whole boot, so a concurrent Current() blocks until Open ends and then sees
// either null or a complete state. The mutex is not recursive: nothing called from here on this
// thread may reach Current(), which rules out running the new REST handler on the live
// experiment's path during Open.
Result<std::string> Application::Open(const Context& ctx, Records records) {
  std::lock_guard lock(mu_);
  if (open_) return Fail(std::string(kRecordsOpen));
  OT_ASSIGN_OR_RETURN(OpenedLab opened, boot_.OpenLab(ctx, records));
  Result<auth::Principal> op = boot_.Operator(ctx, *opened.Lab);
  // The lab is already open at this point, so a failure to find the operator has to close it
  // again. The caller gets the operator's error; a failure of the close is only logged.
  if (!op.ok()) {
    if (Status closed = opened.Lab->Close(); !closed.ok()) {
      log::Default().Error("closing the lab after a failed open", {{"err", closed.error().message()}});
    }
    return Fail(op.error());
  }
  auto state = std::make_shared<Open_>();
  state->lab = std::move(opened.Lab);
  state->principal = *op;
  state->operator_token = std::move(opened.OperatorToken);
  // The server must exist before the OnChange and OnOpenProgress calls below, because building it
  // registers hooks of its own that those calls are meant to replace.
  state->server = api::NewServer(state->lab->Registry(), records.Version);
  // Every local user reaches the loopback listener: without a credential they only read.
  state->server->KeepWritesFromAnonymous();
  state->api = LocalREST(state->server->Handler(), [this](const Context& c) { return ActiveExperiment(c); });
  std::shared_ptr<apicore::Laboratory> lab = state->lab->Registry();
  mcp::Entries tools = records.Tools ? records.Tools(lab->Registry(), records.ChatDocs) : mcp::Entries{};
  // Requests for MCP pass through the REST core's middleware first, so both endpoints share one
  // authentication.
  state->mcp = state->server->Core().Middleware(mcp::NewHandler(lab, tools, records.MCP));

  // These replace the hooks the REST server registered: the registry keeps one of each kind.
  std::shared_ptr<apicore::Laboratory> registry = state->lab->Registry();
  // The hooks capture a bare `this`. Neither Changed nor Opening takes mu_, so a report that
  // arrives while Open still holds that lock does not deadlock.
  registry->OnChange([this](const models::Change& change) { Changed(change); });
  // One progress report can expand to several events, and each is passed to Opening on its own.
  registry->OnOpenProgress([this](int stage, const models::ScenarioID& scenario) {
    for (const apicore::SSEEvent& event : apicore::OpenEvents(stage, scenario)) Opening(event);
  });
  // Published last, once every member is filled; the error returns above leave open_ null, so a
  // failed Open leaves the facade closed.
  open_ = state;

  // Runs beside normal use, so Open returns without waiting for it. A failure is logged and does
  // not undo the open.
  if (opened.Reinstall) {
    reinstall_ = std::thread([reinstall = std::move(opened.Reinstall)] {
      try {
        if (Status done = reinstall(); !done.ok()) {
          log::Default().Error("reinstalling the bundled examples; the next launch retries",
                               {{"err", done.error().message()}});
        }
      } catch (const std::exception& e) {
        log::Default().Error("reinstalling the bundled examples; the next launch retries", {{"err", e.what()}});
      }
    });
  }
  return state->principal.OwnerID();
}

// lifecycle_ makes concurrent calls take turns: the second one waits for the first to finish, then
// finds open_ null and fails with kRecordsClosed. mu_ is released during the long waits, since a
// task or request that calls Current() would otherwise block against the very Close that waits for
// it.
Status Application::Close(const Context&) {
  std::lock_guard life(lifecycle_);
  {
    std::lock_guard lock(mu_);
    if (!open_) return Error::New(std::string(kRecordsClosed));
  }
  if (reinstall_.joinable()) reinstall_.join();
  // A first run's checkpoint is written before the lab closes; the lab's own close waits for
  // the runs these tasks wait on, so nothing is held up longer than it would be anyway.
  tasks_.Wait();
  // The state is withdrawn only after the waits, so tasks still find the lab open while they
  // finish. From the exchange on, new calls get kRecordsClosed.
  std::shared_ptr<Open_> state;
  {
    std::lock_guard lock(mu_);
    state = std::exchange(open_, nullptr);
  }
  {
    std::lock_guard lock(followed_mu_);
    followed_.clear();
  }
  // Operations still running hold `state`; the lab closes under them and they fail as it does.
  return state->lab->Close();
}

// A handler fetched earlier still works as an object after Close, but its live experiment route
// looks up the state again through ActiveExperiment and then answers 500 with kRecordsClosed.
http::Handler Application::API() const {
  std::shared_ptr<Open_> state = Current();
  if (!state) return nullptr;
  // The handler keeps the server alive for requests that outlast Close.
  return [state](http::ResponseWriter& w, const http::Request& r) { state->api(w, r); };
}

http::Handler Application::MCP() const {
  std::shared_ptr<Open_> state = Current();
  if (!state) return nullptr;
  // The handler keeps the REST core whose middleware it runs through.
  return [state](http::ResponseWriter& w, const http::Request& r) { state->mcp(w, r); };
}

apicore::Origins Application::AllowedOrigins() const {
  std::shared_ptr<Open_> state = Current();
  return state ? state->server->AllowedOrigins() : apicore::Origins{};
}

namespace {

template <size_t N>
bool IsOneOf(const std::array<std::string_view, N>& names, std::string_view operation) {
  for (std::string_view name : names) {
    if (name == operation) return true;
  }
  return false;
}

// The id of an identity member, as the id parser words its failures.
template <class ID>
Result<ID> ParseIdentityID(std::string_view text) {
  // A text that does not parse and a zero id both become "invalid-request" faults, so bad input is
  // told apart from an id that is well formed but unknown. For zero, the message comes from the
  // id's own Value() error, with "zero UUID" as the fallback.
  Result<ID> id = ID::Parse(text);
  if (!id.ok()) return Fail(NewFault(kInvalidRequest, id.error().message()));
  if (id->IsZero()) {
    Result<std::string> zero = id->Value();
    return Fail(NewFault(kInvalidRequest, zero.ok() ? "zero UUID" : zero.error().message()));
  }
  return id;
}

// The identity is read from the outside in: no scenario gives the home workbench, a scenario alone
// gives ScenarioByID, and both ids give ExperimentTarget. With an empty ScenarioID the function
// returns before it reads ExperimentID.
Result<Target> TargetOf(const Address& identity) {
  if (identity.ScenarioID.empty()) return Target{HomeWorkbench{}};
  OT_ASSIGN_OR_RETURN(models::ScenarioID scenario, ParseIdentityID<models::ScenarioID>(identity.ScenarioID));
  if (identity.ExperimentID.empty()) return Target{ScenarioByID{scenario}};
  OT_ASSIGN_OR_RETURN(models::ExperimentID experiment, ParseIdentityID<models::ExperimentID>(identity.ExperimentID));
  return Target{ExperimentTarget{scenario, experiment}};
}

// A null body means the handler never wrote, while an empty string means it wrote zero bytes. A
// body of "abc" is sent as "YWJj". The disposition member is left out when empty.
canonjson::Value ResponseValue(const APIResponse& response) {
  canonjson::Value::Object out{
      {"status", canonjson::Value(response.Status)},
      {"contentType", canonjson::Value(response.ContentType)},
      {"body", response.Body ? canonjson::Value(text::Base64Encode(*response.Body)) : canonjson::Value()}};
  if (!response.Disposition.empty()) out.emplace("disposition", canonjson::Value(response.Disposition));
  return canonjson::Value(std::move(out));
}

}  // namespace

// Workflow names are refused before the state is looked at, so they get the same "unavailable"
// fault whether the facade is open or closed. Key operations skip identity decoding and target
// resolution, and an unrecognised name there ends with a fault instead of falling through to the
// lab group.
Result<canonjson::Value> Application::Execute(const Context& ctx, std::string_view operation, std::string_view payload) {
  if (payload.empty()) payload = "{}";
  if (IsOneOf(kWorkflowOperations, operation)) return Fail(NewFault(kUnavailable, "workflows are not available"));
  if (IsOneOf(kKeyOperations, operation)) {
    std::shared_ptr<Open_> state = Current();
    if (!state) return Fail(std::string(kRecordsClosed));
    if (Handled handled = KeyOperation(ScopeOf(ctx, *state), operation, payload)) return std::move(*handled);
    return Fail(NewFault(kInvalidRequest, printfmt::Sprintf("unknown application operation %q", operation)));
  }
  return LabOperation(ctx, operation, payload);
}

Scope Application::ScopeOf(const Context& ctx, Open_& state) {
  return Scope{
      .ctx = ctx, .app = *this, .lab = *state.lab, .operator_ = state.principal, .api = state.api, .host = host_};
}

// The order of the groups matters. "api.request", scenario and dataset operations come before
// TargetOf, so they work without a valid target. The rest need a resolved scenario, and the last
// two groups also need an experiment. An engaged Handled ends the chain, and an empty one passes
// the name on. An unknown name is therefore reported as unknown only if its target resolves to an
// experiment; otherwise the target's fault comes first.
Result<canonjson::Value> Application::LabOperation(const Context& ctx, std::string_view operation,
                                                std::string_view payload) {
  IdentityInput input;
  OT_RETURN_IF_ERROR(DecodeCommandPayload(payload, input));
  // This local copy must live until the return, because the scope built from it is used by every
  // group below and Close may drop the facade's own copy meanwhile.
  std::shared_ptr<Open_> state = Current();
  if (!state) return Fail(std::string(kRecordsClosed));
  const Scope scope = ScopeOf(ctx, *state);

  if (operation == "api.request") {
    APIRequest request;
    OT_RETURN_IF_ERROR(DecodeCommandPayload(payload, request));
    OT_ASSIGN_OR_RETURN(APIResponse response, Serve(ctx, state->api, request.Method, request.Path,
                                                    std::move(request.Body), request.ContentType,
                                                    state->operator_token));
    return ResponseValue(response);
  }
  if (Handled handled = LabScenarioOperation(scope, operation, payload)) return std::move(*handled);
  if (Handled handled = LabDatasetOperation(scope, input.Identity, operation, payload)) return std::move(*handled);

  OT_ASSIGN_OR_RETURN(Target target, TargetOf(input.Identity));
  OT_ASSIGN_OR_RETURN(Resolved resolved, state->lab->Resolve(ctx, state->principal, target));
  if (resolved.ScenarioID.empty()) return Fail(NewFault(kNotFound, std::string(models::ErrNotFound.message())));
  if (Handled handled = ScenarioOperation(scope, resolved, operation, payload)) return std::move(*handled);
  // Every operation that reaches the experiment group follows its scenario.
  Follow(resolved.ScenarioID);
  if (Handled handled = ScenarioExperimentOperation(scope, resolved, operation, payload)) return std::move(*handled);
  // An experiment operation named a scenario alone: the request's mistake.
  if (resolved.ExperimentID.empty()) return Fail(NewFault(kInvalidRequest, "the Actor has no experiment"));
  if (Handled handled = ExperimentOperation(scope, resolved, operation, payload)) return std::move(*handled);
  if (Handled handled = DatasetOperation(scope, resolved, operation, payload)) return std::move(*handled);
  return Fail(NewFault(kInvalidRequest, printfmt::Sprintf("unknown application operation %q", operation)));
}

Result<Resolved> Application::Objects(const Context& ctx, const Target& target) {
  std::shared_ptr<Open_> state = Current();
  if (!state) return Fail(std::string(kRecordsClosed));
  return state->lab->Resolve(ctx, state->principal, target);
}

// The live experiment is addressed through its scenario: the stored address gives the scenario id,
// resolving that for the operator gives the REST path, and "/experiment" is appended. No live
// experiment and a scenario without a REST path both yield ErrNotFound, which LocalREST turns into
// a 404.
Result<std::string> Application::ActiveExperiment(const Context& ctx) {
  std::shared_ptr<Open_> state = Current();
  if (!state) return Fail(std::string(kRecordsClosed));
  OT_ASSIGN_OR_RETURN(std::optional<Address> live, state->lab->ActiveExperiment(ctx));
  if (!live) return Fail(Error::From(models::ErrNotFound));
  OT_ASSIGN_OR_RETURN(models::ScenarioID scenario, models::ParseScenarioID(live->ScenarioID));
  OT_ASSIGN_OR_RETURN(Resolved resolved, state->lab->Resolve(ctx, state->principal, Target{ScenarioByID{scenario}}));
  if (resolved.ScenarioRESTPath.empty()) return Fail(Error::From(models::ErrNotFound));
  return resolved.ScenarioRESTPath + "/experiment";
}

// LabOperation calls this before it runs the operation, so opening progress reported during that
// operation already passes the check in Opening. Adding the same id twice has no effect, as the
// ids form a set.
void Application::Follow(const std::string& scenario_id) {
  std::lock_guard lock(followed_mu_);
  followed_.insert(scenario_id);
}

bool Application::Followed(const std::string& scenario_id) const {
  std::lock_guard lock(followed_mu_);
  return followed_.contains(scenario_id);
}

// Changes go to the host whether or not their scenario is followed. An event with an empty Type is
// skipped. The event is marshalled to text and parsed back to obtain the canonjson value that a
// host event carries; if either step fails, the event is logged and dropped, since a hook has no
// caller to report to.
void Application::Changed(const models::Change& change) {
  apicore::SSEEvent event = apicore::ChangeEvent(change);
  if (event.Type.empty() || host_ == nullptr) return;
  Result<std::string> json = jsonrecord::Marshal(event);
  Result<canonjson::Value> value = json.ok() ? jsonrecord::Parse(*json) : Result<canonjson::Value>(Fail(json.error()));
  if (!value.ok()) {
    log::Default().Error("dropping a change event", {{"err", value.error().message()}});
    return;
  }
  host_->Event(application::Event{.Kind = "change", .Result = std::move(*value)});
}

// Unlike Changed, this forwards only events of followed scenarios and adds the scenario and
// experiment ids as the event's identity.
void Application::Opening(const apicore::SSEEvent& event) {
  if (host_ == nullptr || !Followed(event.ScenarioID)) return;
  Result<std::string> json = jsonrecord::Marshal(event);
  Result<canonjson::Value> value = json.ok() ? jsonrecord::Parse(*json) : Result<canonjson::Value>(Fail(json.error()));
  if (!value.ok()) {
    log::Default().Error("dropping a scenario event", {{"err", value.error().message()}});
    return;
  }
  host_->Event(application::Event{
      .Kind = "scenario", .Identity = Address{event.ScenarioID, event.ExperimentID}, .Result = std::move(*value)});
}

namespace {

// Accepts the characters HTTP allows in a method name. Setting bit 0x20 folds upper case onto
// lower case, so 'A' (0x41) is tested as 'a' (0x61); bytes from 0x80 up stay above 'z' and are
// refused.
bool IsTokenChar(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// The recorder seen through the rule of HTTP servers: a body written before any Content-Type
// or status gets the type its first bytes show.
class SniffingWriter final : public http::ResponseWriter {
 public:
  explicit SniffingWriter(http::Recorder& rec) : rec_(rec) {}
  http::Header& Headers() override { return rec_.Headers(); }
  // An explicit status marks the response as started, so a later Write no longer guesses a type,
  // even when no Content-Type was set.
  void WriteHeader(int status) override {
    started_ = true;
    rec_.WriteHeader(status);
  }
  Status Write(std::string_view bytes) override {
    if (!started_) {
      started_ = true;
      // The type has to be set before the bytes go to the recorder, while the headers can still
      // change. Only the first Write is examined, so a handler that writes in pieces is judged by
      // its first piece.
      if (!rec_.Headers().Has("Content-Type")) rec_.Headers().Set("Content-Type", DetectContentType(bytes));
    }
    // Set even for an empty write, which is how Serve tells an empty body from none.
    wrote_body_ = true;
    return rec_.Write(bytes);
  }
  bool CanFlush() override { return false; }
  Status Flush() override { return rec_.Flush(); }
  Status SetWriteDeadline(std::optional<std::chrono::steady_clock::time_point> deadline) override {
    return rec_.SetWriteDeadline(deadline);
  }
  bool wrote_body() const { return wrote_body_; }

 private:
  http::Recorder& rec_;
  bool started_ = false;
  bool wrote_body_ = false;
};

// Only `text` is folded to upper case, so `prefix` must already be upper case: "<html" matches
// "<HTML", but a prefix given as "<html" would match nothing.
bool HasPrefixFold(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 0x20);
    if (c != static_cast<unsigned char>(prefix[i])) return false;
  }
  return true;
}

}  // namespace

// The tests run from specific to general and the first match wins. At most 512 bytes are looked
// at. Leading white space is skipped for the HTML and XML tests, but the signatures must stand at
// the very first byte. JSON has no test of its own, so {"a":1} comes out as text/plain, and so
// does an empty body.
std::string DetectContentType(std::string_view body) {
  std::string_view data = body.substr(0, 512);
  std::string_view trimmed = data;
  while (!trimmed.empty() && std::string_view("\t\n\x0c\r ").find(trimmed.front()) != std::string_view::npos) {
    trimmed.remove_prefix(1);
  }
  static constexpr std::string_view kHTMLTags[] = {
      "<!DOCTYPE HTML", "<HTML",  "<HEAD", "<SCRIPT", "<IFRAME", "<H1", "<DIV", "<FONT", "<TABLE", "<A",
      "<STYLE",         "<TITLE", "<B",    "<BODY",   "<BR",     "<P",  "<!--"};
  for (std::string_view tag : kHTMLTags) {
    // A tag counts only when a space or '>' follows it, so a body that ends right after the tag is
    // passed over before next is read. "<b>" is HTML, whereas "<br/>" is not: after "<BR" comes
    // '/', and after "<B" comes 'r'.
    if (!HasPrefixFold(trimmed, tag) || trimmed.size() == tag.size()) continue;
    char next = trimmed[tag.size()];
    if (next == ' ' || next == '>') return "text/html; charset=utf-8";
  }
  if (trimmed.starts_with("<?xml")) return "text/xml; charset=utf-8";
  struct Signature {
    std::string_view prefix;
    std::string_view type;
  };
  static constexpr Signature kSignatures[] = {
      {"%PDF-", "application/pdf"},
      {"\x89PNG\r\n\x1a\n", "image/png"},
      {"GIF87a", "image/gif"},
      {"GIF89a", "image/gif"},
      {"\xff\xd8\xff", "image/jpeg"},
      {"PK\x03\x04", "application/zip"},
      {"\x1f\x8b\x08", "application/x-gzip"},
      {"\xef\xbb\xbf", "text/plain; charset=utf-8"},
  };
  for (const Signature& s : kSignatures) {
    if (data.starts_with(s.prefix)) return std::string(s.type);
  }
  for (unsigned char c : data) {
    // Control bytes that do not occur in text mark the body as binary. Tab, line feed, form feed,
    // carriage return and escape (0x1b) are let through, as are all bytes from 0x7f up, so UTF-8
    // text passes.
    if (c <= 0x08 || c == 0x0b || (c >= 0x0e && c <= 0x1a) || (c >= 0x1c && c <= 0x1f)) {
      return "application/octet-stream";
    }
  }
  return "text/plain; charset=utf-8";
}

// The method and path are checked before the request is built, because they come straight from the
// caller's payload. The handler then runs to its end on this thread, and the reply is read from
// the recorder afterwards.
Result<APIResponse> Serve(const Context& ctx, const http::Handler& handler, std::string_view method,
                          std::string_view path, std::string body, std::string_view content_type,
                          std::string_view bearer) {
  std::string verb = method.empty() ? "GET" : std::string(method);
  for (unsigned char c : verb) {
    if (!IsTokenChar(c)) return Fail(NewFault(kInvalidRequest, printfmt::Sprintf("api.request: invalid method %q", verb)));
  }
  bool target_ok = !path.empty() && path.front() == '/';
  // Spaces and control bytes would break the request line, so they are refused; a space has to
  // arrive as %20. The loop variable is unsigned so that bytes from 0x80 up compare as large
  // values and pass.
  for (unsigned char c : path) target_ok = target_ok && c > 0x20 && c != 0x7f;
  if (!target_ok)
    return Fail(NewFault(kInvalidRequest, printfmt::Sprintf("api.request: invalid request target %q", path)));

  http::Request request = http::NewRequest(std::move(verb), std::string(path), std::move(body));
  request.Ctx = ctx;
  // A placeholder peer; the caller is whoever `bearer` authenticates (none: anonymous).
  request.Headers.Set("Host", "example.com");
  if (!bearer.empty()) request.Headers.Set("Authorization", "Bearer " + std::string(bearer));
  request.RemoteAddr = "192.0.2.1:1234";
  if (!content_type.empty()) request.Headers.Set("Content-Type", content_type);

  http::Recorder recorder(http::Recorder::Flushing::kNo);
  SniffingWriter writer(recorder);
  handler(writer, request);
  APIResponse response;
  // A handler that never set a status leaves the code at 0, which is reported as 200, the HTTP
  // default.
  response.Status = recorder.Code() == 0 ? 200 : recorder.Code();
  response.ContentType = recorder.SentHeaders().Get("Content-Type");
  response.Disposition = recorder.SentHeaders().Get("Content-Disposition");
  if (writer.wrote_body()) response.Body = recorder.Body();
  return response;
}

// The live path is looked up anew for each request, so the route follows whichever experiment is
// live at that moment.
http::Handler LocalREST(http::Handler rest, std::function<Result<std::string>(const Context&)> active_experiment) {
  static constexpr std::string_view kLive = "/scenario/experiment";
  return [rest = std::move(rest), active_experiment = std::move(active_experiment)](http::ResponseWriter& w,
                                                                                    const http::Request& r) {
    std::string_view escaped = r.EscapedPath();
    // The slash keeps longer names out: "/scenario/experiment/x" is live, but
    // "/scenario/experiments" goes to `rest` untouched.
    bool live = escaped == kLive || escaped.starts_with(std::string(kLive) + "/");
    if (!live) return rest(w, r);
    Result<std::string> path = active_experiment(r.Ctx);
    if (!path.ok()) {
      if (Is(path.error(), models::ErrNotFound)) {
        apicore::WriteError(w, 404, "unknown experiment: none is active");
      } else {
        apicore::WriteError(w, 500, path.error().message());
      }
      return;
    }
    http::Request copy = r;
    // Only the prefix is replaced, on a copy because the request is const. If the live path is
    // "/a/experiment", "/scenario/experiment/x?n=1" becomes "/a/experiment/x?n=1". Working on the
    // escaped path keeps percent escapes such as %2F as they were sent.
    copy.Target = *path + std::string(escaped.substr(kLive.size()));
    if (!r.RawQuery().empty()) copy.Target += "?" + std::string(r.RawQuery());
    rest(w, copy);
  };
}

}  // namespace ot::application
