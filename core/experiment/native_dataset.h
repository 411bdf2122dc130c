// The dataset backend over the dataset package: a dataset handle as the facade's sink, read
// sessions over open handles and closed files, confined queries, and the query adapter that
// turns a DuckDB session into a model::DatasetQuery.
//
//   auto exp = experiment::New(options, experiment::NativeDataset());
//   OT_RETURN_IF_ERROR(experiment::NativeDataset().Session(path)([&](const model::DatasetQuery& q) {
//     OT_ASSIGN_OR_RETURN(auto rows, q(ctx, 0, "SELECT * FROM ot.runs", {}));
//     ...
//   }));
//
// Thread-safe: the backend is constant, each session and query call makes its own connection.
#pragma once

#include "core/dataset/read.h"
#include "core/duckdb/db.h"
#include "core/experiment/backend.h"

namespace ot::experiment {

const DatasetBackend& NativeDataset();

// The query adapter: runs the statement in the plain mode on the session; with a row limit above
// 0 only the first `row_limit` rows are kept and Truncated tells whether more existed. Values
// arrive as model::DatasetQuery describes; arguments of types it does not know fail the call.
// The session must outlive the query.
model::DatasetQuery NativeDatasetQuery(duckdb::DB& session);

// The confined query as a model::DatasetQuery: the same values and arguments as above; each call
// runs in its own confined session (dataset::ConfinedQuery over the file).
model::DatasetQuery ConfinedDatasetQuery(dataset::ConfinedQueryFn confined);

}  // namespace ot::experiment
