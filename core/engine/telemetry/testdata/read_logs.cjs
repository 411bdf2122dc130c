// Reads a log's Arrow IPC file with the apache-arrow package (an independent implementation of
// the format) and prints its first rows as CSV, the form the logs' golden files hold.
//
//   node read_logs.cjs DEPS_DIR FILE.arrow ROWS
//
// Prints the header, then per batch a line "# batch <i>: <n> rows" and its first ROWS rows.
// Cells: null empty; texts quoted ("" inside); integers and timestamps (raw microseconds) in
// decimal; doubles in their shortest form with ".0" on whole numbers; lists, structs and maps
// as compact JSON texts (a map as an object), quoted.
'use strict';
const fs = require('fs');
const path = require('path');

const [depsDir, file, maxRows] = process.argv.slice(2);
const arrowPath = path.join(depsDir, 'npm', 'apache-arrow', 'node_modules', 'apache-arrow');
let A;
try {
  A = require(arrowPath);
} catch (e) {
  console.error(`apache-arrow is not installed at ${arrowPath} (run scripts/setup): ${e.message}`);
  process.exit(2);
}

function double(x) {
  return Number.isInteger(x) ? x.toFixed(1) : String(x);
}

function json(value, type) {
  if (value === null || value === undefined) return 'null';
  if (A.DataType.isList(type)) return '[' + [...value].map((v) => json(v, type.children[0].type)).join(',') + ']';
  if (A.DataType.isMap(type)) {
    const item = type.children[0].type.children[1].type;
    return '{' + [...value].map(([k, v]) => JSON.stringify(k) + ':' + json(v, item)).join(',') + '}';
  }
  if (A.DataType.isStruct(type)) {
    return '{' + type.children.map((f) => JSON.stringify(f.name) + ':' + json(value[f.name], f.type)).join(',') + '}';
  }
  if (A.DataType.isFloat(type)) return double(value);
  if (typeof value === 'bigint') return value.toString();
  return JSON.stringify(value);
}

function quote(text) {
  return '"' + text.replace(/"/g, '""') + '"';
}

function cell(vector, data, i) {
  const type = vector.type;
  if (!data.getValid(i)) return '';
  if (A.DataType.isTimestamp(type)) return data.values[data.offset + i].toString();  // raw microseconds
  const v = vector.get(i);
  if (A.DataType.isUtf8(type)) return quote(v);
  if (A.DataType.isList(type) || A.DataType.isMap(type) || A.DataType.isStruct(type)) return quote(json(v, type));
  if (A.DataType.isFloat(type)) return double(v);
  return typeof v === 'bigint' ? v.toString() : String(v);
}

const reader = A.RecordBatchFileReader.from(fs.readFileSync(file));
reader.open();
const lines = [reader.schema.fields.map((f) => f.name).join(',')];
let batches = 0;
for (const batch of reader) {
  lines.push(`# batch ${batches++}: ${batch.numRows} rows`);
  for (let r = 0; r < Math.min(batch.numRows, Number(maxRows)); ++r) {
    const cells = batch.schema.fields.map((f, c) => {
      const vector = batch.getChildAt(c);
      return cell(vector, vector.data[0], r);
    });
    lines.push(cells.join(','));
  }
}
console.log(lines.join('\n'));
