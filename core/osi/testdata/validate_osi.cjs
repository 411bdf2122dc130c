// Validates semantic-model files against osi_schema.json with packages independent of the code
// under test: the files are read by the npm package yaml (YAML 1.1 resolution, so a bare yes or a
// date would not stay text) and checked by ajv (draft 2020-12).
//   node validate_osi.cjs <deps dir> <file>...
const path = require("path");
const fs = require("fs");
const modules = path.join(process.argv[2], "npm", "schema-checks", "node_modules");
const Ajv2020 = require(path.join(modules, "ajv", "dist", "2020")).default;
const YAML = require(path.join(modules, "yaml"));
const schema = JSON.parse(fs.readFileSync(path.join(__dirname, "osi_schema.json"), "utf8"));
const validate = new Ajv2020({ allErrors: true, strict: true }).compile(schema);
let failed = false;
for (const file of process.argv.slice(3)) {
  const doc = YAML.parse(fs.readFileSync(file, "utf8"), { version: "1.1" });
  if (!validate(doc)) {
    failed = true;
    console.log(file + ": " + JSON.stringify(validate.errors));
  }
}
process.exit(failed ? 1 : 0);
