/*
 * Turns encoded results and errors into HTTP answers with a JSON body. The two error maps are
 * tables of rows: FirstMatch picks a row and Answer writes its status, header and text. Error
 * answers go through WriteError to WriteEncoded, which sets the content type, then the status,
 * then the body, so an extra header has to be set before WriteError is called. ClientMessage
 * gathers the paths held in an error's tree and shortens them in its text.
 */
#include "endpoints/api/apicore/respond.h"

#include <algorithm>
#include <span>
#include <vector>

#include "base/errors/fs_error.h"
#include "base/canonjson/json.h"
#include "core/experiment/errors.h"
#include "core/scenariofile/scenariofile.h"
#include "data/models/errors.h"
#include "manage/laboratory/experiment/errors.h"
#include "manage/laboratory/lab/lab.h"
#include "manage/laboratory/registry/registry.h"
#include "platform/auth/principal.h"

namespace ot::apicore {
namespace {

// What a row answers with.
enum class Text { kFull, kClient, kFixed };

// The test is a plain function pointer, which lets the maps be constexpr tables. The fixed text is
// read only when the row's text is kFixed.
struct Row {
  bool (*matches)(const Error&);
  int status;
  bool retry_after;
  Text text;
  std::string_view fixed = {};
};

// With the sentinel as a template argument, each instance is an ordinary function without captured
// state and fits the pointer in Row.
template <const Sentinel& S>
bool IsS(const Error& err) {
  return Is(err, S);
}
template <const Sentinel& A, const Sentinel& B>
bool IsEither(const Error& err) {
  return Is(err, A) || Is(err, B);
}
// The limit arrives either as the registry's sentinel or as a typed LimitError, and both need the
// same answer.
bool IsExperimentLimit(const Error& err) {
  return Is(err, registry::ErrExperimentLimit) || As<LimitError>(err) != nullptr;
}
bool IsLabValidation(const Error& err) { return As<labexperiment::ValidationError>(err) != nullptr; }
bool IsMissingFile(const Error& err) { return Is(err, ErrNotExist) || Is(err, scenariofile::ErrNotExist); }
bool Anything(const Error&) { return true; }

// Row order is part of the meaning. A join of ErrNotFound and ErrShuttingDown matches two rows and
// answers 503, because the shutdown row stands first. Errors that only the experiment map knows,
// such as the experiment limit, end at the last row with 500.
constexpr Row kLabMap[] = {
    {IsS<registry::ErrShuttingDown>, 503, true, Text::kFull},
    {IsS<auth::ErrAuthenticationRequired>, 401, false, Text::kFull},
    {IsS<auth::ErrInsufficientTier>, 403, false, Text::kFull},
    {IsEither<lab::ErrLabNotFound, models::ErrNotFound>, 404, false, Text::kFull},
    {IsS<lab::ErrLabExists>, 409, false, Text::kFull},
    {IsS<models::ErrContentNotMutable>, 409, false, Text::kFull},
    {IsS<lab::ErrLabReadOnly>, 403, false, Text::kFull},
    {IsEither<lab::ErrNoVerifiedEmail, lab::ErrDomainMismatch>, 403, false, Text::kFull},
    {Anything, 500, false, Text::kFull},
};

// The first three rows send the full text; below them, paths are shortened or the text is fixed.
// The laboratory's own sentinels have no row here, so ErrLabNotFound answers 500 and not 404.
constexpr Row kExperimentMap[] = {
    {IsS<registry::ErrShuttingDown>, 503, true, Text::kFull},
    {IsS<auth::ErrAuthenticationRequired>, 401, false, Text::kFull},
    {IsS<auth::ErrInsufficientTier>, 403, false, Text::kFull},
    {IsExperimentLimit, 503, true, Text::kClient},
    {IsS<labexperiment::ErrCheckpointNotLoadable>, 409, false, Text::kClient},
    {IsLabValidation, 409, false, Text::kClient},
    {IsS<experiment::ErrDatasetAlreadyOpen>, 409, false, Text::kClient},
    {IsMissingFile, 404, false, Text::kClient},
    {IsS<models::ErrNotFound>, 404, false, Text::kClient},
    {IsS<experiment::ErrEntityNotFound>, 404, false, Text::kClient},
    {IsS<experiment::ErrExperimentNotReady>, 409, false, Text::kFixed,
     "experiment is still running; interactive control is available only after the bulk phase completes"},
    {IsS<experiment::ErrExperimentClosed>, 409, false, Text::kClient},
    {IsS<models::ErrContentNotMutable>, 409, false, Text::kClient},
    {IsS<models::ErrReadOnly>, 403, false, Text::kClient},
    {Anything, 500, false, Text::kClient},
};

void Answer(http::ResponseWriter& w, const Row& row, const Error& err) {
  // Must come before WriteError, which writes the status; a header set after that would be too
  // late for the answer.
  if (row.retry_after) w.Headers().Set("Retry-After", "15");
  switch (row.text) {
    case Text::kFull:
      WriteError(w, row.status, err.message());
      return;
    case Text::kClient:
      WriteError(w, row.status, ClientMessage(err));
      return;
    case Text::kFixed:
      WriteError(w, row.status, row.fixed);
      return;
  }
}

// The map must have at least one row, since back() on an empty span is undefined.
const Row& FirstMatch(std::span<const Row> map, const Error& err) {
  for (const Row& row : map) {
    if (row.matches(err)) return row;
  }
  return map.back();  // the catch-all row matches everything
}

// The first joined error at or below `err` along single causes, or null.
const Error* FindJoin(const Error& err) {
  // The pointer moves through the tree that err owns, so the result is valid only as long as err
  // is.
  const Error* at = &err;
  while (true) {
    if (at->is_join()) return at;
    // Ends the search at a leaf, and also at an error with several causes that is not a join.
    if (at->causes().size() != 1) return nullptr;
    at = &at->causes().front();
  }
}

// Walks down the first causes; at a join it recurses into each member and stops there. As also
// searches below the error it is given, so one path can be pushed several times, and ClientMessage
// removes the repeats.
void CollectPaths(const Error& err, std::vector<std::string>& paths) {
  const Error* link = &err;
  while (true) {
    if (const PathError* p = As<PathError>(*link)) paths.push_back(p->Path);
    if (const LinkError* l = As<LinkError>(*link)) {
      paths.push_back(l->Old);
      paths.push_back(l->New);
    }
    if (const Error* join = FindJoin(*link)) {
      for (const Error& member : join->causes()) CollectPaths(member, paths);
      return;
    }
    if (link->causes().empty()) return;
    link = &link->causes().front();
  }
}

// Trailing slashes go first, so "/data/lab/" gives "lab". A path of slashes alone shrinks to "/"
// and is returned before the cut could leave it empty.
std::string LastElement(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return "/";
  size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace

void WriteEncoded(http::ResponseWriter& w, int status, const Result<std::string>& text) {
  // Tested before anything is written, so the status can still become 500. WriteError comes back
  // into this function, but with text that did encode, so the detour ends after one round.
  if (!text.ok()) {
    WriteError(w, 500, "encoding the answer: " + text.error().message());
    return;
  }
  w.Headers().Set("Content-Type", "application/json");
  w.WriteHeader(status);
  std::string body = *text;
  body.push_back('\n');
  (void)w.Write(body);
}

void WriteError(http::ResponseWriter& w, int status, std::string_view message) {
  // An object of one text member always encodes.
  WriteEncoded(w, status, canonjson::Encode(canonjson::Value::Object{{"error", canonjson::Value(std::string(message))}}));
}

void SandboxAuthoredContent(http::ResponseWriter& w) {
  w.Headers().Set("Content-Security-Policy", "sandbox allow-scripts");
}

bool WriteAuthError(http::ResponseWriter& w, const Error& err) {
  if (Is(err, auth::ErrAuthenticationRequired)) {
    WriteError(w, 401, err.message());
    return true;
  }
  if (Is(err, auth::ErrInsufficientTier)) {
    WriteError(w, 403, err.message());
    return true;
  }
  return false;
}

bool WriteUnavailable(http::ResponseWriter& w, const Error& err) {
  if (!Is(err, registry::ErrShuttingDown)) return false;
  w.Headers().Set("Retry-After", "15");
  WriteError(w, 503, err.message());
  return true;
}

void WriteLabError(http::ResponseWriter& w, const Error& err) { Answer(w, FirstMatch(kLabMap, err), err); }

bool WriteInteractiveError(http::ResponseWriter& w, const std::optional<Error>& err) {
  if (!err) return false;
  Answer(w, FirstMatch(kExperimentMap, *err), *err);
  return true;
}

std::string ClientMessage(const Error& err) {
  std::string text = err.message();
  std::vector<std::string> paths;
  CollectPaths(err, paths);
  // Emptiness is tested first because front() on an empty string is undefined. Relative paths
  // leave the list and therefore stay whole in the message.
  std::erase_if(paths, [](const std::string& p) { return p.empty() || p.front() != '/'; });
  // Longest first, then by text, so that the outcome never depends on the order found.
  std::sort(paths.begin(), paths.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() > b.size() : a < b;
  });
  // unique removes only neighbouring repeats, which the sort has just brought together.
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  for (const std::string& path : paths) {
    std::string base = LastElement(path);
    // The search resumes behind the inserted name: a path found at 5 and cut to "x.yaml" continues
    // at 11. For the path "/" the name is "/" again, so searching from the same place would never
    // end.
    for (size_t at = text.find(path); at != std::string::npos; at = text.find(path, at + base.size())) {
      text.replace(at, path.size(), base);
    }
  }
  return text;
}

}  // namespace ot::apicore
