/*
 * Checks PageEvents through its public calls alone, comparing the exact script texts and error
 * messages. Each test builds its own PageEvents, so ids start again at 1 and the expected scripts
 * can name them outright.
 */
#include "shell/page_events.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace ot::shell {
namespace {

using canonjson::Value;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Joins the parts without escaping anything: the event name must need no escapes and the payload
// must already be JSON text, so the string x is passed with its quotes.
std::string Script(int id, const std::string& event, const std::string& payload) {
  return "window.ostrelDeliver && window.ostrelDeliver({\"event\":\"" + event + "\",\"id\":" + std::to_string(id) +
         ",\"payload\":" + payload + "})";
}

TEST(PageEventsTest, EveryListenerGetsTheWholeLineUntilItUnlistens) {
  PageEvents events;
  auto first = events.Call("plugin:event|listen", {{"event", "sidecar-event"}});
  auto second = events.Call("plugin:event|listen", {{"event", "sidecar-event"}});
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_EQ(*canonjson::Encode(first->value), "1");
  EXPECT_EQ(*canonjson::Encode(second->value), "2");
  // The payload has an "event" key of its own. It must arrive nested under "payload", not merged
  // with the delivery's outer "event".
  const Value line = Value::Object{{"event", Value::Object{{"kind", "change"}}}};
  EXPECT_THAT(events.Deliveries("sidecar-event", line),
              ElementsAre(Script(1, "sidecar-event", R"({"event":{"kind":"change"}})"),
                          Script(2, "sidecar-event", R"({"event":{"kind":"change"}})")));
  EXPECT_THAT(events.Deliveries("other", line), IsEmpty());

  // Removing id 1 must leave id 2 as it was: the remaining listener is not renumbered.
  ASSERT_TRUE(events.Call("plugin:event|unlisten", {{"event", "sidecar-event"}, {"eventId", 1}}).ok());
  EXPECT_THAT(events.Deliveries("sidecar-event", line),
              ElementsAre(Script(2, "sidecar-event", R"({"event":{"kind":"change"}})")));
  // A text that would end the script stays inside its string.
  EXPECT_THAT(events.Deliveries("sidecar-event", Value("\"});alert(1)//")),
              ElementsAre(Script(2, "sidecar-event", R"("\"});alert(1)//")")));
}

TEST(PageEventsTest, EmitsReachThePagesOwnListeners) {
  PageEvents events;
  ASSERT_TRUE(events.Call("plugin:event|listen", {{"event", "ui:ping"}}).ok());
  struct Case {
    std::string command;
    Value::Object args;
    std::vector<std::string> scripts;
  };
  // No case adds or removes a listener, so the single listener with id 1 serves them all and their
  // order does not matter. A missing payload is expected to arrive as null.
  const std::vector<Case> cases = {
      {"plugin:event|emit", {{"event", "ui:ping"}, {"payload", 5}}, {Script(1, "ui:ping", "5")}},
      {"plugin:event|emit", {{"event", "ui:ping"}}, {Script(1, "ui:ping", "null")}},
      {"plugin:event|emit_to",
       {{"target", "main"}, {"event", "ui:ping"}, {"payload", "x"}},
       {Script(1, "ui:ping", "\"x\"")}},
      {"plugin:event|emit_to", {{"target", "other"}, {"event", "ui:ping"}}, {}},
      {"plugin:event|emit", {{"event", "nobody"}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + " " + *canonjson::Encode(Value(c.args)));
    auto done = events.Call(c.command, c.args);
    ASSERT_TRUE(done.ok()) << done.error().message();
    // The last two cases, a foreign target and an event without listeners, succeed with an empty
    // list rather than an error.
    EXPECT_EQ(done->scripts, c.scripts);
  }
}

TEST(PageEventsTest, MalformedCallsAreRefused) {
  PageEvents events;
  struct Case {
    std::string command;
    Value::Object args;
    std::string error;
  };
  const std::string bad_name = "expected an event name of letters, digits, -, /, : and _";
  // Each case breaks one argument and keeps those checked before it valid, so the intended check
  // is the one that answers. The eventId "1" shows that a number given as text is not converted.
  const std::vector<Case> cases = {
      {"plugin:event|listen", {}, "invalid args `event` for command `plugin:event|listen`: " + bad_name},
      {"plugin:event|listen",
       {{"event", "a b"}},
       "invalid args `event` for command `plugin:event|listen`: " + bad_name},
      {"plugin:event|emit", {{"event", 3}}, "invalid args `event` for command `plugin:event|emit`: " + bad_name},
      {"plugin:event|unlisten",
       {{"event", "x"}, {"eventId", "1"}},
       "invalid args `eventId` for command `plugin:event|unlisten`: expected an integer"},
      {"plugin:event|emit_to",
       {{"event", "x"}},
       "invalid args `target` for command `plugin:event|emit_to`: expected a label"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    auto done = events.Call(c.command, c.args);
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(done.error().message(), c.error);
  }
  // Known compares whole command names, so a command of another plugin is turned down.
  EXPECT_TRUE(PageEvents::Known("plugin:event|emit_to"));
  EXPECT_FALSE(PageEvents::Known("plugin:window|set_title"));
}

}  // namespace
}  // namespace ot::shell
