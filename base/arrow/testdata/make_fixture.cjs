// Writes from_apache_arrow.arrow with the npm package apache-arrow, an independent
// implementation of the format, for the reader's tests:
//
//   node make_fixture.cjs DEPS_DIR      (run in this folder; the output is committed)
//
// Three rows; the last is null in every nullable column.
'use strict';
const fs = require('fs');
const path = require('path');
const A = require(path.join(process.argv[2], 'npm', 'apache-arrow', 'node_modules', 'apache-arrow'));

const utf8 = new A.Utf8();
const condition = new A.Struct([
  new A.Field('event_name', utf8, true),
  new A.Field('passed', new A.Bool(), true),
]);
const entries = new A.Struct([new A.Field('key', utf8, false), new A.Field('value', utf8, true)]);

const columns = {
  id: A.vectorFromArray([1n, -2n, 9007199254740993n], new A.Int64()),
  small: A.vectorFromArray([-1, 2, null], new A.Int8()),
  medium: A.vectorFromArray([-300, 300, null], new A.Int16()),
  count: A.vectorFromArray([7, -7, null], new A.Int32()),
  big: A.vectorFromArray([18446744073709551615n, 0n, null], new A.Uint64()),
  ratio: A.vectorFromArray([0.5, -1.25, null], new A.Float64()),
  ok: A.vectorFromArray([true, false, null], new A.Bool()),
  name: A.vectorFromArray(['alpha', 'b\u00e9ta', null], utf8),
  at: A.vectorFromArray([1700000000000, 0, null], new A.TimestampMicrosecond()),
  kind: A.vectorFromArray(['x', 'y', null], new A.Dictionary(utf8, new A.Int32())),
  values: A.vectorFromArray([[1n, 2n], [], null], new A.List(new A.Field('item', new A.Int64(), true))),
  checks: A.vectorFromArray(
    [[{ event_name: 'e', passed: true }], [null], null], new A.List(new A.Field('item', condition, true))),
  pair: A.vectorFromArray([{ event_name: 'p', passed: false }, { event_name: null, passed: true }, null], condition),
  tags: A.vectorFromArray([new Map([['a', '1'], ['b', null]]), new Map(), null],
    new A.Map_(new A.Field('entries', entries, false))),
};
const table = new A.Table(columns);
fs.writeFileSync('from_apache_arrow.arrow', A.tableToIPC(table, 'file'));
