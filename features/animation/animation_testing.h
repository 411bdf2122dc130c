// Helpers of the package's tests: a real DuckDB file holding an event log (and other tables)
// of the declared shape, and projections run on it through the confined query.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "base/testing/scratch_dir.h"
#include "core/duckdb/db.h"
#include "core/engine/model/logs.h"
#include "core/experiment/native_dataset.h"
#include "core/sqlname/sqlname.h"
#include "features/animation/animation.h"

namespace ot::animation::testing {

// One event_log row in short form. Empty strings are stored as NULL, except that a target of "-"
// stores an empty string, which is how a test clears a reference.
struct Ev {
  int64_t turn = 0;
  std::string type{};
  std::string id{};
  std::string action{};
  std::string event{};
  std::string from{};
  std::string to{};
  std::string fields{};  // JSON text or empty
  std::map<std::string, std::string> refs{};
  std::string target{};
};

inline std::string Lit(const std::string& s) { return s.empty() ? "NULL" : sqlname::SQLString(s); }

// Owns a scratch directory with one database file. Exec opens and closes the file each time, so no
// writable handle is left open when Project reads it.
class DatasetFile {
 public:
  explicit DatasetFile(bool event_log = true) : path_((dir_.path() / "run.duckdb").string()) {
    std::string columns;
    // The table is built from the declared event log columns, so the tests run on the same names
    // and types as the model.
    for (const auto& c : model::EventLogColumns()) {
      if (!columns.empty()) columns += ", ";
      columns += sqlname::QuoteColumn(c.Name) + " " + std::string(c.Type);
    }
    if (event_log)
      Exec("CREATE TABLE event_log (" + columns + ")");
    else
      Exec("CREATE TABLE other (x INTEGER)");
  }
  // A failed ASSERT leaves only this function: the test is marked failed, but the constructor, Add
  // and the test itself carry on.
  void Exec(const std::string& sql) {
    auto db = duckdb::Open(Context::Background(), path_, false);
    ASSERT_TRUE(db) << db.error().message();
    auto done = db->Exec(Context::Background(), sql);
    ASSERT_TRUE(done.ok()) << sql << ": " << done.error().message();
    ASSERT_TRUE(db->Close().ok());
  }
  // Needs at least one event, since an empty list would leave the INSERT without values.
  void Add(const std::vector<Ev>& events) {
    std::string values;
    for (const Ev& e : events) {
      std::string refs = "NULL";
      if (!e.refs.empty()) {
        // Builds a DuckDB map literal, such as MAP {'server': 'S1'}.
        refs = "MAP {";
        bool first = true;
        for (const auto& [k, v] : e.refs) {
          refs += (first ? "" : ", ") + sqlname::SQLString(k) + ": " + sqlname::SQLString(v);
          first = false;
        }
        refs += "}";
      }
      if (!values.empty()) values += ", ";
      // The INSERT names no columns, so these values must keep the order and number of
      // model::EventLogColumns.
      values += "(1, " + std::to_string(e.turn) + ", 0, " + std::to_string(++seq_) + ", NULL, " + Lit(e.type) + ", " +
                Lit(e.id) + ", " + Lit(e.action) + ", NULL, " + Lit(e.event) + ", NULL, " + Lit(e.from) + ", " +
                Lit(e.to) + ", " + (e.fields.empty() ? "NULL" : sqlname::SQLString(e.fields) + "::JSON") + ", " + refs +
                ", NULL, " + (e.target == "-" ? std::string("''") : Lit(e.target)) + ")";
    }
    Exec("INSERT INTO event_log VALUES " + values);
  }
  // The flag is passed on as given, not read from the file, so a test can make the two disagree.
  ProjectionDataset Dataset(bool event_log = true) const {
    return {.Query = experiment::NativeDataset().Confined(path_), .EventLog = event_log};
  }
  // The projection of a request text, as JSON (or the error's text).
  std::string Project(const std::string& request, bool event_log = true) const {
    // Whichever stage fails, decoding, running or encoding, its message comes back after "error:
    // ", so tests compare plain strings.
    auto p = DecodeProjection(request);
    if (!p) return "error: " + p.error().message();
    auto r = ProjectEvents(Dataset(event_log), *p);
    if (!r) return "error: " + r.error().message();
    auto json = EncodeResult(*r);
    if (!json) return "error: " + json.error().message();
    return *json;
  }
  const std::string& path() const { return path_; }
  std::string dir() const { return dir_.path().string(); }

 private:
  // Must stay declared before path_, whose initializer uses it.
  ot::testing::ScratchDir dir_;
  std::string path_;
  // Keeps counting across Add calls, so later events get higher numbers even within the same turn.
  int64_t seq_ = 0;
};

}  // namespace ot::animation::testing
