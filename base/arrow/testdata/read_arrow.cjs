// Reads an Arrow IPC file with the apache-arrow package (an independent implementation) and
// compares what it reads with an expected JSON document.
//
//   node read_arrow.cjs DEPS_DIR FILE.arrow EXPECTED.json   exit 0 when equal, 1 with a diff
//   node read_arrow.cjs DEPS_DIR FILE.arrow                 prints what was read
//
// Values are written canonically: 64-bit integers and timestamps (microseconds) as decimal
// texts, lists as arrays, structs as objects, maps as [key, value] pairs, nulls as null. Each
// batch also lists, per dictionary column, the indices and the dictionary the reader holds.
'use strict';
const fs = require('fs');
const path = require('path');

const [depsDir, file, expectedPath] = process.argv.slice(2);
const arrowPath = path.join(depsDir, 'npm', 'apache-arrow', 'node_modules', 'apache-arrow');
let A;
try {
  A = require(arrowPath);
} catch (e) {
  console.error(`apache-arrow is not installed at ${arrowPath} (run scripts/setup): ${e.message}`);
  process.exit(2);
}

function canonical(value, type) {
  if (value === null || value === undefined) return null;
  if (typeof value === 'bigint') return value.toString();
  if (A.DataType.isList(type)) return [...value].map((v) => canonical(v, type.children[0].type));
  if (A.DataType.isMap(type)) {
    const entries = type.children[0].type;
    return [...value].map(([k, v]) => [canonical(k, entries.children[0].type), canonical(v, entries.children[1].type)]);
  }
  if (A.DataType.isStruct(type)) {
    const out = {};
    for (const f of type.children) out[f.name] = canonical(value[f.name], f.type);
    return out;
  }
  return value;
}

function column(vector) {
  const type = vector.type;
  const out = [];
  if (A.DataType.isTimestamp(type)) {
    // Read the raw microseconds: get() converts to milliseconds as a float.
    for (const data of vector.data) {
      for (let i = 0; i < data.length; ++i) out.push(data.getValid(i) ? data.values[data.offset + i].toString() : null);
    }
    return out;
  }
  for (let i = 0; i < vector.length; ++i) out.push(canonical(vector.get(i), type));
  return out;
}

function metadata(map) {
  return [...(map || new Map()).entries()];
}

const reader = A.RecordBatchFileReader.from(fs.readFileSync(file));
reader.open();
const result = {
  schema: {
    metadata: metadata(reader.schema.metadata),
    fields: reader.schema.fields.map((f) => ({
      name: f.name, type: f.type.toString(), nullable: f.nullable, metadata: metadata(f.metadata),
    })),
  },
  batches: [],
};
for (const batch of reader) {
  const columns = {};
  const dictionaries = {};
  batch.schema.fields.forEach((f, i) => {
    const vector = batch.getChildAt(i);
    columns[f.name] = column(vector);
    if (A.DataType.isDictionary(f.type)) {
      const data = vector.data[0];
      dictionaries[f.name] = {
        indices: [...data.values.subarray(data.offset, data.offset + data.length)].map((x, j) => (data.getValid(j) ? x : null)),
        dictionary: data.dictionary.toArray(),
      };
    }
  });
  result.batches.push({ rows: batch.numRows, columns, dictionaries });
}

const text = JSON.stringify(result, null, 1);
if (!expectedPath) {
  console.log(text);
  process.exit(0);
}
const expected = JSON.stringify(JSON.parse(fs.readFileSync(expectedPath, 'utf8')), null, 1);
if (text !== expected) {
  const got = text.split('\n');
  const want = expected.split('\n');
  for (let i = 0; i < Math.max(got.length, want.length); ++i) {
    if (got[i] !== want[i]) {
      console.error(`apache-arrow read differs from ${expectedPath} at line ${i + 1}:\n  got:  ${got[i]}\n  want: ${want[i]}`);
      break;
    }
  }
  console.error(`apache-arrow read:\n${text}`);
  process.exit(1);
}
