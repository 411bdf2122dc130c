// Validates OpenAPI documents (JSON or YAML files) with @apidevtools/swagger-parser, an
// independent reader of the format. Usage: node validate_openapi.cjs DEPS_DIR FILE...
// Exits 1 and names the file when any document is invalid.
const path = require("path");
const SwaggerParser = require(path.join(process.argv[2], "npm", "openapi-checks", "node_modules",
                                        "@apidevtools", "swagger-parser"));

(async () => {
  let failed = false;
  for (const file of process.argv.slice(3)) {
    try {
      const api = await SwaggerParser.validate(file);
      if (api.openapi !== "3.0.3") throw new Error("openapi is " + api.openapi);
    } catch (err) {
      failed = true;
      console.error(file + ": " + err.message);
    }
  }
  process.exit(failed ? 1 : 0);
})();
