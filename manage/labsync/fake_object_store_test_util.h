// A bucket on loopback for tests: a small HTTP server that speaks the storage JSON API's object
// calls (listing by prefix in pages, media downloads, media uploads answering the generation,
// deletes with 404 for a missing object), and a Remote of a lab over it.
//
//   FakeObjectStore store("labs");                     // bucket "labs", a free loopback port
//   store.Put("dev-acme/wb/a.csv", "x");
//   HttpRemote remote(store, "dev-acme");
//
// Every object write gets a fresh generation. The store checks the bearer token when one is set
// and can be told to fail listings from a given page on.
#pragma once

#include <httplib.h>

#include <atomic>
#include <cstdint>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/filesystem/fsutil/fsutil.h"
#include "manage/labsync/bisync.h"

namespace ot::labsync::testing {

// Requests are handled on the server's threads while the test calls Put or Objects, so mu_ guards
// the objects, the generation counter and the token. The failure page and the two counters are
// atomics because they are accessed without that lock.
class FakeObjectStore {
 public:
  struct Object {
    std::string bytes;
    int64_t generation = 0;
  };

  // The small default page makes any listing of three or more objects span several pages. The size
  // must not be zero, since List divides by it. Routes are registered before the server starts to
  // listen.
  explicit FakeObjectStore(std::string bucket, size_t page_size = 2) : bucket_(std::move(bucket)), page_(page_size) {
    const std::string objects = "/storage/v1/b/" + bucket_ + "/o";
    server_.Get(objects, [this](const httplib::Request& req, httplib::Response& res) { List(req, res); });
    // The group also takes slashes, so an object name with folders in it arrives as one match.
    server_.Get("/download" + objects + "/(.+)", [this](const httplib::Request& req, httplib::Response& res) {
      // Authorised takes mu_ itself and lets go on return, so it has to run before the lock below;
      // std::mutex cannot be locked twice by one thread.
      if (!Authorised(req, res)) return;
      std::lock_guard lock(mu_);
      auto it = objects_.find(req.matches[1].str());
      if (it == objects_.end()) return NotFound(res);
      res.set_content(it->second.bytes, "application/octet-stream");
    });
    server_.Post("/upload" + objects, [this](const httplib::Request& req, httplib::Response& res) {
      if (!Authorised(req, res)) return;
      std::string name = req.get_param_value("name");
      std::lock_guard lock(mu_);
      // Creates the object or overwrites the one that is there, as an upload under an existing
      // name does.
      Object& o = objects_[name];
      o.bytes = req.body;
      // The counter is shared by the whole bucket and starts at 1000, so the first write gets
      // 1001. Uploading equal bytes again still gives a new generation.
      o.generation = ++generation_;
      ++uploads_;
      // The generation travels as a decimal string, which HttpRemote turns back into a number.
      res.set_content(nlohmann::json{{"name", name}, {"generation", std::to_string(o.generation)}}.dump(),
                      "application/json");
    });
    server_.Delete(objects + "/(.+)", [this](const httplib::Request& req, httplib::Response& res) {
      if (!Authorised(req, res)) return;
      std::lock_guard lock(mu_);
      // Deleting an absent object answers 404 and is not counted.
      if (objects_.erase(req.matches[1].str()) == 0) return NotFound(res);
      ++deletes_;
      res.status = 204;
    });
    // Binding here, before the thread starts, makes the port known to port() as soon as the
    // constructor returns.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Stopping makes the listening call return so that the join can finish; destroying a thread that
  // is still joinable would end the program.
  ~FakeObjectStore() {
    server_.stop();
    thread_.join();
  }

  std::string host() const { return "127.0.0.1"; }
  int port() const { return port_; }
  const std::string& bucket() const { return bucket_; }

  // Stands for another writer: it goes round HTTP, so Uploads() does not count it, but the object
  // still gets a new generation.
  int64_t Put(const std::string& name, const std::string& bytes) {
    std::lock_guard lock(mu_);
    Object& o = objects_[name];
    o.bytes = bytes;
    o.generation = ++generation_;
    return o.generation;
  }
  // An absent name is ignored, and Deletes() counts only deletions over HTTP.
  void Remove(const std::string& name) {
    std::lock_guard lock(mu_);
    objects_.erase(name);
  }
  // Returns a copy taken under the lock, so a test can examine it while the server goes on.
  std::map<std::string, Object> Objects() const {
    std::lock_guard lock(mu_);
    return objects_;
  }
  // An empty token switches the check off.
  void RequireToken(std::string token) {
    std::lock_guard lock(mu_);
    token_ = std::move(token);
  }
  // Listings fail with 503 from this page (0-based) on; -1: never.
  void FailListingFromPage(int page) { fail_page_ = page; }
  int64_t Uploads() const { return uploads_; }
  int64_t Deletes() const { return deletes_; }

 private:
  bool Authorised(const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mu_);
    if (token_.empty() || req.get_header_value("Authorization") == "Bearer " + token_) return true;
    res.status = 401;
    res.set_content(R"({"error":{"code":401,"message":"Invalid Credentials"}})", "application/json");
    return false;
  }
  static void NotFound(httplib::Response& res) {
    res.status = 404;
    res.set_content(R"({"error":{"code":404,"message":"No such object"}})", "application/json");
  }
  void List(const httplib::Request& req, httplib::Response& res) {
    if (!Authorised(req, res)) return;
    std::string prefix = req.get_param_value("prefix");
    size_t start = req.has_param("pageToken") ? std::stoul(req.get_param_value("pageToken")) : 0;
    // The token is an index into the matching objects, so with pages of two, token 4 is page 2.
    int page_index = static_cast<int>(start / page_);
    if (fail_page_ >= 0 && page_index >= fail_page_) {
      res.status = 503;
      res.set_content(R"({"error":{"code":503,"message":"Backend Error"}})", "application/json");
      return;
    }
    std::lock_guard lock(mu_);
    nlohmann::json items = nlohmann::json::array();
    size_t index = 0, next = 0;
    // The map iterates in name order, so an index means the same object on each page as long as
    // the bucket does not change between requests.
    for (const auto& [name, o] : objects_) {
      if (!name.starts_with(prefix)) continue;
      if (index >= start && index < start + page_) {
        items.push_back({{"name", name}, {"generation", std::to_string(o.generation)},
                         {"size", std::to_string(o.bytes.size())}});
      }
      ++index;
      // The loop runs on past the page to count the matches. With five objects and pages of two,
      // start 2 returns indexes 2 and 3 and sets next to 4, which is below 5, so a token follows.
      // Start 4 never reaches 6 and leaves next at 0.
      if (index == start + page_) next = index;
    }
    nlohmann::json body = {{"kind", "storage#objects"}, {"items", items}};
    // A page that ends exactly at the last match has next equal to index and sends no token, which
    // spares the client an empty page.
    if (next != 0 && next < index) body["nextPageToken"] = std::to_string(next);
    res.set_content(body.dump(), "application/json");
  }

