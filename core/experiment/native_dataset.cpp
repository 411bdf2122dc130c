/*
 * Connects the experiment facade to DuckDB datasets by converting values and errors between the
 * two sides. NativeDataset hands out three entry points: one opens a writable sink, one reads a
 * file by its path and one runs confined queries. Queries on all three paths bind their arguments
 * through fromAny, and rows come back through toRows. The sink reads and exports through its own
 * open handle, so it does not open the file a second time.
 */
#include "core/experiment/native_dataset.h"

#include <memory>
#include <typeinfo>
#include <utility>

#include "base/printfmt/printfmt.h"
#include "core/dataset/dataset.h"
#include "core/dataset/export.h"
#include "core/dataset/read.h"

namespace ot::experiment {

namespace {

// SQL NULL becomes an empty any. Other values keep the exact C++ type held in the variant, so a
// reader's any_cast must name that type.
std::any toAny(duckdb::Value value) {
  return std::visit(
      [](auto&& v) -> std::any {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::monostate>) {
          return std::any();
        } else {
          return std::any(std::move(v));
        }
      },
      std::move(value.data));
}

// An empty any binds as NULL and a ready duckdb::Value passes unchanged. any_cast does no
// conversions, so each accepted type needs its own line, and a type without one, such as float,
// fails with its type name.
Result<duckdb::Value> fromAny(const std::any& arg) {
  if (!arg.has_value()) return duckdb::Value();
  if (const auto* v = std::any_cast<duckdb::Value>(&arg)) return *v;
  if (const auto* v = std::any_cast<bool>(&arg)) return duckdb::Value(*v);
  if (const auto* v = std::any_cast<int>(&arg)) return duckdb::Value(*v);
  if (const auto* v = std::any_cast<int64_t>(&arg)) return duckdb::Value(*v);
  if (const auto* v = std::any_cast<int32_t>(&arg)) return duckdb::Value(int64_t{*v});
  if (const auto* v = std::any_cast<uint64_t>(&arg)) return duckdb::Value(*v);
  if (const auto* v = std::any_cast<double>(&arg)) return duckdb::Value(*v);
  if (const auto* v = std::any_cast<std::string>(&arg)) return duckdb::Value(*v);
  // A string literal put into an any is held as const char*, not as std::string.
  if (const auto* v = std::any_cast<const char*>(&arg)) return duckdb::Value(*v);
  if (const auto* v = std::any_cast<duckdb::Time>(&arg)) return duckdb::Value(*v);
  return Fail(printfmt::Sprintf("dataset query: argument of unsupported type %s", arg.type().name()));
}

// Consumes the rows: values are moved out one by one, so large strings are not copied.
model::DatasetRows toRows(duckdb::Rows rows) {
  model::DatasetRows out{.Columns = std::move(rows.columns), .Truncated = rows.truncated};
  out.Rows.reserve(rows.rows.size());
  for (auto& row : rows.rows) {
    std::vector<std::any> values;
    values.reserve(row.size());
    for (auto& v : row) values.push_back(toAny(std::move(v)));
    out.Rows.push_back(std::move(values));
  }
  return out;
}

// Sole owner of the dataset handle. Most calls go straight through; Written, Read and Export also
// translate arguments or results.
class nativeDataset final : public DatasetSink {
 public:
  explicit nativeDataset(std::unique_ptr<dataset::Dataset> ds) : ds_(std::move(ds)) {}

  void Append(const dataset::Table& table, arrow::RecordBatchPtr batch) override {
    ds_->Append(table, std::move(batch));
  }
  ot::Status Close() override { return ds_->Close(); }
  ot::Status Commit(std::vector<dataset::Change> changes) override { return ds_->Commit(std::move(changes)); }
  Result<dataset::FileStamp> CopyTo(const std::string& destination) override { return ds_->CopyTo(destination); }
  ot::Status Drain() override { return ds_->Drain(); }
  Result<int32_t> NextRunID() override { return ds_->NextRunID(); }
  ot::Status Truncate(int64_t after_turn) override { return ds_->Truncate(after_turn); }

  Result<int64_t> Written(const dataset::Table& table) override {
    OT_ASSIGN_OR_RETURN(auto written, ds_->Written(table));
    // The inner failure is turned into the Result's error, so a count is returned only when there
    // is none.
    if (written.second) return Fail(*written.second);
    return written.first;
  }

