// The app link driven by the official MCP SDK: `kivo-mcp --host` holds a song
// file, and an AI app starts `kivo-mcp --live` as the printed configuration
// says, with HOME a fresh folder, so both meet in the default app-link folder.
// Through the relay it lists the open songs, reads and edits the song, and
// makes a new song named "../Demo", whose file must land inside the library.
// When the host's input ends, the song file holds the edit, which a fresh
// file-mode kivo-mcp reads back.
//   node link.mjs KIVO_MCP
import { spawn, execFileSync } from "node:child_process";
import { mkdtempSync, mkdirSync, rmSync, existsSync, readdirSync } from "node:fs";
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

// The configuration an AI app is given, run as printed.
const config = JSON.parse(execFileSync(program, ["--config"], { env, encoding: "utf8" }));
const server = config.mcpServers.kivo;

// The host ends when its input does; --seconds only stops one left behind by
// a check that died, so it is far past what a loaded machine takes.
const host = spawn(program, ["--host", song, "--seconds", "600"], { env, stdio: ["pipe", "ignore", "inherit"] });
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
  if (!read.includes("bpm 133")) fail(`the edit did not reach the file: ${read}`);
} finally {
  await again.close();
}
rmSync(home, { recursive: true, force: true });
console.log("ok");
