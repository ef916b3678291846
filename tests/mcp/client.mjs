// Drives `taliscope-batch mcp` with the official MCP client, as an assistant would, and prints what each step
// saw as one JSON line; the C++ test (test_mcp) starts the loopback registry and checks the lines.
//   node client.mjs STEPS BINARY ARGS...   STEPS: comma-separated, of tools, check, progress, cancel, watch
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import Ajv2020 from "ajv/dist/2020.js";

const [steps, binary, ...args] = process.argv.slice(2);
const transport = new StdioClientTransport({ command: binary, args: ["mcp", ...args], stderr: "inherit" });
const client = new Client({ name: "taliscope-test", version: "1.0.0" });
// The revision the handshake agreed, as the client hands it to its transport.
let agreed = "";
transport.setProtocolVersion = (version) => { agreed = version; };
await client.connect(transport);
const say = (step, what) => console.log(JSON.stringify({ step, ...what }));

for (const step of steps.split(",")) {
  if (step === "tools") {
    const { tools } = await client.listTools();
    say(step, {
      server: client.getServerVersion()?.name,
      agreed,
      instructions: client.getInstructions(),
      tools: tools.map((t) => ({ name: t.name, readOnly: t.annotations?.readOnlyHint, openWorld: t.annotations?.openWorldHint,
                                 output: Boolean(t.outputSchema) })),
      // Each schema as JSON Schema 2020-12 reads it, strictly: what does not compile is named.
      schemaErrors: tools.flatMap((t) => [["input", t.inputSchema], ["output", t.outputSchema]].flatMap(([kind, schema]) => {
        if (!schema) return [];
        try { new Ajv2020({ strict: true }).compile(schema); return []; } catch (e) { return [`${t.name} ${kind}: ${e.message}`]; }
      })),
      checkInput: tools.find((t) => t.name === "check_domains")?.inputSchema,
    });
  } else if (step === "check") {
    // The client checks structuredContent against the tool's outputSchema itself.
    const r = await client.callTool({ name: "check_domains", arguments: { names: ["free1.test", "taken.test"] } });
    const words = await client.callTool({ name: "check_domains", arguments: { words: ["free2"], zones: ["test"], expiring_days: 30 } });
    say(step, { results: r.structuredContent.results, words: words.structuredContent.results, text: r.content[0].text });
  } else if (step === "progress") {
    const seen = [];
    const names = Array.from({ length: 60 }, (_, i) => `slow${i}.test`);
    const r = await client.callTool({ name: "check_domains", arguments: { names } }, undefined,
                                    { onprogress: (p) => seen.push(p), timeout: 60000 });
    say(step, { results: r.structuredContent.results.length, progress: seen });
  } else if (step === "cancel") {
    const names = Array.from({ length: 400 }, (_, i) => `slow${i}.test`);
    const stop = new AbortController();
    const started = Date.now();
    setTimeout(() => stop.abort(), 1500);
    let cancelled = false;
    try {
      await client.callTool({ name: "check_domains", arguments: { names } }, undefined, { signal: stop.signal, timeout: 120000 });
    } catch (e) {
      cancelled = true;
    }
    const afterMs = Date.now() - started;
    // The server goes on: a quick call right after is answered.
    const r = await client.callTool({ name: "check_domains", arguments: { names: ["free9.test"] } });
    const history = await client.callTool({ name: "name_history", arguments: { name: "slow0.test" } });
    say(step, { cancelled, afterMs, next: r.structuredContent.results, slow0: history.structuredContent.verdicts.length });
  } else if (step === "watch") {
    const added = await client.callTool({ name: "watch_add", arguments: { names: ["taken.test"], note: "for later" } });
    const listed = await client.callTool({ name: "watch_list", arguments: {} });
    const removed = await client.callTool({ name: "watch_remove", arguments: { names: ["taken.test"] } });
    // A name that is not watched refuses nothing: it is named in the answer.
    const again = await client.callTool({ name: "watch_remove", arguments: { names: ["taken.test"] } });
    const refused = again.content[0].text;
    const zones = await client.callTool({ name: "list_zones", arguments: { filter: "te" } });
    say(step, { added: added.structuredContent, listed: listed.structuredContent.names, removed: removed.structuredContent,
                refused, notWatched: again.structuredContent.not_watched, zones: zones.structuredContent.zones.map((z) => z.zone) });
  }
}
await client.close();
