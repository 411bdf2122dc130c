// Test helper: an MCP client's requests to a listener on loopback, and their answers read back.
//
//   mcpserver::testclient::Client c(port);
//   std::string sid = c.Open();
//   nlohmann::json listed = c.Call(sid, R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})").Last();
//
// Only tests include this header.
#pragma once

#include <httplib.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace ot::mcpserver::testclient {

// A status of 0 with all else empty means that no response arrived.
struct Answer {
  int status = 0;
  std::string session;
  std::string type;
  std::string body;
  httplib::Headers headers;
  // The data of each event of an event-stream body that has data, parsed.
  std::vector<nlohmann::json> Events() const {
    std::vector<nlohmann::json> out;
    size_t at = 0;
    // Resuming at the line's end keeps a "data: " inside the JSON from matching again. The 6 is
    // the length of the prefix. If the last line has no line feed, `end` is npos: substr takes the
    // rest and the next find ends the loop.
    while ((at = body.find("data: ", at)) != std::string::npos) {
      size_t end = body.find('\n', at);
      std::string data = body.substr(at + 6, end - at - 6);
      // Parsing an empty string would throw, so events with blank data are skipped.
      if (!data.empty()) out.push_back(nlohmann::json::parse(data));
      at = end;
    }
    return out;
  }
  nlohmann::json Last() const {
    std::vector<nlohmann::json> all = Events();
    // Without events this is a JSON null, since back() on an empty vector is undefined.
    return all.empty() ? nlohmann::json() : all.back();
  }
};

struct Client {
  int port = 0;
  std::string path = "/mcp";

  Answer Send(const std::string& method, const std::string& body, httplib::Headers headers = {},
              const std::string& type = "application/json") const {
    // Each call opens its own connection, so nothing but the headers ties requests together.
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(std::chrono::seconds(20));
    // The default applies only when the caller gave no Accept of its own.
    if (!headers.contains("Accept")) headers.emplace("Accept", "application/json, text/event-stream");
    // Any method not named here is sent as PUT; the body and type are used for POST and PUT only.
    httplib::Result res = method == "POST"      ? client.Post(path, headers, body, type)
                          : method == "GET"     ? client.Get(path, headers)
                          : method == "DELETE"  ? client.Delete(path, headers)
                          : method == "OPTIONS" ? client.Options(path, headers)
                                                : client.Put(path, headers, body, type);
    if (!res) return {};
    return {res->status, res->get_header_value("Mcp-Session-Id"), res->get_header_value("Content-Type"), res->body,
            res->headers};
  }
  std::string Open(const std::string& version = "2025-06-18", httplib::Headers headers = {}) const {
    // The version is spliced into the JSON unescaped, so it must hold no quote or backslash.
    Answer a = Send("POST",
                    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":")" + version +
                        R"(","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})",
                    headers);
    // EXPECT rather than ASSERT: ASSERT returns without a value, which does not compile in a
    // function returning a string.
    EXPECT_EQ(a.status, 200) << a.body;
    return a.session;
  }
  Answer Call(const std::string& session, const std::string& message, httplib::Headers headers = {}) const {
    // Headers is a multimap: a session header passed by the caller would be sent beside this one.
    headers.emplace("Mcp-Session-Id", session);
    return Send("POST", message, headers);
  }
};

}  // namespace ot::mcpserver::testclient
