// kivo-mcp driven by the official MCP TypeScript SDK over its stdio transport,
// as an AI app drives it: a new song made, its tools listed, the song read,
// edited (a track added, the tempo changed, a bar of notes written into the
// new track) and saved; then the file is opened afresh by kivo-song-facts,
// which must find the track and the tempo, and by a second kivo-mcp, whose
// read_bars must show the bar as it was written. Then versions and proposals
// as an AI app meets them on a song file: two versions that wait apart until
// one is picked, and one proposal of a turn's several taken back alone; each
// saved song must equal, hash for hash, the song made directly without what
// was dropped.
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

// --- Versions and proposals -------------------------------------------------------------

const busy = "| e 5.6 | e 7.6 | e 5.5 | e 7.5 | q 5.4 | q r |";
const sparse = "| h 5.6 | h r |";
const tracks = ["Lead", "Rhythm", "Keys"];
// Three guitar tracks, each with a whole note in bar 1: the edits after write
// into clips that are there.
const setUp = {
  title: "Three tracks",
  mode: "apply",
  ops: [
    ...tracks.map((name) => ({ op: "add_track", name, instrument: "guitar" })),
    ...tracks.map((track) => ({ op: "write", track, bars: "1", text: "1 | w 3.6 |", mode: "replace" })),
  ],
};
const writeBar = (track, cells, extra = {}) => ({
  title: `${track} part`,
  ...extra,
  ops: [{ op: "write", track, bars: "1", text: `1 ${cells}`, mode: "replace" }],
});

// Serves a new song file to one SDK client for `steps`, then closes it.
async function session(name, steps) {
  const file = join(folder, name);
  const client = new Client({ name: "kivo-sdk-check", version: "1.0.0" });
  try {
    await client.connect(new StdioClientTransport({ command: program, args: ["--new", file], stderr: "inherit" }));
    await steps(client);
  } finally {
    await client.close();
  }
  return JSON.parse(execFileSync(factsProgram, [file], { encoding: "utf8" }));
}

function lines(text, start) {
  return text.split("\n").filter((line) => line.startsWith(start));
}

// Every edit answer in file mode ends in one outcome line and names no person.
function oneOutcome(text, start) {
  if (lines(text, "applied:").length + lines(text, "proposal ").length !== 1 || lines(text, start).length !== 1)
    fail(`the answer does not end in one "${start}" line: ${text}`);
  if (/person|AGENT\.md/.test(text)) fail(`a file-mode answer names a person: ${text}`);
}

async function proposalsOf(client) {
  return JSON.parse(await call(client, "list_proposals", {})).proposals;
}

// Two versions wait apart; the reads follow show_alternative; save says a set
// waits and writes the song without it; accept_proposal picks B.
const picked = await session("versions.kivo", async (client) => {
  await call(client, "edit", setUp);
  oneOutcome(await call(client, "edit", writeBar("Lead", busy, { alternative: "busier" })), "proposal ");
  oneOutcome(await call(client, "edit", writeBar("Lead", sparse, { alternative: "sparser" })), "proposal ");
  const live = (await proposalsOf(client)).filter((p) => p.state === "live");
  if (live.length !== 2 || live[0].alternative !== "A" || live[1].alternative !== "B")
    fail(`two versions are not both live: ${JSON.stringify(live)}`);
  for (const [letter, cells] of [["A", busy], ["B", sparse]]) {
    const shown = await call(client, "show_alternative", { alternative: letter });
    if (!shown.startsWith(`showing version ${letter}`)) fail(`show_alternative ${letter}: ${shown}`);
    const read = await call(client, "read_bars", { bars: "1", tracks: ["Lead"] });
    if (!read.includes(cells)) fail(`read_bars with version ${letter} shown: ${read}`);
  }
  const saved = await call(client, "save", {});
  if (!saved.startsWith("saved; a set of 2 versions waits")) fail(`save with versions waiting: ${saved}`);
  await call(client, "accept_proposal", { proposal: live[1].id });
  const states = (await proposalsOf(client)).filter((p) => p.set).map((p) => p.state);
  if (states.join() !== "not_taken,accepted") fail(`after the pick the versions are ${states}`);
  const read = await call(client, "read_bars", { bars: "1", tracks: ["Lead"] });
  if (!read.includes(sparse)) fail(`the picked version is not in the song: ${read}`);
  if ((await call(client, "save", {})) !== "saved") fail("save after the pick still says something waits");
});
const direct = await session("direct.kivo", async (client) => {
  await call(client, "edit", setUp);
  oneOutcome(await call(client, "edit", writeBar("Lead", sparse)), "applied:");
  await call(client, "save", {});
});
if (picked.hash !== direct.hash) fail(`the picked version's song differs from the one made directly: ${picked.hash} ${direct.hash}`);

