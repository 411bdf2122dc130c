/*
 * Checks the answers through a Recorder, which keeps the status, headers and body a call wrote.
 * One group encodes a sample record and compares whole bodies; another runs one list of errors
 * through both status maps, so the two statuses of an error stand side by side; the last checks
 * how paths are shortened. Many errors are wrapped or joined, so the lookups have to search below
 * the outermost one.
 */
#include "endpoints/api/apicore/respond.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <limits>
#include <map>

#include "base/errors/fs_error.h"
#include "base/printfmt/printfmt.h"
#include "base/http/recorder.h"
#include "core/experiment/errors.h"
#include "data/models/errors.h"
#include "endpoints/api/apicore/registry.h"
#include "manage/laboratory/experiment/errors.h"
#include "manage/laboratory/lab/lab.h"
#include "platform/auth/principal.h"

namespace {
// Declared at global level because the Record specialization below must stand outside ot::apicore
// and still name this type. The defaults let a test set just the members it needs.
struct Answer {
  std::string Zeta{};
  std::map<std::string, int64_t> Counts{};
  std::string Note{};
  double Ratio = 0;
};
}  // namespace

template <>
struct ot::jsonrecord::Record<Answer> {
  static constexpr std::string_view kName = "apicore.Answer";
  // This order decides the order in the body. It is not alphabetical, so the expected text shows
  // that record members keep their declared order.
  static constexpr auto kFields =
      std::tuple{jsonrecord::Field("zeta", &Answer::Zeta), jsonrecord::Field("counts", &Answer::Counts),
                 jsonrecord::Field("note", &Answer::Note, kOmitEmpty), jsonrecord::Field("ratio", &Answer::Ratio)};
};

