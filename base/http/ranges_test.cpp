/*
 * Exercises ranged and conditional serving at two levels. Table rows go straight into ServeContent
 * with an in-process Recorder, which pins status, headers and body for a fixed 100-byte content
 * and a fixed modification time. The later tests put handlers behind a real loopback listener and
 * drive them with curl, because the HTTP library under the listener also looks at Range and could
 * cut, refuse or repeat an answer by itself. The large-file tests add streaming from a descriptor
 * and a client that leaves midway. Content made from a string and handlers that count calls hold
 * references, so what they refer to has to outlive them.
 */
#include "base/http/ranges.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/http/listener.h"
#include "base/http/recorder.h"
#include "base/http/testcurl.h"
#include "base/testing/scratch_dir.h"
#include "base/testing/status_matchers.h"

namespace ot::http {
namespace {

using std::chrono::system_clock;
using ::testing::HasSubstr;
using testing::IsOk;
using testing::StatusIs;

// 100 bytes "0123456789" ten times, so a range's bytes show where they came from.
std::string Hundred() {
  std::string s;
  for (int i = 0; i < 100; ++i) s.push_back(static_cast<char>('0' + i % 10));
  return s;
}

// The returned Content keeps a reference to the string, not a copy: pass a named string that lives
// until ServeContent returns, as a temporary would dangle. Offsets past the string's size must not
// be asked for, since the unsigned subtraction would wrap; at the size itself the result is 0
// bytes.
Content FromString(const std::string& bytes) {
  return Content{.Size = static_cast<int64_t>(bytes.size()),
                 .ReadAt = [&bytes](int64_t offset, std::span<char> out) -> Result<size_t> {
                   const size_t n = std::min(out.size(), bytes.size() - static_cast<size_t>(offset));
                   std::copy_n(bytes.data() + offset, n, out.data());
                   return n;
                 }};
}

// 2024-05-06 07:08:09.5 UTC, with a fraction that HTTP dates drop.
const system_clock::time_point kModified =
    system_clock::time_point{std::chrono::sys_days{std::chrono::year{2024} / 5 / 6} + std::chrono::hours{7} +
                             std::chrono::minutes{8} + std::chrono::seconds{9} + std::chrono::milliseconds{500}};
// The half second of kModified is dropped, not rounded up: 09.5 prints as 09.
constexpr const char* kModifiedText = "Mon, 06 May 2024 07:08:09 GMT";

TEST(HTTPDate, FormatsAndReadsTheThreeForms) {
  EXPECT_EQ(FormatHTTPDate(kModified), kModifiedText);
  // The text forms carry no fraction, so parsing gives 07:08:09.0 and would never equal kModified
  // itself.
  const auto whole = std::chrono::floor<std::chrono::seconds>(kModified);
  for (const char* text :
       {"Mon, 06 May 2024 07:08:09 GMT", "Monday, 06-May-24 07:08:09 GMT", "Mon May  6 07:08:09 2024"}) {
    auto t = ParseHTTPDate(text);
    ASSERT_TRUE(t.has_value()) << text;
    EXPECT_EQ(*t, whole) << text;
  }
  // Beyond plain garbage, these are a day and an hour out of range, an unknown month, and a valid
  // date with trailing text: the whole input has to match, not just its beginning.
  for (const char* text : {"", "yesterday", "Mon, 32 May 2024 07:08:09 GMT", "Mon, 06 Foo 2024 07:08:09 GMT",
                           "Mon, 06 May 2024 25:08:09 GMT", "Mon, 06 May 2024 07:08:09 GMT extra"}) {
    EXPECT_FALSE(ParseHTTPDate(text).has_value()) << text;
  }
}

// One request and the answer it should get. The body is compared for 200 and 206 and must be empty
// for 304; for 412 and 416 the field is not looked at, so an empty string there claims nothing.
struct Case {
  // Becomes the suffix of the generated test's name, so it must be unique within its instantiation
  // and use only letters, digits and underscores.
  const char* name;
  std::vector<std::pair<std::string, std::string>> headers;
  int status;
  std::string body;           // expected body
  std::string content_range;  // expected Content-Range, empty for none
  const char* method = "GET";
  int64_t length = -1;  // expected Content-Length, the body's size when -1
};

class ServeContentCase : public ::testing::TestWithParam<Case> {};

TEST_P(ServeContentCase, AnswersAsHTTPAsks) {
  const Case& c = GetParam();
  const std::string bytes = Hundred();
  Request r = NewRequest(c.method, "/file");
  // Add rather than Set, so that the row with two Range fields sends both.
  for (const auto& [name, value] : c.headers) r.Headers.Add(name, value);
  Recorder rec;
  // The status tells whether an answer could be delivered, not which one: 304, 412 and 416 also
  // return ok.
  ASSERT_THAT(ServeContent(rec, r, kModified, FromString(bytes)), IsOk());
  EXPECT_EQ(rec.Code(), c.status);
  EXPECT_EQ(rec.SentHeaders().Get("Last-Modified"), kModifiedText);
  // The body alone cannot place a range, since its digits repeat every ten bytes: 10-12 and 0-2
  // both read "012". This header tells them apart.
  EXPECT_EQ(rec.SentHeaders().Get("Content-Range"), c.content_range);
  if (c.status == 200 || c.status == 206) {
    EXPECT_EQ(rec.Body(), c.body);
    // A HEAD answer announces the length a GET would have: for bytes=0-1 the body is empty but the
    // expected length is 2, which the row gives explicitly.
    EXPECT_EQ(rec.SentHeaders().Get("Content-Length"),
              std::to_string(c.length >= 0 ? c.length : static_cast<int64_t>(c.body.size())));
  } else if (c.status == 304) {
    EXPECT_EQ(rec.Body(), "");
    EXPECT_FALSE(rec.SentHeaders().Has("Content-Length"));
  }
}

const std::string kAll = Hundred();

// With 100 bytes the last offset is 99. "bytes=-3" starts at 100 - 3 = 97, and "bytes=-500" starts
// at 0 instead of going negative. An end too large for 64 bits is clamped to 99 like any other end
// past the content, not treated as malformed. A start of 100 is already outside, hence 416,
// whereas a reversed range such as 5-3 is ignored and gets 200.
INSTANTIATE_TEST_SUITE_P(
    Ranges, ServeContentCase,
    ::testing::Values(
        Case{"no_range", {}, 200, kAll, ""},
        Case{"first_hundred", {{"Range", "bytes=0-99"}}, 206, kAll, "bytes 0-99/100"},
        Case{"middle", {{"Range", "bytes=10-12"}}, 206, "012", "bytes 10-12/100"},
        Case{"end_clamped", {{"Range", "bytes=0-999999"}}, 206, kAll, "bytes 0-99/100"},
        Case{"open_end", {{"Range", "bytes=95-"}}, 206, "56789", "bytes 95-99/100"},
        Case{"suffix", {{"Range", "bytes=-3"}}, 206, "789", "bytes 97-99/100"},
        Case{"suffix_longer_than_file", {{"Range", "bytes=-500"}}, 206, kAll, "bytes 0-99/100"},
        Case{"huge_number", {{"Range", "bytes=0-99999999999999999999999"}}, 206, kAll, "bytes 0-99/100"},
        Case{"unit_case_and_blanks", {{"Range", " Bytes= 1-2 "}}, 206, "12", "bytes 1-2/100"},
        Case{"start_past_end", {{"Range", "bytes=200-"}}, 416, "", "bytes */100"},
        Case{"start_at_end", {{"Range", "bytes=100-100"}}, 416, "", "bytes */100"},
        Case{"empty_suffix", {{"Range", "bytes=-0"}}, 416, "", "bytes */100"},
        Case{"reversed_ignored", {{"Range", "bytes=5-3"}}, 200, kAll, ""},
        Case{"malformed_ignored", {{"Range", "bytes=abc"}}, 200, kAll, ""},
        Case{"no_dash_ignored", {{"Range", "bytes=5"}}, 200, kAll, ""},
        Case{"other_unit_ignored", {{"Range", "items=0-1"}}, 200, kAll, ""},
        Case{"empty_set_ignored", {{"Range", "bytes=,"}}, 200, kAll, ""},
        Case{"several_ranges_whole", {{"Range", "bytes=0-1,5-6"}}, 200, kAll, ""},
        Case{"two_headers_whole", {{"Range", "bytes=0-1"}, {"Range", "bytes=5-6"}}, 200, kAll, ""},
        Case{"post_ignores_range", {{"Range", "bytes=0-1"}}, 200, kAll, "", "POST"},
        Case{"head_has_length_no_body", {{"Range", "bytes=0-1"}}, 206, "", "bytes 0-1/100", "HEAD", 2},
        Case{"if_range_same_time", {{"Range", "bytes=0-1"}, {"If-Range", kModifiedText}}, 206, "01", "bytes 0-1/100"},
        Case{"if_range_other_time",
             {{"Range", "bytes=0-1"}, {"If-Range", "Sun, 05 May 2024 07:08:09 GMT"}},
             200,
             kAll,
             ""},
        Case{"if_range_entity_tag", {{"Range", "bytes=0-1"}, {"If-Range", "\"abc\""}}, 200, kAll, ""}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The same-second rows depend on the content's time being cut to whole seconds first. Compared as
// 09.5 against 09, the content would look newer than the client's date, giving 200 instead of 304
// for If-Modified-Since and 412 instead of 200 for If-Unmodified-Since. The rows with two headers
// fix precedence: If-None-Match switches off If-Modified-Since even when its tag does not match,
// and a 304 is decided before the range is applied.
INSTANTIATE_TEST_SUITE_P(
    Conditions, ServeContentCase,
    ::testing::Values(
        Case{"modified_since_same_second", {{"If-Modified-Since", kModifiedText}}, 304, "", ""},
        Case{"modified_since_later", {{"If-Modified-Since", "Tue, 07 May 2024 00:00:00 GMT"}}, 304, "", ""},
        Case{"modified_since_earlier", {{"If-Modified-Since", "Mon, 06 May 2024 07:08:08 GMT"}}, 200, kAll, ""},
        Case{"modified_since_garbage", {{"If-Modified-Since", "soon"}}, 200, kAll, ""},
        Case{"modified_since_head", {{"If-Modified-Since", kModifiedText}}, 304, "", "", "HEAD"},
        Case{"modified_since_post_ignored", {{"If-Modified-Since", kModifiedText}}, 200, kAll, "", "POST"},
        Case{"none_match_wins_over_modified_since",
             {{"If-None-Match", "\"x\""}, {"If-Modified-Since", kModifiedText}},
             200,
             kAll,
             ""},
        Case{"none_match_star", {{"If-None-Match", "*"}}, 304, "", ""},
        Case{"unmodified_since_same", {{"If-Unmodified-Since", kModifiedText}}, 200, kAll, ""},
        Case{"unmodified_since_earlier", {{"If-Unmodified-Since", "Mon, 06 May 2024 07:08:08 GMT"}}, 412, "", ""},
        Case{"match_star", {{"If-Match", "*"}}, 200, kAll, ""},
        Case{"match_tag_fails", {{"If-Match", "\"abc\""}}, 412, "", ""},
        Case{"not_modified_wins_over_range",
             {{"If-Modified-Since", kModifiedText}, {"Range", "bytes=0-1"}},
             304,
             "",
             ""}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// A default time_point is the epoch. Taken as a real time in 1970 it would be older than the 2024
// date in the request and answer 304, so the 200 shows that the date was not considered.
TEST(ServeContent, UnknownTimeSendsNoValidatorAndIgnoresDates) {
  const std::string bytes = Hundred();
  Request r = NewRequest("GET", "/file");
  r.Headers.Set("If-Modified-Since", kModifiedText);
  Recorder rec;
  ASSERT_THAT(ServeContent(rec, r, system_clock::time_point{}, FromString(bytes)), IsOk());
  EXPECT_EQ(rec.Code(), 200);
  EXPECT_FALSE(rec.SentHeaders().Has("Last-Modified"));
}

// Even "bytes=0-" cannot be satisfied here: offset 0 already lies at the end of an empty content.
TEST(ServeContent, EmptyContentAnswersWholeAndRefusesEveryRange) {
  const std::string bytes;
  Recorder whole;
  ASSERT_THAT(ServeContent(whole, NewRequest("GET", "/f"), kModified, FromString(bytes)), IsOk());
  EXPECT_EQ(whole.Code(), 200);
  EXPECT_EQ(whole.SentHeaders().Get("Content-Length"), "0");
  Request r = NewRequest("GET", "/f");
  r.Headers.Set("Range", "bytes=0-");
  Recorder ranged;
  ASSERT_THAT(ServeContent(ranged, r, kModified, FromString(bytes)), IsOk());
  EXPECT_EQ(ranged.Code(), 416);
  EXPECT_EQ(ranged.SentHeaders().Get("Content-Range"), "bytes */0");
}

TEST(ServeContent, ContentThatEndsEarlyFails) {
  // Claims 10 bytes but delivers 4: reads below offset 4 return what is left up to there, and the
  // read at offset 4 returns 0, which is where the error message gets its "byte 4 of 10".
  Content shrunk{.Size = 10, .ReadAt = [](int64_t offset, std::span<char> out) -> Result<size_t> {
                   return offset < 4 ? std::min<size_t>(out.size(), 4 - static_cast<size_t>(offset)) : 0;
                 }};
  Recorder rec;
  EXPECT_THAT(ServeContent(rec, NewRequest("GET", "/f"), kModified, shrunk),
              StatusIs(HasSubstr("ended at byte 4 of 10")));
}

TEST(ServeFile, RefusesWhatIsNoRegularFile) {
  // The open itself succeeds on a directory, so the refusal comes from ServeFile's own check.
  const int fd = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  Recorder rec;
  EXPECT_THAT(ServeFile(rec, NewRequest("GET", "/f"), fd, kModified), StatusIs(HasSubstr("not a regular file")));
  ::close(fd);
}

// Over the loopback listener, where the HTTP library has range handling of its own.
struct Served {
  // Port 0 lets the system pick a free port, which Bind returns. Serve has to return while the
  // listener goes on answering, because the tests run their client on this same thread afterwards.
  explicit Served(Handler h) {
    Result<int> p = listener.Bind("127.0.0.1", 0);
    EXPECT_TRUE(p.ok());
    port = p.ok() ? *p : 0;
    EXPECT_TRUE(listener.Serve(std::move(h)).ok());
  }
  std::string Url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port) + std::string(path);
  }
  Listener listener;
  int port = 0;
};

// The status line's code and the body of `curl -i` output.
std::pair<int, std::string> StatusAndBody(const std::string& out) {
  // Expects an HTTP/1.x answer: "HTTP/1.1 " is 9 characters, so the code starts at index 9, and a
  // size above 12 guarantees its three digits. Shorter output, such as from a failed run, gives
  // status 0. Only the first blank line splits, so an interim answer ahead of the final one would
  // be taken for it.
  const size_t end = out.find("\r\n\r\n");
  int status = out.size() > 12 ? std::atoi(out.c_str() + 9) : 0;
  return {status, end == std::string::npos ? "" : out.substr(end + 4)};
}

// The handler knows nothing of ranges, so its 400 and its 24-byte body must arrive whole whatever
// Range says. If the library applied "bytes=0-3" itself, the client would get just the 4 bytes
// {"er, which is no longer JSON.
TEST(ListenerRanges, JSONAnswersAreNeverCutToARange) {
  Served s([](ResponseWriter& w, const Request&) {
    w.Headers().Set("Content-Type", "application/json");
    w.WriteHeader(400);
    (void)w.Write("{\"error\":\"bad request\"}\n");
  });
  for (const char* range : {"bytes=0-3", "bytes=5-3", "bytes=abc", "bytes=200-", "bytes=0-1,4-5"}) {
    testcurl::Result r = testcurl::Run({"-s", "-i", "-H", std::string("Range: ") + range, s.Url("/x")});
    ASSERT_EQ(r.exit, 0) << range;
    auto [status, body] = StatusAndBody(r.out);
    EXPECT_EQ(status, 400) << range;
    EXPECT_EQ(body, "{\"error\":\"bad request\"}\n") << range;
    EXPECT_THAT(r.out, ::testing::Not(HasSubstr("Content-Range"))) << range;
  }
}

TEST(ListenerRanges, AHandlersOwn416IsAnsweredOnce) {
  // Declared before the server, so that it is destroyed after the listener whose handler refers to
  // it.
  std::atomic<int> calls{0};
  Served s([&](ResponseWriter& w, const Request&) {
    ++calls;
    w.WriteHeader(416);
  });
  for (const char* range : {"bytes=0-1", "bytes=abc"}) {
    calls = 0;
    testcurl::Result r = testcurl::Run({"-s", "-i", "-H", std::string("Range: ") + range, s.Url("/x")});
    EXPECT_EQ(StatusAndBody(r.out).first, 416) << range;
    EXPECT_EQ(calls.load(), 1) << range;
  }
}

// Unlike the GET requests above, where a malformed Range still reaches the handler, a POST that
// carries a body is refused with 400 before the handler runs, which the zero count proves.
TEST(ListenerRanges, ABodyWithAnUnreadableRangeIsRefusedNotMisread) {
  std::atomic<int> calls{0};
  Served s([&](ResponseWriter& w, const Request&) {
    ++calls;
    w.WriteHeader(200);
  });
  testcurl::Result r =
      testcurl::Run({"-s", "-i", "-X", "POST", "-d", "{\"a\":1}", "-H", "Range: bytes=x", s.Url("/x")});
  EXPECT_EQ(StatusAndBody(r.out).first, 400);
  EXPECT_THAT(r.out, HasSubstr("malformed Range header"));
  EXPECT_EQ(calls.load(), 0);
}

class ListenerFile : public ::testing::Test {
 protected:
  void SetUp() override {
    path = (dir / "data.bin").string();
    // The stream's destructor flushes and closes the file at the end of SetUp, before a test opens
    // it.
    std::ofstream out(path, std::ios::binary);
    // 251 is prime, so the pattern repeats every 251 bytes and does not line up with power-of-two
    // buffer sizes: a block that is lost, repeated or moved changes the bytes.
    for (size_t i = 0; i < kSize; ++i) out.put(static_cast<char>(i * 7 % 251));
  }
  static constexpr size_t kSize = size_t{24} << 20;  // beyond the listener's buffered answers and socket buffers
  testing::ScratchDir dir;
  std::string path;
};

TEST_F(ListenerFile, LargeFilesKeepTheirLengthAndRangesTheirBytes) {
  Served s([this](ResponseWriter& w, const Request& r) {
    // Each request opens its own descriptor and closes it here, as ServeFile leaves that to its
    // caller.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    (void)ServeFile(w, r, fd, kModified);
    ::close(fd);
  });
  // The headers go to standard output and the body to a file, so the output holds only header
  // text.
  testcurl::Result whole = testcurl::Run({"-s", "-D", "-", "-o", (dir / "got.bin").string(), s.Url("/f")});
  ASSERT_EQ(whole.exit, 0);
  EXPECT_THAT(whole.out, HasSubstr("Content-Length: " + std::to_string(kSize)));
  EXPECT_THAT(whole.out, HasSubstr(std::string("Last-Modified: ") + kModifiedText));
  EXPECT_THAT(whole.out, ::testing::Not(HasSubstr("chunked")));
  std::ifstream a(path, std::ios::binary), b((dir / "got.bin").string(), std::ios::binary);
  // The form with two end iterators also fails when one file is longer than the other.
  EXPECT_TRUE(std::equal(std::istreambuf_iterator<char>(a), {}, std::istreambuf_iterator<char>(b), {}));

  testcurl::Result tail = testcurl::Run({"-s", "-i", "-r", "25165000-", s.Url("/f")});
  auto [status, body] = StatusAndBody(tail.out);
  EXPECT_EQ(status, 206) << tail.out.substr(0, 400);
  // The file has 25165824 bytes, so the tail from 25165000 is 824 bytes.
  ASSERT_EQ(body.size(), kSize - 25165000);
  // The expected value is 188, which a signed char would hold as a negative number; hence the
  // cast.
  EXPECT_EQ(static_cast<unsigned char>(body[0]), 25165000u * 7 % 251);

  testcurl::Result past = testcurl::Run({"-s", "-i", "-r", "30000000-", s.Url("/f")});
  EXPECT_EQ(StatusAndBody(past.out).first, 416);
  EXPECT_THAT(past.out.substr(0, 400), HasSubstr("Content-Range: bytes */" + std::to_string(kSize)));

  testcurl::Result same =
      testcurl::Run({"-s", "-i", "-H", std::string("If-Modified-Since: ") + kModifiedText, s.Url("/f")});
  EXPECT_EQ(StatusAndBody(same.out).first, 304);
}

TEST_F(ListenerFile, AClientThatLeavesEndsTheServingCall) {
  // Both flags are declared before the server because its handler writes them from another thread.
  std::atomic<bool> failed{false};
  std::atomic<bool> returned{false};
  Served s([&](ResponseWriter& w, const Request& r) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (!ServeFile(w, r, fd, kModified).ok()) failed = true;
    ::close(fd);
    // Set last: once the test sees this flag, the value of failed is final.
    returned = true;
  });
  // A client that reads the head and a little of the body, then hangs up.
  {
    // At 64 KiB a second the 24 MiB would take 384 seconds, so the client is far from done when it
    // is killed.
    testcurl::Stream client({"-s", "-N", "--limit-rate", "64k", s.Url("/f")});
    // The file starts with the bytes 0 and 7, so waiting for a 7 means the body has begun to
    // arrive.
    client.ReadUntil(std::string(1, static_cast<char>(7 % 251)), std::chrono::seconds(5));
    client.Kill();
  }
  // Waits at most 200 times 50 ms, 10 seconds, and stops as soon as the handler has returned.
  for (int i = 0; i < 200 && !returned; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(returned.load());
  // This needs a file larger than what the buffers on the way can absorb: a small one could be
  // written in full before the client's leaving is noticed, and the call would succeed.
  EXPECT_TRUE(failed.load());
}

}  // namespace
}  // namespace ot::http
