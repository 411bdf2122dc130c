// A vendor of our own on loopback for the adapter tests: it checks the key, records every
// request, and answers with a fixture stream framed as server-sent events, one event per
// frame, with an optional pause between frames.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace ot::provider::testing {

// The frames of a fixture file: the events separated by blank lines, each with its blank line.
inline std::vector<std::string> Frames(const std::string& fixture) {
  std::ifstream in(std::string(OT_TESTDATA_DIR) + "/" + fixture, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  const std::string text = all.str();
  std::vector<std::string> frames;
  size_t start = 0;
  for (size_t at = text.find("\n\n"); at != std::string::npos; at = text.find("\n\n", start)) {
    frames.push_back(text.substr(start, at + 2 - start));
    start = at + 2;
  }
  return frames;
}

struct Recorded {
  std::string method, path, body, query;
  httplib::Headers headers;
};

class FakeVendor {
 public:
  // `key_header` is where the vendor expects the key ("x-api-key", "authorization", ...);
  // a bearer token is accepted too.
  FakeVendor(std::string key_header, std::string key) : key_header_(std::move(key_header)), key_(std::move(key)) {
    auto handle = [this](const httplib::Request& req, httplib::Response& res) { Serve(req, res); };
    server_.Post(R"(/.*)", handle);
    server_.Get(R"(/.*)", handle);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ~FakeVendor() {
    server_.stop();
    thread_.join();
  }

  std::string Base() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // What the next answers are.
  void Stream(std::vector<std::string> frames, std::chrono::milliseconds gap = {}) {
    std::lock_guard lock(mu_);
    frames_ = std::move(frames);
    gap_ = gap;
    status_ = 200;
  }
  void Answer(int status, std::string body) {
    std::lock_guard lock(mu_);
    status_ = status;
    body_ = std::move(body);
  }

  std::vector<Recorded> Requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }
  std::atomic<int> sent_frames{0};
  std::atomic<bool> disconnected{false};

 private:
  void Serve(const httplib::Request& req, httplib::Response& res) {
    std::vector<std::string> frames;
    std::chrono::milliseconds gap;
    int status;
    std::string body;
    {
      std::lock_guard lock(mu_);
      std::string query;
      for (const auto& [name, value] : req.params) query += name + "=" + value + "&";
      requests_.push_back({req.method, req.path, req.body, query, req.headers});
      frames = frames_;
      gap = gap_;
      status = status_;
      body = body_;
    }
    // The key header the vendor documents, or a bearer token, which the vendors' own newer
    // clients send instead.
    std::string presented = key_header_ == "authorization" ? "" : req.get_header_value(key_header_);
    if (presented.empty()) {
      const std::string bearer = req.get_header_value("authorization");
      if (bearer.starts_with("Bearer ")) presented = bearer.substr(7);
    }
    if (presented != key_ || req.has_param("key")) {
      res.status = 401;
      res.set_content(R"({"type":"error","error":{"type":"authentication_error","message":"invalid x-api-key )" +
                          presented + R"("}})",
                      "application/json");
      return;
    }
    if (status != 200 || req.method == "GET") {
      res.status = status;
      res.set_content(body, "application/json");
      return;
    }
    res.set_chunked_content_provider("text/event-stream", [this, frames, gap](size_t, httplib::DataSink& sink) {
      for (const std::string& frame : frames) {
        if (gap.count() > 0) std::this_thread::sleep_for(gap);
        if (!sink.is_writable() || !sink.write(frame.data(), frame.size())) {
          disconnected = true;
          return false;
        }
        ++sent_frames;
      }
      sink.done();
      return true;
    });
  }

  std::string key_header_, key_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::vector<std::string> frames_;
  std::chrono::milliseconds gap_{0};
  int status_ = 200;
  std::string body_;
  std::vector<Recorded> requests_;
};

}  // namespace ot::provider::testing