  ot::Status Read(const DatasetReader& reader) override {
    // The query borrows the session, so the reader must not keep it after it returns.
    return dataset::Read(Context::Background(), dataset::Opened{.dataset = ds_.get()},
                         [&](duckdb::DB& session, const std::string&) { return reader(NativeDatasetQuery(session)); });
  }

  Result<std::vector<std::string>> Export(const DatasetExportSource& source, const dataset::ExportFormat& format,
                                          const std::string& folder) override {
    // Tables are the default source. A Query replaces them, and then source.Tables is not used.
    dataset::ExportSource from = dataset::Tables{.names = source.Tables};
    if (source.Query) {
      dataset::Query q;
      q.name = source.Query->Name;
      q.sql = source.Query->SQL;
      for (const std::any& a : source.Query->Args) {
        // An argument that cannot be bound returns here, before the export starts.
        OT_ASSIGN_OR_RETURN(duckdb::Value v, fromAny(a));
        q.args.push_back(std::move(v));
      }
      from = std::move(q);
    }
    dataset::ExportResult r = dataset::Export(Context::Background(), dataset::Opened{.dataset = ds_.get()},
                                              {.format = format, .source = std::move(from), .dir = folder});
    // On failure the caller gets the error alone; paths in the result are dropped.
    if (r.failure) return Fail(*r.failure);
    return r.paths;
  }

 private:
  std::unique_ptr<dataset::Dataset> ds_;
};

}  // namespace

// The returned function holds a reference to the session and can be called many times while the
// session lives.
model::DatasetQuery NativeDatasetQuery(duckdb::DB& session) {
  return [&session](const Context& ctx, int64_t row_limit, const std::string& sql,
                    const std::vector<std::any>& args) -> Result<model::DatasetRows> {
    std::vector<duckdb::Value> bound;
    bound.reserve(args.size());
    for (const std::any& a : args) {
      OT_ASSIGN_OR_RETURN(duckdb::Value v, fromAny(a));
      bound.push_back(std::move(v));
    }
    // Zero or a negative limit is passed on as 0.
    OT_ASSIGN_OR_RETURN(duckdb::Rows rows,
                        session.query(ctx, duckdb::QueryMode::kAsWritten, sql, row_limit > 0 ? row_limit : 0, bound));
    return toRows(std::move(rows));
  };
}

model::DatasetQuery ConfinedDatasetQuery(dataset::ConfinedQueryFn confined) {
  // The confined function is moved into the closure, so the query depends on no outside object.
  // The row limit goes to it unchanged.
  return [confined = std::move(confined)](const Context& ctx, int64_t row_limit, const std::string& sql,
                                          const std::vector<std::any>& args) -> Result<model::DatasetRows> {
    std::vector<duckdb::Value> bound;
    for (const std::any& a : args) {
      OT_ASSIGN_OR_RETURN(duckdb::Value v, fromAny(a));
      bound.push_back(std::move(v));
    }
    OT_ASSIGN_OR_RETURN(duckdb::Rows rows, confined(ctx, row_limit, sql, bound));
    return toRows(std::move(rows));
  };
}

const DatasetBackend& NativeDataset() {
  // Built once, on the first call, with initialization that is thread-safe in C++. Callers that
  // want another Open change their own copy.
  static const DatasetBackend backend{
      .Open = [](const std::string& path, const model::Config& config,
                 const dataset::Options& options) -> Result<std::shared_ptr<DatasetSink>> {
        OT_ASSIGN_OR_RETURN(std::unique_ptr<dataset::Dataset> ds, dataset::Dataset::Open(path, &config, options));
        return std::shared_ptr<DatasetSink>(std::make_shared<nativeDataset>(std::move(ds)));
      },
      .Session = [](const std::string& path) -> ReadSession {
        // The path is captured by value because the session may be called long after Session
        // returned. The read happens at each call, not when the session is made.
        return [path](const DatasetReader& reader) {
          return dataset::Read(
              Context::Background(), dataset::File{.path = path},
              [&](duckdb::DB& session, const std::string&) { return reader(NativeDatasetQuery(session)); });
        };
      },
      .Confined = [](const std::string& path) -> model::DatasetQuery {
        return ConfinedDatasetQuery(dataset::ConfinedQuery(path));
      },
  };
  return backend;
}

}  // namespace ot::experiment
