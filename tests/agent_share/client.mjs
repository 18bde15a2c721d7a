// node client.mjs PROGRAM ROOT CALLS
// Drives PROGRAM through the official client, offering the folder ROOT, and prints what it saw as JSON.
// PROGRAM is a path, or a JSON array of a program and its arguments. CALLS is a JSON array of {name, arguments}.
import { pathToFileURL } from "node:url";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import { ListRootsRequestSchema } from "@modelcontextprotocol/sdk/types.js";

const [program, root, calls] = process.argv.slice(2);
const [command, ...args] = program.startsWith("[") ? JSON.parse(program) : [program];
const client = new Client({ name: "official-client", version: "1" }, { capabilities: { roots: {} } });
const askedForRoots = new Promise((resolve) =>
  client.setRequestHandler(ListRootsRequestSchema, () => {
    resolve();
    return { roots: [{ uri: pathToFileURL(root).href }] };
  }),
);

await client.connect(new StdioClientTransport({ command, args, env: { TZ: process.env.TZ } }));
await askedForRoots;
const { tools } = await client.listTools();
const results = [];
for (const call of JSON.parse(calls)) results.push(await client.callTool(call));
await client.close();
console.log(JSON.stringify({ tools: tools.map((tool) => tool.name), results }));
