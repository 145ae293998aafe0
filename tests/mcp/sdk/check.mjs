// kivo-mcp driven by the official MCP TypeScript SDK over its stdio transport,
// as an AI app drives it: a new song made, its tools listed, the song read,
// edited (a track added, the tempo changed, a bar of notes written into the
// new track) and saved; then the file is opened afresh by kivo-song-facts,
// which must find the track and the tempo, and by a second kivo-mcp, whose
// read_bars must show the bar as it was written.
//   node check.mjs KIVO_MCP KIVO_SONG_FACTS
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, existsSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";

const [program, factsProgram] = process.argv.slice(2);
const folder = mkdtempSync(join(tmpdir(), "kivo-sdk-"));
const song = join(folder, "song.kivo");

function fail(message) {
  console.error(`FAILED: ${message}`);
  process.exitCode = 1;
  throw new Error(message);
}

function textOf(result) {
  return (result.content ?? []).map((c) => c.text ?? "").join("\n");
}

async function call(client, name, args) {
  const result = await client.callTool({ name, arguments: args });
  const text = textOf(result);
  console.log(`${name}: ${text.split("\n")[0].slice(0, 160)}`);
  if (result.isError) fail(`${name} answered an error: ${text}`);
  return text;
}

const barCells = "| q 5.6 | q 7.6 | q 5.5 | q r |";
const bar = `1 ${barCells}`;

const client = new Client({ name: "kivo-sdk-check", version: "1.0.0" });
const transport = new StdioClientTransport({ command: program, args: ["--new", song], stderr: "inherit" });
try {
  await client.connect(transport);
  const server = client.getServerVersion();
  if (server?.name !== "kivo") fail(`the server calls itself ${JSON.stringify(server)}`);
  if (!existsSync(song)) fail("--new did not write the song before the first answer");

  const { tools } = await client.listTools();
  const names = new Set(tools.map((t) => t.name));
  for (const wanted of ["read_song", "edit", "save"]) {
    if (!names.has(wanted)) fail(`tools/list has no ${wanted} (it has ${[...names].join(", ")})`);
  }
  await client.ping();

  await call(client, "read_song", {});
  await call(client, "edit", {
    title: "A lead track at 140",
    mode: "apply",
    ops: [
      { op: "add_track", name: "Lead", instrument: "guitar" },
      { op: "tempo", bar: 1, bpm: 140 },
    ],
  });
  const after = await call(client, "read_song", {});
  if (!after.includes("Lead")) fail(`read_song after the edit does not name the track: ${after}`);
  await call(client, "edit", {
    title: "A bar for the lead",
    mode: "apply",
    ops: [{ op: "write", track: "Lead", bars: "1", text: bar, mode: "replace" }],
  });
  const written = await call(client, "read_bars", { bars: "1", tracks: ["Lead"] });
  if (!written.includes(barCells)) fail(`read_bars does not show the bar as written: ${written}`);
  await call(client, "save", {});
} finally {
  await client.close();
}

// The saved file read by a fresh kivo-mcp: the bar is there as it was written.
const again = new Client({ name: "kivo-sdk-check", version: "1.0.0" });
try {
  await again.connect(new StdioClientTransport({ command: program, args: [song], stderr: "inherit" }));
  const reread = await call(again, "read_bars", { bars: "1", tracks: ["Lead"] });
  if (!reread.includes(barCells)) fail(`the reopened song's read_bars does not show the bar: ${reread}`);
} finally {
  await again.close();
}

const facts = JSON.parse(execFileSync(factsProgram, [song], { encoding: "utf8" }));
console.log(`the saved song: ${JSON.stringify(facts)}`);
if (!facts.tracks.includes("Lead")) fail(`the saved song has no Lead track: ${JSON.stringify(facts)}`);
if (!facts.tempos.some(([, bpm]) => Math.abs(bpm - 140) < 1e-6)) fail(`the saved song is not at 140 bpm: ${JSON.stringify(facts)}`);
rmSync(folder, { recursive: true, force: true });
console.log("ok");
