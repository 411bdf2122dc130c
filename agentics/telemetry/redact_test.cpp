#include "agentics/telemetry/redact.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace ot::tracing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

TEST(CleanURLTest, Cases) {
  struct Case {
    const char* in;
    const char* out;
  };
  for (const Case& c : {
           Case{"https://h/x?q=1#f", "https://h/x#f"},
           Case{"https://h/x", "https://h/x"},
           Case{"https://user:secret@host/x", "https://host/x"},
           Case{"https://user:secret@host/x?k=v#top", "https://host/x#top"},
           Case{"http://h?x=1", "http://h"},
           Case{"/path?x=1", "/path"},
           Case{"//u@h/p?x=1", "//h/p"},
           Case{"https://h/a b?x=1", "https://h/a b?x=1"},   // does not split: unchanged
           Case{"https://h/%zz?x=1", "https://h/%zz?x=1"},  // a bad escape: unchanged
           Case{"https://", "https://"},
           Case{"go to 'https://u:p@h/x?key=abc' now", "go to 'https://h/x' now"},
           Case{"two: http://a/?1 \"https://b/c?2\"", "two: http://a/ \"https://b/c\""},
           Case{"httpx://h/?q and http:// alone", "httpx://h/?q and http:// alone"},
       }) {
    EXPECT_EQ(CleanURL(c.in), c.out) << c.in;
  }
}

TEST(RedactTextTest, RemovesKeysAndURLCredentials) {
  const std::string key = "sk-ant-0123456789abcdef";
  const std::string out =
      RedactText("calling https://u:p@h/x?key=abc failed: invalid key " + key + ".", {"", key, "0123"});
  EXPECT_THAT(out, Not(HasSubstr(key)));
  EXPECT_THAT(out, Not(HasSubstr("u:p@")));
  EXPECT_THAT(out, Not(HasSubstr("key=abc")));
  EXPECT_THAT(out, HasSubstr("https://h/x failed"));
  // The longer key is masked whole before the shorter one it holds is looked for.
  EXPECT_THAT(out, HasSubstr("invalid key \u2026cdef."));
}

}  // namespace
}  // namespace ot::tracing
