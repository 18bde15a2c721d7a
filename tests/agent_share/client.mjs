// node client.mjs PROGRAM ROOT CALLS [UNTIL]
// Drives PROGRAM through the official client, offering the folder ROOT, and prints what it saw as JSON.
// PROGRAM is a path, or a JSON array of a program and its arguments. CALLS is a JSON array of {name, arguments}.
// With UNTIL, a JSON object {"stopFile": PATH, "perConnection": N}, it makes the calls again and again until PATH
// exists, on one connection or on a new one after each N calls (each call given "patience" milliseconds where that is
// set, rather than the client's own minute), and prints instead how many it made and, for each
// call, each change of what it answered with the time of the call that first answered so: {"calls", "connections",
// "changes": [{"call", "at", "answer"}]}, where the answer is "served", "found N" for a search or the refusal's text.
import { existsSync } from "node:fs";
import { pathToFileURL } from "node:url";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import { ListRootsRequestSchema } from "@modelcontextprotocol/sdk/types.js";

const [program, root, calls, until] = process.argv.slice(2);
const [command, ...args] = program.startsWith("[") ? JSON.parse(program) : [program];

async function connected() {
  const client = new Client({ name: "official-client", version: "1" }, { capabilities: { roots: {} } });
  const askedForRoots = new Promise((resolve) =>
    client.setRequestHandler(ListRootsRequestSchema, () => {
      resolve();
      return { roots: [{ uri: pathToFileURL(root).href }] };
    }),
  );
  await client.connect(new StdioClientTransport({ command, args, env: { TZ: process.env.TZ } }));
  await askedForRoots;
  return client;
}

function answerOf(call, result) {
  if (result.isError) return result.structuredContent?.code ?? result.content?.[0]?.text ?? "refused";
  return call.name === "search" ? `found ${result.structuredContent?.total}` : "served";
}

if (until === undefined) {
  const client = await connected();
  const { tools } = await client.listTools();
  const results = [];
  for (const call of JSON.parse(calls)) results.push(await client.callTool(call));
  await client.close();
  console.log(JSON.stringify({ tools: tools.map((tool) => tool.name), results }));
} else {
  const { stopFile, perConnection, patience } = JSON.parse(until);
  const options = patience ? { timeout: patience } : undefined;
  const made = JSON.parse(calls);
  const last = new Map();
  const changes = [];
  let count = 0;
  let connections = 0;
  while (!existsSync(stopFile)) {
    const client = await connected();
    ++connections;
    for (let here = 0; !existsSync(stopFile) && (!perConnection || here < perConnection); ++here) {
      const call = made[count++ % made.length];
      const key = JSON.stringify(call);
      const at = Date.now();
      const answer = answerOf(call, await client.callTool(call, undefined, options));
      if (last.get(key) !== answer) {
        last.set(key, answer);
        changes.push({ call: key, at, answer });
      }
    }
    await client.close();
  }
  console.log(JSON.stringify({ calls: count, connections, changes }));
}
