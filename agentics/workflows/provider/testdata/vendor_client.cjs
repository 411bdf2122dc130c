// Reads one streamed reply from a fake vendor with that vendor's own npm client and prints
// what the client made of it as one JSON line: text, thinking, tool calls, stop reason, usage.
//
//   node vendor_client.cjs DEPS_DIR VENDOR BASE_URL KEY MODEL   (VENDOR: anthropic, openai, gemini)
const path = require('path');

async function main() {
  const [depsDir, vendor, baseURL, apiKey, model] = process.argv.slice(2);
  const modules = path.join(depsDir, 'npm', 'vendor-clients', 'node_modules');
  const read = { anthropic: readAnthropic, openai: readOpenAI, gemini: readGemini }[vendor];
  if (!read) throw new Error(`no client for vendor ${vendor}`);
  const out = await read(modules, baseURL, apiKey, model);
  process.stdout.write(JSON.stringify(out) + '\n');
}

async function readAnthropic(modules, baseURL, apiKey, model) {
  const Anthropic = require(path.join(modules, '@anthropic-ai', 'sdk')).default;
  const client = new Anthropic({ apiKey, baseURL, maxRetries: 0 });
  const stream = client.messages.stream({ model, max_tokens: 4096, messages: [{ role: 'user', content: 'Hi' }] });
  const message = await stream.finalMessage();
  const out = { text: '', thinking: '', tools: [], stop: message.stop_reason, usage: message.usage };
  for (const block of message.content) {
    if (block.type === 'text') out.text += block.text;
    if (block.type === 'thinking') out.thinking += block.thinking;
    if (block.type === 'tool_use') out.tools.push({ id: block.id, name: block.name, input: block.input });
  }
  return out;
}

async function readOpenAI(modules, baseURL, apiKey, model) {
  const OpenAI = require(path.join(modules, 'openai')).default;
  const client = new OpenAI({ apiKey, baseURL: baseURL + '/v1', maxRetries: 0 });
  const stream = client.responses.stream({ model, input: 'Hi' });
  const response = await stream.finalResponse();
  const out = { text: '', thinking: '', tools: [], stop: response.status, usage: response.usage };
  for (const item of response.output || []) {
    if (item.type === 'message') {
      for (const part of item.content || []) if (part.type === 'output_text') out.text += part.text;
    }
    if (item.type === 'function_call') out.tools.push({ id: item.call_id, name: item.name, input: JSON.parse(item.arguments || '{}') });
  }
  return out;
}

async function readGemini(modules, baseURL, apiKey, model) {
  const { GoogleGenAI } = require(path.join(modules, '@google', 'genai'));
  const ai = new GoogleGenAI({ apiKey, httpOptions: { baseUrl: baseURL } });
  const stream = await ai.models.generateContentStream({ model, contents: 'Hi' });
  const out = { text: '', thinking: '', tools: [], stop: '', usage: {} };
  for await (const chunk of stream) {
    const candidate = (chunk.candidates || [])[0];
    if (chunk.usageMetadata) out.usage = chunk.usageMetadata;
    if (!candidate) continue;
    if (candidate.finishReason) out.stop = candidate.finishReason;
    for (const part of (candidate.content && candidate.content.parts) || []) {
      if (part.functionCall) out.tools.push({ name: part.functionCall.name, input: part.functionCall.args || {} });
      else if (part.text && part.thought) out.thinking += part.text;
      else if (part.text) out.text += part.text;
    }
  }
  return out;
}

main().catch((err) => {
  process.stderr.write(String(err && err.stack ? err.stack : err) + '\n');
  process.exit(1);
});
