// Prints {"table": rows, ...} of a DuckDB file's main schema, read with @duckdb/node-api, an
// independent reader of the format. Usage: node read_duckdb.cjs DEPS_DIR FILE
const path = require("path");
const { DuckDBInstance } = require(path.join(process.argv[2], "npm", "duckdb-node-api", "node_modules", "@duckdb",
                                             "node-api"));

(async () => {
  const instance = await DuckDBInstance.create(process.argv[3], { access_mode: "READ_ONLY" });
  const con = await instance.connect();
  const tables = await con.runAndReadAll(
      "SELECT table_name FROM information_schema.tables WHERE table_schema = 'main' ORDER BY 1");
  const out = {};
  for (const [name] of tables.getRows()) {
    const count = await con.runAndReadAll(`SELECT count(*) FROM "${String(name).replace(/"/g, '""')}"`);
    out[name] = Number(count.getRows()[0][0]);
  }
  console.log(JSON.stringify(out));
})().catch((err) => {
  console.error(err.message);
  process.exit(1);
});
