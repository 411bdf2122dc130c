// Checks the scenario schema with validators independent of the code under test: ajv in its
// draft 2020-12 mode reads the schema (the meta-schema first, "x-yaml-example" declared as a
// keyword of ours), and the npm package yaml reads each scenario as the JSON a model would
// write.
//   node check_scenarios.cjs <deps dir> <schema.json> <cases.json>
// cases.json: [{"name", "yaml", "valid"}]; "valid" is what the schema must say.
const path = require("path");
const fs = require("fs");
const modules = path.join(process.argv[2], "npm", "schema-checks", "node_modules");
const Ajv2020 = require(path.join(modules, "ajv", "dist", "2020")).default;
const YAML = require(path.join(modules, "yaml"));

const schema = JSON.parse(fs.readFileSync(process.argv[3], "utf8"));
const cases = JSON.parse(fs.readFileSync(process.argv[4], "utf8"));
// Strict, except for the rules the schema breaks on purpose: union types such as
// ["null", "array"], and the root's alternatives, which require and constrain members
// without repeating their types.
const ajv = new Ajv2020({ strict: true, strictTypes: false, strictRequired: false, allowUnionTypes: true, allErrors: true,
                          validateFormats: false });
ajv.addKeyword("x-yaml-example");
let failed = 0;
if (!ajv.validateSchema(schema)) {
  console.log("schema refused by the 2020-12 meta-schema: " + JSON.stringify(ajv.errors));
  process.exit(1);
}
let validate;
try {
  validate = ajv.compile(schema);
} catch (e) {
  console.log("schema refused in strict mode: " + e.message);
  process.exit(1);
}
for (const c of cases) {
  let doc;
  try {
    doc = YAML.parse(c.yaml, { version: "1.2", schema: "core", maxAliasCount: -1 });
  } catch (e) {
    failed++;
    console.log(c.name + ": YAML not read: " + e.message);
    continue;
  }
  const verdict = validate(doc);
  if (verdict !== c.valid) {
    failed++;
    console.log(c.name + ": the schema says " + verdict + ", expected " + c.valid + " " +
                JSON.stringify(validate.errors ? validate.errors.slice(0, 4) : null));
  }
}
console.log(cases.length + " cases, " + failed + " failed");
process.exit(failed ? 1 : 0);