// One turn of three edits; rejecting the middle one takes back its changes
// alone. The same through revert_change naming that proposal.
for (const how of ["reject_proposal", "revert_change"]) {
  const kept = await session(`reject-${how}.kivo`, async (client) => {
    await call(client, "edit", setUp);
    for (const track of tracks) oneOutcome(await call(client, "edit", writeBar(track, busy)), "applied:");
    const rhythm = (await proposalsOf(client)).find((p) => p.title === "Rhythm part");
    if (!rhythm || rhythm.state !== "accepted" || !rhythm.change) fail(`no applied Rhythm proposal: ${JSON.stringify(rhythm)}`);
    const args = how === "reject_proposal" ? { proposal: rhythm.id } : { change: rhythm.change, proposal: rhythm.id };
    const answer = await call(client, how, args);
    if (!answer.startsWith(`took back proposal ${rhythm.id} ("Rhythm part")`)) fail(`${how}: ${answer}`);
    if (!answer.includes(`the rest of change ${rhythm.change} stays in the song`)) fail(`${how}: ${answer}`);
    for (const track of tracks) {
      const read = await call(client, "read_bars", { bars: "1", tracks: [track] });
      if (read.includes(busy) !== (track !== "Rhythm")) fail(`after ${how}, ${track} reads ${read}`);
    }
    await call(client, "save", {});
  });
  const without = await session(`without-${how}.kivo`, async (client) => {
    await call(client, "edit", setUp);
    for (const track of ["Lead", "Keys"]) await call(client, "edit", writeBar(track, busy));
    await call(client, "save", {});
  });
  if (kept.hash !== without.hash) fail(`after ${how} the song differs from the one made without it: ${kept.hash} ${without.hash}`);
}

// Instruments by name: add_track and double follow their own examples, a word
// that is no instrument is refused with all 79 names, and tools/list offers no
// compose tool that cannot run yet.
await session("instruments.kivo", async (client) => {
  const { tools } = await client.listTools();
  for (const tool of tools)
    if (["compose_song", "read_reference"].includes(tool.name))
      fail(`tools/list offers ${tool.name}, which this build cannot run`);
  await call(client, "edit", {
    title: "Band",
    mode: "apply",
    ops: [
      { op: "add_track", name: "Strum", instrument: "acoustic guitar" },
      { op: "add_track", name: "Low", instrument: "upright bass" },
      { op: "write", track: "Strum", bars: "1", text: "1 | q C4 E4 h G4 |" },
    ],
  });
  const doubled = await call(client, "edit", {
    title: "Flute",
    mode: "apply",
    ops: [{ op: "double", select: { track: "Strum" }, instrument: "flute", interval: 12 }],
  });
  if (doubled.includes("refused")) fail(`double with a flute: ${doubled}`);
  const read = await call(client, "read_song", {});
  for (const track of ["Strum", "Low", "Flute"]) if (!read.includes(track)) fail(`read_song lacks ${track}: ${read}`);
  const kazoo = await client.callTool({
    name: "edit",
    arguments: { title: "Kazoo", mode: "apply", ops: [{ op: "add_track", name: "K", instrument: "kazoo" }] },
  });
  const said = textOf(kazoo);
  if (!said.includes("guitar, electric guitar, clean guitar, ") || !said.includes("xylophone, drums, percussion"))
    fail(`the kazoo refusal does not name every instrument whole: ${said}`);
});

