// Drives the sidecar's MCP endpoint with the protocol makers' own client and prints what it saw
// as one JSON object. Usage: OT_TEST_TOKEN=... node mcp_client.cjs DEPS_DIR URL
const path = require("path");
const sdk = path.join(process.argv[2], "npm", "mcp-client", "node_modules", "@modelcontextprotocol", "sdk", "dist",
                      "cjs", "client");
const { Client } = require(path.join(sdk, "index.js"));
const { StreamableHTTPClientTransport } = require(path.join(sdk, "streamableHttp.js"));

(async () => {
  const url = new URL(process.argv[3]);
  const auth = { Authorization: "Bearer " + process.env.OT_TEST_TOKEN };
  const transport = new StreamableHTTPClientTransport(url, { requestInit: { headers: auth } });
  const client = new Client({ name: "ot-test", version: "1.0.0" });
  await client.connect(transport);
  const out = { server: client.getServerVersion(), protocol: transport.protocolVersion };

  const { tools } = await client.listTools();
  out.tools = tools.map((t) => ({ name: t.name, title: t.title, annotations: t.annotations, meta: t._meta || null,
                                  schema_type: t.inputSchema.type }));
  const listed = await client.callTool({ name: "list_scenarios", arguments: {} });
  out.list_scenarios = { meta: listed._meta || null, scenarios: JSON.parse(listed.content[0].text).scenarios };
  const s = out.list_scenarios.scenarios[0];
  const missing = await client.callTool({
    name: "get_instance",
    arguments: { lab: s.lab, workbench: s.workbench, scenario: s.scenario, machine_type: "Nope", instance_id: "Nope-1" },
  });
  out.missing = { isError: missing.isError === true, text: missing.content[0].text, meta: missing._meta || null };
  try {
    await client.callTool({ name: "query_dataset", arguments: {} });
    out.unknown_tool = "answered";
  } catch (err) {
    out.unknown_tool = String(err.message);
  }
  const { resources } = await client.listResources();
  out.resources = resources.map((r) => r.uri);
  const read = await client.readResource({ uri: "ui://widgets/run-status" });
  out.widget = { count: read.contents.length, mimeType: read.contents[0].mimeType,
                 html: read.contents[0].text.startsWith("<!doctype html>") };

  const session = transport.sessionId;
  await transport.terminateSession();
  const after = await fetch(url, {
    method: "POST",
    headers: { ...auth, "Content-Type": "application/json", Accept: "application/json, text/event-stream",
               "Mcp-Session-Id": session },
    body: JSON.stringify({ jsonrpc: "2.0", id: 9, method: "tools/list" }),
  });
  out.after_delete = after.status;
  await client.close();
  console.log(JSON.stringify(out));
})().catch((err) => {
  console.error(err.stack || String(err));
  process.exit(1);
});