namespace ot::apicore {
namespace {

using http::Recorder;

TEST(WriteJSON, WritesDeclaredOrderSortedKeysEscapesAndOneLineFeed) {
  Recorder rec;
  // Note stays empty and kOmitEmpty drops it, so the expected body has no such member. Ratio has
  // no such flag and would be written even as 0.
  WriteJSON(rec, 201, Answer{.Zeta = "<a & b>", .Counts = {{"b", 2}, {"a", 1}}, .Ratio = 0.5});
  EXPECT_EQ(rec.Code(), 201);
  EXPECT_EQ(rec.SentHeaders().Get("Content-Type"), "application/json");
  EXPECT_EQ(rec.Body(), "{\"zeta\":\"\\u003ca \\u0026 b\\u003e\",\"counts\":{\"a\":1,\"b\":2},\"ratio\":0.5}\n");

  Recorder err;
  WriteError(err, 404, "no <such> & thing");
  EXPECT_EQ(err.Body(), "{\"error\":\"no \\u003csuch\\u003e \\u0026 thing\"}\n");
}

// A value that cannot be encoded must not go out as a success with no body.
TEST(WriteJSON, ValueThatFailsToEncodeAnswers500) {
  for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
    Recorder rec;
    WriteJSON(rec, 200, Answer{.Ratio = bad});
    EXPECT_EQ(rec.Code(), 500);
    // The requested 200 must be gone. Only the start is compared, which leaves the spelling of
    // each bad value open.
    EXPECT_THAT(rec.Body(), ::testing::StartsWith("{\"error\":\"encoding the answer: json: unsupported value: "));
  }
}

// The statuses are those of WriteLabError and WriteInteractiveError. The last member describes the
// experiment map; for the laboratory map it counts only when that status is 503.
struct MapCase {
  const char* name;
  Error err;
  int lab_status;
  int interactive_status;
  bool retry_after;
};

// Puts the sentinel one level down, so a map that compared only the outermost error would answer
// 500.
Error Wrapped(const Sentinel& s) { return Error::Wrap(Error::From(s), "opening lab x"); }

// The joined case names ErrNotFound first and still expects 503, which shows that the order of
// rows decides, not the order of causes. Cases with two different statuses guard the gaps between
// the maps: lab_exists is 409 in one and 500 in the other, while dataset_open is 500 and 409.
std::vector<MapCase> MapCases() {
  return {
      {"shutting_down", Wrapped(registry::ErrShuttingDown), 503, 503, true},
      {"shutting_down_and_not_found",
       Error::Join({Error::From(models::ErrNotFound), Error::From(registry::ErrShuttingDown)}), 503, 503, true},
      {"authentication", Wrapped(auth::ErrAuthenticationRequired), 401, 401, false},
      {"tier", Wrapped(auth::ErrInsufficientTier), 403, 403, false},
      {"not_found", Wrapped(models::ErrNotFound), 404, 404, false},
      {"lab_not_found", Wrapped(lab::ErrLabNotFound), 404, 500, false},
      {"lab_exists", Wrapped(lab::ErrLabExists), 409, 500, false},
      {"content_not_mutable", Wrapped(models::ErrContentNotMutable), 409, 409, false},
      {"lab_read_only", Wrapped(lab::ErrLabReadOnly), 403, 500, false},
      {"no_verified_email", Wrapped(lab::ErrNoVerifiedEmail), 403, 500, false},
      {"domain_mismatch", Wrapped(lab::ErrDomainMismatch), 403, 500, false},
      {"experiment_limit", Wrapped(registry::ErrExperimentLimit), 500, 503, true},
      {"limit_error", Error::Typed(LimitError{3}), 500, 503, true},
      {"checkpoint", Wrapped(labexperiment::ErrCheckpointNotLoadable), 500, 409, false},
      {"validation", Error::Wrap(Error::Typed(labexperiment::ValidationError{}), "seeding"), 500, 409, false},
      {"dataset_open", Wrapped(experiment::ErrDatasetAlreadyOpen), 500, 409, false},
      {"missing_file", PathFailure("open", "/srv/labs/a/model.yaml", ENOENT), 500, 404, false},
      {"entity_not_found", Wrapped(experiment::ErrEntityNotFound), 500, 404, false},
      {"not_ready", Wrapped(experiment::ErrExperimentNotReady), 500, 409, false},
      {"closed", Wrapped(experiment::ErrExperimentClosed), 500, 409, false},
      {"read_only", Wrapped(models::ErrReadOnly), 500, 403, false},
      {"other", Error::New("disk on fire"), 500, 500, false},
  };
}

TEST(StatusMaps, BothMapsAsTables) {
  for (const MapCase& c : MapCases()) {
    Recorder lab;
    WriteLabError(lab, c.err);
    EXPECT_EQ(lab.Code(), c.lab_status) << c.name;
    // For experiment_limit the flag is true but the laboratory status is 500, so the header must
    // be absent here and present in the second half of the loop.
    EXPECT_EQ(lab.SentHeaders().Get("Retry-After") == "15", c.retry_after && c.lab_status == 503) << c.name;
    EXPECT_EQ(lab.Body(), "{\"error\":" + printfmt::Sprintf("%q", c.err.message()) + "}\n") << c.name;

    Recorder interactive;
    EXPECT_TRUE(WriteInteractiveError(interactive, std::optional<Error>(c.err)));
    EXPECT_EQ(interactive.Code(), c.interactive_status) << c.name;
    EXPECT_EQ(interactive.SentHeaders().Get("Retry-After") == "15", c.retry_after) << c.name;
  }
}

TEST(StatusMaps, InteractiveTexts) {
  Recorder none;
  // Both overloads are covered: an empty optional and a default Status each mean success. Code 0
  // and an empty body show that the writer was left untouched.
  EXPECT_FALSE(WriteInteractiveError(none, std::optional<Error>()));
  EXPECT_FALSE(WriteInteractiveError(none, Status()));
  EXPECT_EQ(none.Code(), 0);
  EXPECT_EQ(none.Body(), "");

  Recorder not_ready;
  // The error's own text must not reach the body, because this row answers with a fixed sentence.
  WriteInteractiveError(not_ready, std::optional<Error>(Error::WithCause(
                                       "anything at all", Error::From(experiment::ErrExperimentNotReady))));
  EXPECT_EQ(not_ready.Body(),
            "{\"error\":\"experiment is still running; interactive control is available only after the bulk phase "
            "completes\"}\n");

  Recorder missing;
  // Only the path changes: "/home/u/labs/x/data.csv" becomes "data.csv", while the words around it
  // stay. ENOENT is what makes the missing file row match below the wrapping.
  WriteInteractiveError(missing, std::optional<Error>(Error::Wrap(
                                     PathFailure("open", "/home/u/labs/x/data.csv", ENOENT), "reading the catalog")));
  EXPECT_EQ(missing.Code(), 404);
  EXPECT_EQ(missing.Body(), "{\"error\":\"reading the catalog: open data.csv: no such file or directory\"}\n");

  // The laboratory map keeps the full text, paths included.
  Recorder lab;
  // EACCES matches no named row of the laboratory map, so the last row answers, and it does not
  // shorten paths.
  WriteLabError(lab, PathFailure("open", "/home/u/x.yaml", EACCES));
  EXPECT_THAT(lab.Body(), ::testing::HasSubstr("/home/u/x.yaml"));
}

TEST(StatusMaps, AuthAndUnavailableAlone) {
  // A 0 marks an error the function must leave alone: it returns false and the recorder's code
  // stays 0.
  struct Case {
    Error err;
    int auth, unavailable;
  } cases[] = {
      {Wrapped(auth::ErrAuthenticationRequired), 401, 0},
      {Wrapped(auth::ErrInsufficientTier), 403, 0},
      {Wrapped(registry::ErrShuttingDown), 0, 503},
      {Wrapped(models::ErrNotFound), 0, 0},
  };
  for (const Case& c : cases) {
    // Each function gets its own recorder, so an answer from the first cannot hide a missing one
    // from the second.
    Recorder a, u;
    EXPECT_EQ(WriteAuthError(a, c.err), c.auth != 0);
    EXPECT_EQ(a.Code(), c.auth);
    EXPECT_EQ(WriteUnavailable(u, c.err), c.unavailable != 0);
    EXPECT_EQ(u.Code(), c.unavailable);
    EXPECT_EQ(u.SentHeaders().Get("Retry-After"), c.unavailable ? "15" : "");
  }
  Recorder sandbox;
  SandboxAuthoredContent(sandbox);
  // Read from Headers(), not SentHeaders(), because SandboxAuthoredContent sets the header without
  // sending an answer.
  EXPECT_EQ(sandbox.Headers().Get("Content-Security-Policy"), "sandbox allow-scripts");
}

// Paths are taken from path and link errors, not recognised in the text, which is why "plain
// /looking/path" stays as it is. One link error supplies two paths, so "/tmp/x/old" and "/srv/new"
// are both cut. The two overlapping cases hold the same errors in opposite order, and each message
// must keep its own order of lines.
TEST(ClientMessage, ReducesAbsolutePathsOfPathLinkAndJoinedErrors) {
  struct Case {
    const char* name;
    Error err;
    std::string want;
  } cases[] = {
      {"path", Error::Wrap(PathFailure("stat", "/a/b/c.yaml", ENOENT), "loading"),
       "loading: stat c.yaml: no such file or directory"},
      {"relative path stays", PathFailure("stat", "rel/c.yaml", ENOENT), "stat rel/c.yaml: no such file or directory"},
      {"link", LinkFailure("rename", "/tmp/x/old", "/srv/new", EEXIST), "rename old new: file exists"},
      {"joined", Error::Join({PathFailure("open", "/p/one", ENOENT), PathFailure("open", "/q/two", EACCES)}),
       "open one: no such file or directory\nopen two: permission denied"},
      {"no paths", Error::New("plain /looking/path"), "plain /looking/path"},
      // A path inside another is replaced after the longer one, whatever order they were found in.
      {"overlapping",
       Error::Join({PathFailure("open", "/data/lab", ENOENT), PathFailure("open", "/data/lab/run/x.db", ENOENT)}),
       "open lab: no such file or directory\nopen x.db: no such file or directory"},
      {"overlapping reversed",
       Error::Join({PathFailure("open", "/data/lab/run/x.db", ENOENT), PathFailure("open", "/data/lab", ENOENT)}),
       "open x.db: no such file or directory\nopen lab: no such file or directory"},
  };
  for (const Case& c : cases) EXPECT_EQ(ClientMessage(c.err), c.want) << c.name;
}

}  // namespace
}  // namespace ot::apicore