// A whole song shaped through the compose tools, each by its description's
// example: a form that loops, degree charts, layers and a mix; the loop and the
// layers survive a save and a fresh kivo-mcp.
const form4 = [
  { name: "Verse", bars: 4 },
  { name: "Chorus", bars: 4 },
  { name: "Verse", bars: 4 },
  { name: "Chorus", bars: 4 },
];
// A compose tool's answer is its first line; file mode may add an outcome line.
const answerOf = (text) => JSON.parse(text.split("\n")[0]);
const shaped = await session("shaped.kivo", async (client) => {
  const { tools } = await client.listTools();
  const names = new Set(tools.map((t) => t.name));
  for (const wanted of ["set_form", "set_chords", "set_layers", "read_layers", "mix_template"])
    if (!names.has(wanted)) fail(`tools/list has no ${wanted}`);
  const form = answerOf(await call(client, "set_form", { tempo: 96, key: "Em", sections: form4 }));
  if (!form.ok || form.bars !== 16) fail(`set_form: ${JSON.stringify(form)}`);
  // On a song with chords set_chords runs as an edit, applied here.
  const chords = await call(client, "set_chords", {
    mode: "apply",
    sections: { Verse: "| Em7 | A9 . D9 . |", Chorus: "| i7 | iv9 | V7#9 | bVImaj7 |", "Chorus#2": "| i | bVI | bIII | bVII |" },
  });
  if (!chords.includes("| Em7 | Am9 | B7#9 | Cmaj7 |")) fail(`set_chords: ${chords}`);
  await call(client, "edit", {
    title: "Pad and harp",
    mode: "apply",
    ops: [
      { op: "add_track", name: "Pad", instrument: "pad" },
      { op: "add_track", name: "Harp", instrument: "harp" },
      { op: "write", track: "Pad", bars: "1", text: "1 | w E4 |" },
    ],
  });
  const loop = await call(client, "set_form", { mode: "apply", loop: true, sections: form4 });
  if (!loop.includes("already leads back: kept") || !loop.includes("the song's loop set"))
    fail(`set_form with a loop: ${loop}`);
  const layers = answerOf(
    await call(client, "set_layers", {
      layers: [
        { name: "Explore", tracks: ["Pad", { track: "Harp", gain: "-6 dB" }] },
        { name: "Tension", from: "Explore", without: ["Harp"], tracks: ["Harp"] },
      ],
    }),
  );
  if (!layers.ok || layers.layers.length !== 2) fail(`set_layers: ${JSON.stringify(layers)}`);
  const mix = answerOf(await call(client, "mix_template", { template: "hall", levels: { Pad: 80 } }));
  if (!mix.ok || mix.template !== "hall") fail(`mix_template: ${JSON.stringify(mix)}`);
  const song = await call(client, "read_song", {});
  if (!song.includes("Chorus")) fail(`read_song lacks the form: ${song}`);
  const read = await call(client, "read_chords", { bars: "5-8" });
  if (!read.includes("Am9")) fail(`read_chords lacks the resolved degrees: ${read}`);
  const again = answerOf(await call(client, "read_layers", {}));
  if (again.layers.map((l) => l.name).join() !== "Explore,Tension") fail(`read_layers: ${JSON.stringify(again)}`);
  await call(client, "save", {});
});
if (shaped.layers.join() !== "Explore,Tension") fail(`the saved song's layers: ${JSON.stringify(shaped)}`);
if (shaped.loop[2] !== 1 || shaped.loop[0] !== 0) fail(`the saved song does not loop: ${JSON.stringify(shaped)}`);
const reopened = new Client({ name: "kivo-sdk-check", version: "1.0.0" });
try {
  await reopened.connect(
    new StdioClientTransport({ command: program, args: [join(folder, "shaped.kivo")], stderr: "inherit" }),
  );
  const kept = answerOf(await call(reopened, "read_layers", {}));
  if (kept.layers.length !== 2) fail(`the reopened song's layers: ${JSON.stringify(kept)}`);
} finally {
  await reopened.close();
}

rmSync(folder, { recursive: true, force: true });
console.log("ok");
