// The app link driven by the official MCP SDK: `kivo-mcp --host` holds a song
// file, and an AI app starts `kivo-mcp --live` as the printed configuration
// says, with HOME a fresh folder, so both meet in the default app-link folder.
// Through the relay it lists the open songs, reads and edits the song, and
// makes a new song named "../Demo", whose file must land inside the library.
// The relay lists what file mode lists but for the tools one mode alone has,
// and runs the compose and reference tools on the host's song with the host's
// --references folder and --soundfont bank: a whole song composed, a MIDI
// reference kept, read and written from, the song measured and checked. When
// the host's input ends, the song file holds all of it, which a fresh
// file-mode kivo-mcp reads back.
//   node link.mjs KIVO_MCP
import { spawn, execFileSync } from "node:child_process";
import { mkdtempSync, mkdirSync, rmSync, existsSync, readdirSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import { call, fail } from "./calls.mjs";

const [program] = process.argv.slice(2);
const home = mkdtempSync(join(tmpdir(), "kivo-link-"));
const library = join(home, "songs");
mkdirSync(library);
const song = join(library, "a.kivo");

const env = { ...process.env, HOME: home };
delete env.KIVO_MCP_FOLDER;
delete env.VELUNARI_SOUNDFONT;

// A song to host, made by file mode.
execFileSync(program, ["--new", song], { input: "", env, stdio: ["pipe", "ignore", "ignore"] });

// A folder of references the host may take files from, holding four notes of MIDI.
const refs = join(home, "refs");
mkdirSync(refs);
const refTune = (() => {
  const track = [];
  for (let i = 0; i < 4; ++i) track.push(i ? 0x60 : 0, 0x90, 60 + 2 * i, 100, 0x83, 0x60, 0x80, 60 + 2 * i, 0);
  track.push(0, 0xff, 0x2f, 0);
  const head = [0x4d, 0x54, 0x68, 0x64, 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xe0, 0x4d, 0x54, 0x72, 0x6b, 0, 0, 0, track.length];
  return Buffer.from([...head, ...track]);
})();
writeFileSync(join(refs, "tune.mid"), refTune);
const generalMidi = "/usr/share/sounds/sf2/FluidR3_GM.sf2";
const bank = existsSync(generalMidi) ? ["--soundfont", generalMidi] : [];

// What file mode lists, to hold the relay's list against.
const fileTools = await (async () => {
  const alone = new Client({ name: "kivo-link-check", version: "1.0.0" });
  try {
    await alone.connect(new StdioClientTransport({ command: program, args: [song], env, stderr: "inherit" }));
    return (await alone.listTools()).tools.map((t) => t.name);
  } finally {
    await alone.close();
  }
})();
// The tools one mode alone offers, and why; every other tool is in both lists.
const oneMode = {
  accept_proposal: "file: in the application the person accepts proposals",
  reject_proposal: "file: in the application the person rejects proposals",
  go_back: "file: checkpoints are the application's version history",
  save: "file: the application saves",
  offer: "app: only the application can show the person an offer",
  list_open_songs: "app: file mode has one song",
  list_library: "app: file mode has no library",
  open_song: "app: file mode has one song",
  new_song: "app: file mode has one song",
  focus_song: "app: file mode has no windows",
};

// The configuration an AI app is given, run as printed.
const config = JSON.parse(execFileSync(program, ["--config"], { env, encoding: "utf8" }));
const server = config.mcpServers.kivo;

// The host ends when its input does; --seconds only stops one left behind by
// a check that died, so it is far past what a loaded machine takes.
const host = spawn(program, ["--host", song, "--seconds", "600", "--references", refs, ...bank], {
  env,
  stdio: ["pipe", "ignore", "inherit"],
});
const hostEnded = new Promise((resolve) => host.on("exit", (code) => resolve(code)));
// The host publishes its token once its socket answers; a sanitized start on a
// loaded machine can take seconds, so only a host that never comes waits out
// the minute.
const linkFolder = join(home, "Library", "Application Support", "Kivo");
const listenBy = Date.now() + 60000;
while (!existsSync(join(linkFolder, "mcp-token")) && Date.now() < listenBy) await new Promise((r) => setTimeout(r, 10));
if (!existsSync(join(linkFolder, "mcp-token"))) fail("the host never listened in the default folder");

const client = new Client({ name: "claude-code", version: "1.0.0" });
try {
  await client.connect(new StdioClientTransport({ command: server.command, args: server.args, env, stderr: "inherit" }));
  const { tools } = await client.listTools();
  const names = tools.map((t) => t.name);
  if (names.includes("save")) fail("the relay offers save: the application saves");
  for (const wanted of ["list_open_songs", "read_song", "edit", "new_song"])
    if (!names.includes(wanted)) fail(`tools/list has no ${wanted}`);
  const open = JSON.parse(await call(client, "list_open_songs", {}));
  if (open.songs[0]?.title !== "a") fail(`list_open_songs: ${JSON.stringify(open)}`);
  await call(client, "read_song", {});
  await call(client, "edit", { mode: "apply", ops: [{ op: "tempo", bar: 1, bpm: 133 }] });
  const made = JSON.parse(await call(client, "new_song", { name: "../Demo" }));
  if (made.song?.title !== "../Demo") fail(`new_song kept no title: ${JSON.stringify(made)}`);
  if (!readdirSync(library).includes("-Demo.kivo")) fail(`the new song is not in the library: ${readdirSync(library)}`);
  if (existsSync(join(home, "Demo.kivo"))) fail("the new song escaped the library");

  for (const name of fileTools)
    if (!names.includes(name) && !oneMode[name]?.startsWith("file:")) fail(`the relay doesn't offer ${name}`);
  for (const name of names)
    if (!fileTools.includes(name) && !oneMode[name]?.startsWith("app:")) fail(`the relay offers ${name}, file mode doesn't`);
  for (const [name, why] of Object.entries(oneMode))
    if (names.includes(name) !== why.startsWith("app:")) fail(`${name} is listed by the wrong mode (${why})`);

  await call(client, "focus_song", { song: "a" });
  // The first line that is JSON: in app mode a note may come first.
  const composed = await call(client, "compose_song", { song: "a", recipe: "funk", key: "Em", tempo: 108 });
  const built = JSON.parse(composed.split("\n").find((l) => l.startsWith("{")) ?? "{}");
  if (built.form?.key !== "Em") fail(`compose_song through the relay: ${JSON.stringify(built)}`);
  const kept = await call(client, "add_reference", { song: "a", path: join(refs, "tune.mid") });
  if (!kept.startsWith('kept with the song as reference r1 "tune.mid" (MIDI')) fail(`add_reference: ${kept}`);
  const outline = await call(client, "read_reference", { song: "a" });
  if (!outline.startsWith('reference r1 "tune.mid" · MIDI')) fail(`read_reference: ${outline}`);
  const written = await client.callTool({
    name: "write_part",
    arguments: { song: "a", track: "Bass", section: "Chorus#1", from_reference: { reference: "r1", bars: "1-2", what: "melody", transpose: true }, title: "From the tune" },
  });
  if (written.isError) fail(`write_part from_reference: ${written.content?.[0]?.text}`);
  const measured = await call(client, "measure", { song: "a", bars: "1-4" });
  if (!measured.includes('"lufs"')) fail(`measure: ${measured}`);
  const checked = await client.callTool({ name: "check", arguments: { song: "a" } });
  if (checked.isError) fail(`check: ${checked.content?.[0]?.text}`);
} finally {
  await client.close();
}
host.stdin.end();
const code = await hostEnded;
if (code !== 0) fail(`the host ended with ${code}`);

const again = new Client({ name: "kivo-link-check", version: "1.0.0" });
try {
  await again.connect(new StdioClientTransport({ command: program, args: [song], env, stderr: "inherit" }));
  const read = await call(again, "read_song", {});
  for (const want of ["key Em", '"Bass"', "Chorus"]) if (!read.includes(want)) fail(`the composed song did not reach the file (${want}): ${read}`);
  const outline = await call(again, "read_reference", {});
  if (!outline.startsWith('reference r1 "tune.mid"')) fail(`the reference did not reach the file: ${outline}`);
  const history = JSON.parse(await call(again, "list_proposals", {})).history;
  if (!history?.length) fail("the change history did not reach the file");
} finally {
  await again.close();
}
rmSync(home, { recursive: true, force: true });
console.log("ok");
