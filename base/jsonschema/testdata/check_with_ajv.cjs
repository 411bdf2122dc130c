// Checks schemas and verdicts with a validator independent of the code under test: the npm
// package ajv in its draft 2020-12 mode, strict. Union types ("type": ["null", "array"]) are
// part of the subset, so they are allowed explicitly.
//   node check_with_ajv.cjs <deps dir> <cases.json>
// cases.json: [{"name", "schema", "instance", "valid"}] where "valid" is our verdict; a case
// without "instance" only checks its schema against the meta-schema.
const path = require("path");
const fs = require("fs");
const modules = path.join(process.argv[2], "npm", "schema-checks", "node_modules");
const Ajv2020 = require(path.join(modules, "ajv", "dist", "2020")).default;
const cases = JSON.parse(fs.readFileSync(process.argv[3], "utf8"));
let failed = 0;
for (const c of cases) {
  const ajv = new Ajv2020({ strict: true, allowUnionTypes: true, allErrors: true });
  if (!ajv.validateSchema(c.schema)) {
    failed++;
    console.log(c.name + ": schema refused by the meta-schema: " + JSON.stringify(ajv.errors));
    continue;
  }
  let validate;
  try {
    validate = ajv.compile(c.schema);
  } catch (e) {
    failed++;
    console.log(c.name + ": schema refused in strict mode: " + e.message);
    continue;
  }
  if (!("instance" in c)) continue;
  const verdict = validate(c.instance);
  if (verdict !== c.valid) {
    failed++;
    console.log(c.name + ": ajv says " + verdict + ", we say " + c.valid + " " + JSON.stringify(validate.errors));
  }
}
process.exit(failed ? 1 : 0);
