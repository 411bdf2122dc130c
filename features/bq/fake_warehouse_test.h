// A warehouse of our own on loopback for tests of the warehouse reader and its callers: the
// REST API's wire format and the metadata server whose token it expects. Point the reader at it
// with Configure(Settings{.BaseURL = "http://" + fake.Host() + "/bigquery/v2",
// .Credentials = {.MetadataHost = fake.Host(), ...}}).
#pragma once

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

namespace ot::bq::testing {

// Requests are handled on httplib's own threads, so the switches and counters are atomic and the
// list of targets has a mutex. The constructor returns only once the server is running.
class FakeWarehouse {
 public:
  FakeWarehouse() {
    // The bare metadata root acts as the probe: with `metadata_up` false it answers 503, which
    // makes building the client fail.
    server_.Get("/computeMetadata/v1/", [this](const httplib::Request&, httplib::Response& res) {
      res.status = metadata_up ? 200 : 503;
    });
    server_.Get("/computeMetadata/v1/instance/service-accounts/default/token",
                [](const httplib::Request&, httplib::Response& res) {
                  res.set_content(R"({"access_token":"bq-token","expires_in":3600})", "application/json");
                });
    // Group 2 is the dataset, group 3 the table with its leading slash, and group 4 is present
    // only for row requests.
    server_.Get(R"(/bigquery/v2/projects/([^/]+)/datasets/([^/]+)/tables(/[^/]+)?(/data)?)",
                [this](const httplib::Request& req, httplib::Response& res) { Serve(req, res); });
    // Recorded before routing, so before the answer goes out.
    server_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
      // This runs for requests that match no route as well, so a badly formed address is still
      // recorded.
      std::lock_guard lock(mu);
      targets.push_back(req.target);
      return httplib::Server::HandlerResponse::Unhandled;
    });
    // Binding to any free port lets several fakes run side by side, and doing it before the thread
    // starts means Host() already knows the port.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ~FakeWarehouse() {
    // Clearing this first releases a handler waiting on `stall`; otherwise the join below would
    // wait for it forever.
    stalls = false;
    server_.stop();
    thread_.join();
  }
  std::string Host() const { return "127.0.0.1:" + std::to_string(port_); }

  std::atomic<bool> metadata_up{true};
  std::atomic<bool> stalls{false};
  std::atomic<int> in_flight{0}, most_in_flight{0};
  std::atomic<int> delay_ms{0};
  // Guards `targets`; a test must hold it while reading, as server threads append to the list.
  std::mutex mu;
  std::vector<std::string> targets;  // the request targets as sent

 private:
  // Uses the `error.message` nesting from which the client takes its text.
  static void Error(httplib::Response& res, int status, const std::string& message) {
    res.status = status;
    res.set_content(nlohmann::json{{"error", {{"code", status}, {"message", message}}}}.dump(), "application/json");
  }

  void Serve(const httplib::Request& req, httplib::Response& res) {
    const int now = ++in_flight;
    // Raises the peak without losing a concurrent update: a failed exchange reloads `seen`. If the
    // peak was 3 and `now` is 5 but another thread stores 6 first, `seen` becomes 6 and the loop
    // ends.
    for (int seen = most_in_flight; now > seen && !most_in_flight.compare_exchange_weak(seen, now);) {
    }
    if (delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    Answer(req, res);
    // Done before httplib sends the response, so a caller that waits for each answer is not
    // counted twice when its next request arrives.
    --in_flight;
  }

  void Answer(const httplib::Request& req, httplib::Response& res) {
    if (req.get_header_value("Authorization") != "Bearer bq-token") {
      return Error(res, 401, "Request is missing required authentication credential.");
    }
    const std::string dataset = req.matches[2];
    // Drops the slash that the group captured: "/orders" becomes "orders". An absent group has
    // length 0 and means the table list was asked for.
    const std::string table = req.matches[3].length() > 0 ? std::string(req.matches[3]).substr(1) : "";
    const bool data = req.matches[4].length() > 0;
    if (dataset == "gone") return Error(res, 404, "Not found: Dataset p:gone" + std::string(5000, '!'));
    // Cut-off JSON with status 200, so only the parsing can fail.
    if (dataset == "garbled") return res.set_content("{\"tables\": [", "application/json");
    // 9 MiB of spaces, above the client's 8 MiB cap.
    if (dataset == "huge") return res.set_content(std::string(size_t{9} << 20, ' '), "application/json");
    if (table.empty()) {
      // The dataset holds 45 tables, so a request for 30 gets t0 to t29. The parameter must be
      // present, because stoi throws on empty text.
      const int max = std::stoi(req.get_param_value("maxResults"));
      nlohmann::json tables = nlohmann::json::array();
      for (int i = 0; i < std::min(max, 45); ++i) {
        tables.push_back({{"tableReference", {{"projectId", "p"}, {"datasetId", dataset}, {"tableId", "t" + std::to_string(i)}}}});
      }
      return res.set_content(nlohmann::json{{"tables", tables}, {"nextPageToken", "more"}}.dump(), "application/json");
    }
    // t7 falls inside the first 30, so a schema fetch meets one unreadable table in the middle of
    // its list.
    if (table == "missing" || table == "t7") return Error(res, 404, "Not found: Table p:d." + table);
    if (table == "stall") {
      while (stalls) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!data) {
      // `note` has no mode, to exercise the default, and `addr` has a nested column that must not
      // show up as a top-level one.
      const nlohmann::json schema = {
          {"fields",
           {{{"name", "id"}, {"type", "INTEGER"}, {"mode", "REQUIRED"}, {"description", "row id"}},
            {{"name", "note"}, {"type", "STRING"}},
            {{"name", "addr"}, {"type", "RECORD"}, {"mode", "NULLABLE"}, {"fields", {{{"name", "city"}, {"type", "STRING"}}}}},
            {{"name", "tags"}, {"type", "STRING"}, {"mode", "REPEATED"}}}}};
      return res.set_content(
          nlohmann::json{{"tableReference", {{"projectId", "p"}, {"datasetId", dataset}, {"tableId", table}}}, {"schema", schema}}
              .dump(),
          "application/json");
    }
    // Placed after the schema answer, so the columns of `norows` can be read and only its rows are
    // refused.
    if (table == "norows") return Error(res, 403, "Access Denied");
    // The first row has a null, a record, a list and one cell more than there are columns; the
    // second stops after two cells.
    const nlohmann::json rows = {
        {{"f", {{{"v", "1"}}, {{"v", nullptr}}, {{"v", {{"f", {{{"v", "Oslo"}}}}}}}, {{"v", {{{"v", "a"}}, {{"v", "b"}}}}}, {{"v", "extra"}}}}},
        {{"f", {{{"v", "2"}}, {{"v", "hi"}}}}}};
    res.set_content(nlohmann::json{{"rows", rows}, {"totalRows", "2"}}.dump(), "application/json");
  }

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace ot::bq::testing