  std::string bucket_;
  size_t page_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mu_;
  std::map<std::string, Object> objects_;
  int64_t generation_ = 1000;
  std::string token_;
  std::atomic<int> fail_page_{-1};
  std::atomic<int64_t> uploads_{0}, deletes_{0};
};

// A lab's Remote over the fake store's HTTP API: the object key is the prefix, "/", the path.
class HttpRemote final : public Remote {
 public:
  // Host and port are read once, so the store must already be listening and has to outlive the
  // requests made here.
  HttpRemote(const FakeObjectStore& store, std::string prefix)
      : client_(store.host(), store.port()), bucket_(store.bucket()), prefix_(std::move(prefix)) {}

  // Follows page tokens until none is returned. A failure on any page discards what was gathered,
  // because a partial list would make the remaining objects look deleted.
  Result<std::map<std::string, int64_t>> List(const Context&) override {
    std::map<std::string, int64_t> out;
    std::string token;
    // The slash keeps a neighbour such as "dev-acme2/x" out of the listing.
    const std::string full = prefix_ + "/";
    do {
      std::string path = "/storage/v1/b/" + bucket_ + "/o?prefix=" + Escape(full);
      if (!token.empty()) path += "&pageToken=" + Escape(token);
      auto res = client_.Get(path);
      if (!res || res->status != 200) return Fail(Error::New("listing failed"));
      auto body = nlohmann::json::parse(res->body);
      for (const auto& item : body.value("items", nlohmann::json::array())) {
        std::string name = item.at("name");
        // Only the prefix is cut off; odd remainders such as "/abs" are passed on for the caller
        // to judge.
        out[name.substr(full.size())] = std::stoll(item.at("generation").get<std::string>());
      }
      token = body.value("nextPageToken", "");
    } while (!token.empty());
    return out;
  }
  Status Download(const Context&, const std::string& rel, const std::string& local) override {
    auto res = client_.Get("/download/storage/v1/b/" + bucket_ + "/o/" + Escape(Key(rel)) + "?alt=media");
    if (!res || res->status != 200) return Error::New("download failed");
    std::error_code ec;
    // The error code is not looked at; the caller gets the status of the write below.
    std::filesystem::create_directories(std::filesystem::path(local).parent_path(), ec);
    return fsutil::WriteBytes(local, res->body);
  }
  // Reads the whole file into memory and returns the generation the store gave the new object.
  Result<int64_t> Upload(const Context&, const std::string& rel, const std::string& local) override {
    std::ifstream in(local, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    auto res = client_.Post("/upload/storage/v1/b/" + bucket_ + "/o?uploadType=media&name=" + Escape(Key(rel)),
                            bytes.str(), "application/octet-stream");
    if (!res || res->status != 200) return Fail(Error::New("upload failed"));
    return std::stoll(nlohmann::json::parse(res->body).at("generation").get<std::string>());
  }
  Status Delete(const Context&, const std::string& rel) override {
    auto res = client_.Delete("/storage/v1/b/" + bucket_ + "/o/" + Escape(Key(rel)));
    if (!res) return Error::New("delete failed");
    // An object that is already gone counts as deleted, so repeating a deletion succeeds.
    if (res->status == 404 || res->status == 204 || res->status == 200) return {};
    return Error::New("delete failed");
  }

 private:
  std::string Key(const std::string& rel) const { return prefix_ + "/" + rel; }
  // Slashes are escaped as well, so a whole object name fits into one path segment or query value.
  static std::string Escape(const std::string& s) { return httplib::detail::encode_query_param(s); }

  httplib::Client client_;
  std::string bucket_;
  std::string prefix_;
};

}  // namespace ot::labsync::testing
