// Reads one streamed reply from a fake vendor with that vendor's own npm client and prints
// what the client made of it as one JSON line: text, thinking, tool calls, stop reason, usage.
//
//   node vendor_client.cjs DEPS_DIR anthropic BASE_URL KEY MODEL
const path = require('path');

async function main() {
  const [depsDir, vendor, baseURL, apiKey, model] = process.argv.slice(2);
  const modules = path.join(depsDir, 'npm', 'vendor-clients', 'node_modules');
  if (vendor !== 'anthropic') throw new Error(`no client for vendor ${vendor}`);
  const Anthropic = require(path.join(modules, '@anthropic-ai', 'sdk')).default;
  const client = new Anthropic({ apiKey, baseURL, maxRetries: 0 });
  const stream = client.messages.stream({
    model,
    max_tokens: 4096,
    messages: [{ role: 'user', content: 'Hi' }],
  });
  const message = await stream.finalMessage();
  const out = { text: '', thinking: '', tools: [], stop: message.stop_reason, usage: message.usage };
  for (const block of message.content) {
    if (block.type === 'text') out.text += block.text;
    if (block.type === 'thinking') out.thinking += block.thinking;
    if (block.type === 'tool_use') out.tools.push({ id: block.id, name: block.name, input: block.input });
  }
  process.stdout.write(JSON.stringify(out) + '\n');
}

main().catch((err) => {
  process.stderr.write(String(err && err.stack ? err.stack : err) + '\n');
  process.exit(1);
});
