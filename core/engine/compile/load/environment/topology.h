// The topology conversion: a `type: topology` environment block into a graph Environment.
//
//   auto env = std::make_shared<spatial::Environment>();
//   Status err = ConvertTopology(block, layer_order, *env, "/scenarios/city");
//   env->Graph->IDs;     // node ids in node order; a node's index is its LocationID
//   env->Graph->Files;   // 16 hex digits: the digest of the nodes and edges files read
//
// The nodes come from a CSV file (`layout: coordinates`, columns id, x, y) or from the cells of
// a grid (`layout: grid`, ids "row:col", with an optional file of layer values); the edges
// (topology_edges.h) from a CSV file or a generated lattice. Files are read from the scenario's
// folder only: a name must be relative and stay inside it, and a link that leads out of it is
// not followed. Problems are R1817-R1820 violations at environment.<key>, all returned joined;
// on any problem the environment's Graph stays null.
//
// This header also holds the pieces both file readers share: the table, the bounded collector
// of per-row problems, the digest and the number parsers. Pure functions of their arguments
// and the files read; not thread-safe on one Environment or FileDigest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/csv/csv.h"
#include "base/errors/error.h"
#include "base/errors/error_list.h"
#include "base/fingerprint/fingerprint.h"
#include "base/printfmt/printfmt.h"
#include "core/engine/issue/rule.h"
#include "core/engine/model/authoring/environment.h"
#include "core/engine/model/provenance/config_path.h"
#include "core/engine/model/spatial/environment.h"

namespace ot::environment {

// The most nodes and edges a topology may hold (2^20 and 2^22).
inline constexpr int64_t kNodeLimit = 1'048'576;
inline constexpr int64_t kEdgeLimit = 4'194'304;

// Converts the block into `env`, which Convert created (Name set, no layers, BlockedBy -1).
// `layer_order` names the block's layers in declared order; `folder` is the scenario's folder,
// empty when it was loaded without one (then no file can be read). On success env.Graph is
// set, linked and digested; otherwise it stays null and every problem comes back joined, in
// the order grid keys, layers, nodes, attributes, then edges or weight.
Status ConvertTopology(const authoring::RawEnvironment& block, std::span<const std::string> layer_order,
                       spatial::Environment& env, std::string_view folder);

// The digest of the topology files: each file's name as authored, a zero byte, then its bytes,
// in the order read.
class FileDigest {
 public:
  void Add(std::string_view name, std::string_view bytes);
  // The first 8 bytes of the SHA-256 of everything added, as 16 lowercase hex digits.
  std::string Fingerprint() const;

 private:
  fingerprint::Fingerprinter digest_;  // taken as files come, so no file is held twice
};

// One CSV file of a topology as read: a header row of trimmed names, then data rows.
class Table {
 public:
  Table(std::string name, csv::CsvRecords records);

  // The file name as authored, used in every message.
  const std::string& name() const { return name_; }
  // The header's names, trimmed, in file order.
  const std::vector<std::string>& header() const { return header_; }
  // The position of a header name; none when the file has no such column.
  std::optional<size_t> Column(std::string_view name) const;
  // The number of data rows (records after the header).
  size_t Rows() const { return records_.size() - 1; }
  // The cell of data row `row` in column `column`, white space around it removed.
  std::string_view Cell(size_t row, size_t column) const;
  // Where data row `row` stands: "<file> line <row + 2>" (the header is record 1).
  std::string Line(size_t row) const;

 private:
  friend Result<Table> ReadTable(std::string_view, std::string_view, FileDigest&, std::span<const std::string_view>);

  std::string name_;
  csv::CsvRecords records_;
  std::vector<std::string> header_;
  std::map<std::string, size_t, std::less<>> columns_;
};

// Reads the CSV file `name` from `folder`, feeds its bytes to the digest (before a byte-order
// mark is dropped) and checks its header: unique names and every `required` column. The
// error's text is the problem alone ("file \"n.csv\" has no \"x\" column (its columns are id,
// y)"), for the caller to wrap into its own rule. Reads nothing when the name is not a relative
// path inside the folder, and nothing that is not a regular file inside it.
Result<Table> ReadTable(std::string_view name, std::string_view folder, FileDigest& digest,
                        std::span<const std::string_view> required);

// The most problems a RowErrors keeps; the rest are only counted.
inline constexpr size_t kRowProblemLimit = 10;

// Per-row problems of a file under one rule and one config path, kept to the first ten so that
// a file of a million bad rows gives eleven diagnostics, not a million: the ten, and one whose
// last argument is "and 999990 more rows like these".
class RowErrors {
 public:
  RowErrors(const issue::Rule& rule, provenance::ConfigPath at) : rule_(&rule), at_(std::move(at)) {}

  // The arguments put before each later message (the attribute a problem is about); the tail
  // takes the last ones set.
  void SetLeading(std::vector<printfmt::Arg> leading) { leading_ = std::move(leading); }
  void Add(std::string message);
  bool empty() const { return kept_.empty(); }
  // The kept violations and the tail when some were only counted; none when empty.
  Status Join() const;

 private:
  Error Raise(std::string message) const;

  const issue::Rule* rule_;  // a declared rule; violations point at it
  provenance::ConfigPath at_;
  std::vector<printfmt::Arg> leading_;
  ErrorList kept_;
  int64_t more_ = 0;
};

// A value from a file as messages echo it: shortened when long (text::Shorten).
std::string Echo(std::string_view value);

// A finite decimal float ("-1.5", "2e3", "+7"); infinities, NaN and numbers too large for a
// double are refused with "not finite", other texts with a parse error.
Result<double> Coordinate(std::string_view text);

// A signed 64-bit decimal integer: an optional sign, then digits only.
Result<int64_t> ParseInt64(std::string_view text);

// The text without the white space around it.
std::string_view TrimSpace(std::string_view text);

}  // namespace ot::environment
