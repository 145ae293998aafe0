// kivo-mcp driven by the official MCP TypeScript SDK over its stdio transport,
// as an AI app drives it: a new song made, its tools listed, the song read,
// edited (a track added, the tempo changed, a bar of notes written into the
// new track) and saved; then the file is opened afresh by kivo-song-facts,
// which must find the track and the tempo, and by a second kivo-mcp, whose
// read_bars must show the bar as it was written. Then versions and proposals
// as an AI app meets them on a song file: two versions that wait apart until
// one is picked, and one proposal of a turn's several taken back alone; each
// saved song must equal, hash for hash, the song made directly without what
// was dropped. Then the song growing as the answers say, a request id echoed
// whole however large, write_part into a section, and set_sound's own
// examples, read back by read_sound before and after the song is saved and
// reopened; a whole song shaped by the form, chords, layers and mix tools;
// the Smart band added, changed, varied and written out; the song measured and
// checked, with a proposal waiting and after it; a whole song from a recipe,
// grown and reopened; a song's sound change reverted alone, each call its own
// change, and a song-building tool on a song with content kept by save; a
// looping game theme; a reference kept; a form edited in place and a line
// doubled onto a new bass; last refusals that name what was sent, a short
// bar's report, and every input schema compiled by ajv in strict mode without
// a word.
//   node check.mjs KIVO_MCP KIVO_SONG_FACTS
import { execFileSync } from "node:child_process";
import { copyFileSync, mkdtempSync, rmSync, existsSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import Ajv from "ajv";
import { call, fail, textOf } from "./calls.mjs";

const [program, factsProgram] = process.argv.slice(2);
const folder = mkdtempSync(join(tmpdir(), "kivo-sdk-"));
const song = join(folder, "song.kivo");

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

// One turn of three edits, each its own change; rejecting the middle one
// takes back its changes alone. The same through revert_change naming that
// proposal.
for (const how of ["reject_proposal", "revert_change"]) {
  const kept = await session(`reject-${how}.kivo`, async (client) => {
    await call(client, "edit", setUp);
    for (const track of tracks) oneOutcome(await call(client, "edit", writeBar(track, busy)), "applied:");
    const made = await proposalsOf(client);
    if (new Set(made.map((p) => p.change)).size !== made.length) fail(`calls share a change: ${JSON.stringify(made)}`);
    const rhythm = made.find((p) => p.title === "Rhythm part");
    if (!rhythm || rhythm.state !== "accepted" || !rhythm.change) fail(`no applied Rhythm proposal: ${JSON.stringify(rhythm)}`);
    const args = how === "reject_proposal" ? { proposal: rhythm.id } : { change: rhythm.change, proposal: rhythm.id };
    const answer = await call(client, how, args);
    if (!answer.startsWith(`took back proposal ${rhythm.id} ("Rhythm part")`)) fail(`${how}: ${answer}`);
    if (!answer.includes(`it was change ${rhythm.change}`)) fail(`${how}: ${answer}`);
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
// that is no instrument is refused with all 79 names, and tools/list offers the
// whole-song tools.
await session("instruments.kivo", async (client) => {
  const { tools } = await client.listTools();
  for (const wanted of ["compose_song", "song_recipe", "cookbook"])
    if (!tools.some((t) => t.name === wanted)) fail(`tools/list has no ${wanted}`);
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

// The song grows only as the answers say: insert_bars inserts its bars, a
// write past the end lengthens the song and says so.
await session("grow.kivo", async (client) => {
  await call(client, "edit", {
    title: "Four bars",
    mode: "apply",
    ops: [
      { op: "add_track", name: "Keys", instrument: "piano" },
      { op: "write", track: "Keys", bars: "1-4", text: "| w C4 | w D4 | w E4 | w F4 |" },
    ],
  });
  const inserted = await call(client, "edit", { title: "Room", ops: [{ op: "insert_bars", at: 2, count: 7 }] });
  if (!inserted.includes("the song grows from 4 to 11 bars")) fail(`insert_bars: ${inserted}`);
  const read = await call(client, "read_song", {});
  if (!read.startsWith("song · 11 bars")) fail(`after insert_bars read_song says ${read}`);
  const far = await call(client, "edit", { title: "Far", ops: [{ op: "write", track: "Keys", bars: "40", text: "| w G4 |" }] });
  if (!far.includes("the song grows from 11 to 40 bars")) fail(`a write past the end: ${far}`);
});

// A request id is echoed as its own text, however large.
{
  const file = join(folder, "ids.kivo");
  const big = "9223372036854775807";
  const input =
    JSON.stringify({ jsonrpc: "2.0", id: 1, method: "initialize", params: { protocolVersion: "2025-06-18", capabilities: {}, clientInfo: { name: "ids", version: "1" } } }) +
    "\n" + JSON.stringify({ jsonrpc: "2.0", method: "notifications/initialized" }) +
    "\n" + `{"jsonrpc":"2.0","id":${big},"method":"ping"}` + "\n";
  const out = execFileSync(program, ["--new", file], { input, encoding: "utf8", stdio: ["pipe", "pipe", "ignore"] });
  if (!out.includes(`{"jsonrpc":"2.0","id":${big},"result":{}}`)) fail(`the id ${big} did not come back whole: ${out}`);
}

// write_part: on a song whose form the marker op made, the description's
// drum pattern and a bass line go into "Chorus#2"; read_bars shows them there
// and, after save, a fresh kivo-mcp shows them again.
const pattern =
  "1-2 hh | +.+.+.+.+.+.+.x. |\n1-2 snare | ....o..g.g..o... |\n1-2 kick | o.....o...o..... |\n2 tom1 | ............oooo |";
const bassLine = "| e E2 E2 G2 A2 | q B2 r h E2 |";
const chorusBars = "13-14";
let shown = {};
const parted = await session("write-part.kivo", async (client) => {
  const { tools } = await client.listTools();
  const writePart = tools.find((t) => t.name === "write_part");
  if (!writePart) fail(`tools/list has no write_part`);
  const offered = new Set(tools.map((t) => t.name));
  for (const named of ["read_reference", "set_form"])
    if ((writePart.description + JSON.stringify(writePart.inputSchema)).includes(named) && !offered.has(named))
      fail(`write_part names ${named}, which this build does not offer: ${writePart.description}`);
  await call(client, "edit", {
    title: "Band and form",
    mode: "apply",
    ops: [
      { op: "add_track", name: "Drums", instrument: "drums" },
      { op: "add_track", name: "Bass", instrument: "bass" },
      ...[["Verse", 1], ["Chorus", 5], ["Verse", 9], ["Chorus", 13], ["Outro", 17]].map(([name, bar]) => ({ op: "marker", bar, name })),
    ],
  });
  // The tool's answer is its first line; the outcome follows.
  const drums = JSON.parse((await call(client, "write_part", { track: "Drums", section: "Chorus#2", pattern, mode: "apply" })).split("\n")[0]);
  if (!drums.ok || drums.bars !== 2 || JSON.stringify(drums.placed) !== '["Chorus#2"]') fail(`write_part drums: ${JSON.stringify(drums)}`);
  const bass = await call(client, "write_part", { track: "Bass", section: "Chorus#2", text: bassLine, fill: false, mode: "apply" });
  if (!bass.includes('"ok": true')) fail(`write_part bass: ${bass}`);
  for (const track of ["Drums", "Bass"]) {
    shown[track] = await call(client, "read_bars", { bars: chorusBars, tracks: [track] });
    if (!/\| \S/.test(shown[track]) || !shown[track].includes("13 |")) fail(`read_bars shows no ${track} part in the chorus: ${shown[track]}`);
  }
  if (!shown.Drums.includes("kick") || !shown.Drums.includes("snare")) fail(`the drum part lacks its pieces: ${shown.Drums}`);
  const before = await call(client, "read_bars", { bars: "9", tracks: ["Drums"] });
  if (before.includes("kick")) fail(`the drum part reached outside Chorus#2: ${before}`);
  await call(client, "save", {});
});
const reopened = new Client({ name: "kivo-sdk-check", version: "1.0.0" });
try {
  await reopened.connect(new StdioClientTransport({ command: program, args: [join(folder, "write-part.kivo")], stderr: "inherit" }));
  for (const track of ["Drums", "Bass"]) {
    const again = await call(reopened, "read_bars", { bars: chorusBars, tracks: [track] });
    if (again !== shown[track]) fail(`after save and reopen ${track} reads\n${again}\ninstead of\n${shown[track]}`);
  }
} finally {
  await reopened.close();
}
if (!parted.tracks.includes("Drums") || !parted.tracks.includes("Bass")) fail(`the saved song lacks its parts: ${JSON.stringify(parted)}`);

// set_sound follows its own two examples: a guitar's amp, and an 808 on the
// Synth with Sub Bass and two of its settings. read_sound shows the amp, the
// preset's voice and both settings, and so does the song reopened from its
// file.
function soundShown(guitar, bass, when) {
  const wanted = [
    [guitar, /^#1 amp \(Amp\)/m, "the guitar's amp"],
    [guitar, /^ +voicing Crunch /m, "the Crunch voicing"],
    [bass, /plays the Synth/, "the 808 on the Synth"],
    [bass, /^ +sub 60 /m, "Sub Bass's sub"],
    [bass, /^ +cutoff 400 /m, "Sub Bass's cutoff"],
    [bass, /^ +drive 45 /m, "drive 45"],
    [bass, /^ +glide 60 /m, "glide 60"],
  ];
  for (const [text, pattern, what] of wanted) if (!pattern.test(text)) fail(`${when}, read_sound lacks ${what}: ${text}`);
}
await session("sound.kivo", async (client) => {
  const { tools } = await client.listTools();
  const setSound = tools.find((t) => t.name === "set_sound");
  if (!setSound) fail(`tools/list has no set_sound (it has ${tools.map((t) => t.name).join(", ")})`);
  await call(client, "edit", {
    title: "Two tracks",
    mode: "apply",
    ops: [
      { op: "add_track", name: "Guitar", instrument: "guitar" },
      { op: "add_track", name: "808", instrument: "synth" },
    ],
  });
  for (const args of [
    { track: "Guitar", sound: { amp: "Crunch" } },
    { track: "808", sound: { preset: "Sub Bass", params: { drive: 45, glide: 60 } } },
  ]) {
    const said = await call(client, "set_sound", args);
    oneOutcome(said, "applied:");
    const answer = JSON.parse(said.split("\n")[0]);
    if (answer.ok !== true || answer.track !== args.track) fail(`set_sound ${JSON.stringify(args)}: ${JSON.stringify(answer)}`);
  }
  soundShown(await call(client, "read_sound", { track: "Guitar" }), await call(client, "read_sound", { track: "808" }), "after set_sound");
  await call(client, "save", {});
});
const soundReopened = new Client({ name: "kivo-sdk-check", version: "1.0.0" });
try {
  await soundReopened.connect(new StdioClientTransport({ command: program, args: [join(folder, "sound.kivo")], stderr: "inherit" }));
  soundShown(await call(soundReopened, "read_sound", { track: "Guitar" }), await call(soundReopened, "read_sound", { track: "808" }), "reopened");
} finally {
  await soundReopened.close();
}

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
const shapedReopened = new Client({ name: "kivo-sdk-check", version: "1.0.0" });
try {
  await shapedReopened.connect(
    new StdioClientTransport({ command: program, args: [join(folder, "shaped.kivo")], stderr: "inherit" }),
  );
  const kept = answerOf(await call(shapedReopened, "read_layers", {}));
  if (kept.layers.length !== 2) fail(`the reopened song's layers: ${JSON.stringify(kept)}`);
} finally {
  await shapedReopened.close();
}

// The Smart band through add_part, set_smart, vary, read_smart and
// write_out_smart, each by its catalogue example, on a song made with set_form
// and set_chords: read_bars shows the Smart lines; the choruses written out
// stay written after save and a fresh kivo-mcp, and the Smart part still plays
// the verses.
const smartForm = [
  { name: "Verse", bars: 4 },
  { name: "Chorus", bars: 4 },
  { name: "Verse", bars: 4 },
  { name: "Chorus", bars: 4 },
];
let smartChorus = "";
// Through the edit tool a proposing tool's answer follows "op 1 (compose): ok · ".
const composedOf = (text) => JSON.parse(text.split("\n")[0].replace(/^[^{]*/, ""));
const smartSong = await session("smart.kivo", async (client) => {
  const { tools } = await client.listTools();
  const names = new Set(tools.map((t) => t.name));
  for (const wanted of ["add_part", "vary", "read_smart", "set_smart", "write_out_smart"])
    if (!names.has(wanted)) fail(`tools/list has no ${wanted}`);
  if (!answerOf(await call(client, "set_form", { tempo: 100, key: "Em", sections: smartForm })).ok) fail("set_form");
  await call(client, "set_chords", { mode: "apply", sections: { all: "| Em | C | G | D |" } });
  const drums = composedOf(await call(client, "add_part", { role: "drums", smart: { style: "Funk" }, mode: "apply" }));
  if (!drums.ok || drums.track !== "Drums" || drums.smart_parts !== 4) fail(`add_part drums: ${JSON.stringify(drums)}`);
  const bass = composedOf(await call(client, "add_part", { role: "bass", smart: { style: "Funk" }, mode: "apply" }));
  if (!bass.ok || bass.track !== "Bass") fail(`add_part bass: ${JSON.stringify(bass)}`);
  const changed = composedOf(await call(client, "set_smart", { track: "Bass", section: "Chorus#2", complexity: 5, mode: "apply" }));
  if (!changed.ok || !changed.changed[0].startsWith("Bass, Chorus#2 (bars 13-16): complexity 3 \u2192 5"))
    fail(`set_smart: ${JSON.stringify(changed)}`);
  const varied = composedOf(await call(client, "vary", { track: "Drums", section: "Chorus#2", how: "busier", mode: "apply" }));
  if (!varied.ok || JSON.stringify(varied.varied) !== '["Chorus#2"]') fail(`vary: ${JSON.stringify(varied)}`);
  const read = answerOf(await call(client, "read_smart", { track: "Drums" }));
  if (read.parts.length !== 4 || read.parts[3].intensity !== 5) fail(`read_smart: ${JSON.stringify(read)}`);
  const bars = await call(client, "read_bars", { bars: "5-8", tracks: ["Drums"] });
  if (!/smart/i.test(bars)) fail(`read_bars shows no Smart line: ${bars}`);
  const out = answerOf(await call(client, "write_out_smart", { track: "Drums", section: "Chorus#1" }));
  if (!out.ok || !/^Drums, Chorus#1 \(bars 5-8\): [1-9]\d* notes written/.test(out.written[0]))
    fail(`write_out_smart: ${JSON.stringify(out)}`);
  smartChorus = await call(client, "read_bars", { bars: "5-8", tracks: ["Drums"] });
  if (!smartChorus.includes("kick") && !smartChorus.includes("hh")) fail(`the written chorus: ${smartChorus}`);
  await call(client, "save", {});
});
if (!smartSong.tracks.includes("Drums") || !smartSong.tracks.includes("Bass")) fail(`the saved song: ${JSON.stringify(smartSong)}`);
const smartReopened = new Client({ name: "kivo-sdk-check", version: "1.0.0" });
try {
  await smartReopened.connect(new StdioClientTransport({ command: program, args: [join(folder, "smart.kivo")], stderr: "inherit" }));
  const again = await call(smartReopened, "read_bars", { bars: "5-8", tracks: ["Drums"] });
  if (again !== smartChorus) fail(`after save and reopen the chorus reads\n${again}\ninstead of\n${smartChorus}`);
  const still = answerOf(await call(smartReopened, "read_smart", { track: "Drums" }));
  const where = still.parts.map((p) => p.section).join();
  if (where !== "Verse#1,Verse#2,Chorus#2") fail(`the reopened song's Smart drums play in ${where}`);
} finally {
  await smartReopened.close();
}

// measure and check by their catalogue examples, with the General MIDI bank
// named by --soundfont where Debian's is installed: an edit waiting as a
// proposal is what they read, and rejecting it leaves the figures as before.
const generalMidi = "/usr/share/sounds/sf2/FluidR3_GM.sf2";
// A read of a proposal opens with a line saying so; the answer is the JSON line.
const jsonLine = (text) => JSON.parse(text.split("\n").find((line) => line.startsWith("{")));
const heard = new Client({ name: "kivo-sdk-check", version: "1.0.0" });
try {
  const file = join(folder, "measured.kivo");
  const bank = existsSync(generalMidi) ? ["--soundfont", generalMidi] : [];
  await heard.connect(new StdioClientTransport({ command: program, args: [...bank, "--new", file], stderr: "inherit" }));
  const names = new Set((await heard.listTools()).tools.map((t) => t.name));
  for (const wanted of ["measure", "check"]) if (!names.has(wanted)) fail(`tools/list has no ${wanted}`);
  if (!answerOf(await call(heard, "set_form", { tempo: 120, key: "Em", sections: smartForm })).ok) fail("set_form");
  await call(heard, "set_chords", { mode: "apply", sections: { all: "| Em | C | G | D |" } });
  await call(heard, "add_part", { role: "bass", name: "808", smart: { style: "Funk" }, mode: "apply" });
  await call(heard, "add_part", { role: "keys", smart: { style: "Funk" }, mode: "apply" });
  const before = answerOf(await call(heard, "measure", { bars: "5-8", track: "808" }));
  if (!before.ok || before.tracks.length !== 1 || typeof before.tracks[0].lufs !== "number")
    fail(`measure: ${JSON.stringify(before)}`);
  const mix = answerOf(await call(heard, "measure", { bars: "5-8" }));
  const silentKeys = (mix.notes || []).some((n) => n.includes("plays the SoundFont, not loaded here"));
  if (silentKeys === (bank.length > 0)) fail(`measure with${bank.length ? "" : "out"} the SoundFont: ${JSON.stringify(mix)}`);
  const checked = answerOf(await call(heard, "check", { bars: "5-8" }));
  if (!checked.ok || checked.checked !== "bars 5-8") fail(`check: ${JSON.stringify(checked)}`);
  await call(heard, "edit", { mode: "propose", ops: [{ op: "set_track", track: "808", volume: 0 }] });
  const during = jsonLine(await call(heard, "measure", { bars: "5-8", track: "808" }));
  if (during.tracks[0].lufs !== "silent") fail(`measure does not read the proposal: ${JSON.stringify(during)}`);
  const flagged = jsonLine(await call(heard, "check", { bars: "5-8", masking: false }));
  if (!flagged.flags.some((f) => f.includes('"808" is at volume 0'))) fail(`check does not read the proposal: ${JSON.stringify(flagged)}`);
  const waiting = (await proposalsOf(heard)).find((p) => p.state === "live");
  if (!waiting) fail("the edit does not wait as a proposal");
  await call(heard, "reject_proposal", { proposal: waiting.id });
  const after = answerOf(await call(heard, "measure", { bars: "5-8", track: "808" }));
  if (JSON.stringify(after.tracks) !== JSON.stringify(before.tracks))
    fail(`the song changed: ${JSON.stringify(before.tracks)} then ${JSON.stringify(after.tracks)}`);
} finally {
  await heard.close();
}

// A whole song in one call: compose_song by its catalogue example, a sound set,
// a Smart part added (in at once, though the song has parts), measured and checked with the General MIDI bank where Debian has
// it; saved, a fresh kivo-mcp reads every part and Smart part back. A looping
// game theme keeps its loop and layers through the same round trip.
const composedFile = join(folder, "composed.kivo");
let composedSong = "";
let composedStrings = "";
const composer = new Client({ name: "kivo-sdk-check", version: "1.0.0" });
try {
  const bank = existsSync(generalMidi) ? ["--soundfont", generalMidi] : [];
  await composer.connect(new StdioClientTransport({ command: program, args: [...bank, "--new", composedFile], stderr: "inherit" }));
  const built = answerOf(await call(composer, "compose_song", { recipe: "funk", key: "Em", tempo: 108 }));
  if (built.form?.key !== "Em" || built.form?.bars < 16) fail(`compose_song: ${JSON.stringify(built)}`);
  const sound = answerOf(await call(composer, "set_sound", { track: "Bass", sound: { instrument: "soundfont", program: 36 } }));
  if (!sound.ok) fail(`set_sound: ${JSON.stringify(sound)}`);
  const added = await call(composer, "add_part", { role: "strings", name: "Strings", smart: { style: "String Section" }, sections: ["Chorus"] });
  if (!composedOf(added).ok) fail(`add_part: ${added}`);
  if ((await proposalsOf(composer)).some((p) => p.state === "live")) fail(`add_part waits: ${added}`);
  const mix = answerOf(await call(composer, "measure", { bars: "13-20" }));
  if (!mix.ok || typeof mix.mix?.lufs !== "number" || !mix.tracks.some((t) => t.track.includes('"Strings"')))
    fail(`measure: ${JSON.stringify(mix)}`);
  const checked = answerOf(await call(composer, "check", {}));
  if (!checked.ok) fail(`check: ${JSON.stringify(checked)}`);
  composedSong = await call(composer, "read_song", {});
  for (const want of ["bpm 108", "key Em", "Chorus", '"Drums"', '"Bass"', '"Strings"'])
    if (!composedSong.includes(want)) fail(`read_song after compose_song lacks ${want}: ${composedSong}`);
  composedStrings = await call(composer, "read_smart", { track: "Strings" });
  if (answerOf(composedStrings).parts?.length !== 3) fail(`read_smart Strings: ${composedStrings}`);
  await call(composer, "save", {});
} finally {
  await composer.close();
}
const composedReopened = new Client({ name: "kivo-sdk-check", version: "1.0.0" });
try {
  await composedReopened.connect(new StdioClientTransport({ command: program, args: [composedFile], stderr: "inherit" }));
  const song = await call(composedReopened, "read_song", {});
  if (song !== composedSong) fail(`the reopened song reads\n${song}\ninstead of\n${composedSong}`);
  const strings = await call(composedReopened, "read_smart", { track: "Strings" });
  if (strings !== composedStrings) fail(`the reopened Strings read\n${strings}\ninstead of\n${composedStrings}`);
} finally {
  await composedReopened.close();
}
// Undo keeps its word: compose_song, then the Hook's sound, in one turn; the
// change the set_sound answer names takes back that sound alone, the song
// keeping its bars and parts. Then a song-building tool on the song with
// content goes in at once, and save and a fresh kivo-mcp have it.
const undoFile = join(folder, "undo.kivo");
let undoSong = "";
await session("undo.kivo", async (client) => {
  const built = answerOf(await call(client, "compose_song", { recipe: "funk", key: "Em", tempo: 108 }));
  if (!built.ok) fail(`compose_song: ${JSON.stringify(built)}`);
  const song = await call(client, "read_song", {});
  const bars = song.split("\n")[0];
  if (!/^song · \d+ bars/.test(bars)) fail(`read_song: ${song}`);
  const hook = await call(client, "read_sound", { track: "Hook" });
  const said = await call(client, "set_sound", { track: "Hook", sound: { amp: "Crunch" } });
  oneOutcome(said, "applied:");
  const named = /revert_change (\d+) takes it back\n?$/.exec(said);
  if (!named) fail(`set_sound names no change to revert: ${said}`);
  if ((await call(client, "read_sound", { track: "Hook" })) === hook) fail("set_sound left the Hook's sound as it was");
  const reverted = await call(client, "revert_change", { change: Number(named[1]) });
  if (!reverted.startsWith(`change ${named[1]} reverted`)) fail(`revert_change: ${reverted}`);
  const after = await call(client, "read_song", {});
  if (after !== song) fail(`reverting the sound changed the song: ${after.split("\n")[0]} instead of ${bars}`);
  if ((await call(client, "read_sound", { track: "Hook" })) !== hook) fail("the Hook's old sound is not back");
  const history = JSON.parse(await call(client, "list_proposals", {})).history;
  if (history[0].title !== "Compose a song" || history[0].state !== "in_song") fail(`compose_song's change: ${JSON.stringify(history)}`);

  const organ = await call(client, "add_part", { role: "keys", name: "Organ", instrument: "organ", smart: { style: "Funk" } });
  oneOutcome(organ, "applied:");
  if (organ.includes("waiting")) fail(`add_part on a song with content waits: ${organ}`);
  undoSong = await call(client, "read_song", {});
  if (!undoSong.includes('"Organ"')) fail(`read_song lacks the Organ: ${undoSong}`);
  const saved = await call(client, "save", {});
  if (saved !== "saved") fail(`save: ${saved}`);
});
const undoReopened = new Client({ name: "kivo-sdk-check", version: "1.0.0" });
try {
  await undoReopened.connect(new StdioClientTransport({ command: program, args: [undoFile], stderr: "inherit" }));
  const song = await call(undoReopened, "read_song", {});
  if (song !== undoSong) fail(`the reopened song reads\n${song}\ninstead of\n${undoSong}`);
} finally {
  await undoReopened.close();
}

const looped = await session("game.kivo", async (client) => {
  const built = answerOf(await call(client, "compose_song", { recipe: "game_loop" }));
  if (!built.ok && built.ok !== undefined) fail(`compose_song game_loop: ${JSON.stringify(built)}`);
  const layers = answerOf(await call(client, "read_layers", {}));
  if (layers.layers.length !== 3) fail(`read_layers after game_loop: ${JSON.stringify(layers)}`);
  await call(client, "save", {});
});
if (looped.layers.length !== 3 || looped.loop[2] !== 1) fail(`the saved game theme's loop and layers: ${JSON.stringify(looped)}`);
const loopReopened = new Client({ name: "kivo-sdk-check", version: "1.0.0" });
try {
  await loopReopened.connect(new StdioClientTransport({ command: program, args: [join(folder, "game.kivo")], stderr: "inherit" }));
  const kept = answerOf(await call(loopReopened, "read_layers", {}));
  if (kept.layers.map((l) => l.name).join() !== looped.layers.join()) fail(`the reopened game theme's layers: ${JSON.stringify(kept)}`);
  const seam = answerOf(await call(loopReopened, "check", { seam: true }));
  if (!seam.ok) fail(`check seam on the reopened game theme: ${JSON.stringify(seam)}`);
} finally {
  await loopReopened.close();
}

// References: add_reference is offered only beside read_reference, which
// reads what it keeps; offered, a MIDI file in the song's folder is kept as r1,
// and a file outside every allowed folder is refused.
const refTune = (() => {
  const track = [];
  for (let i = 0; i < 4; ++i) track.push(i ? 0x60 : 0, 0x90, 60 + 2 * i, 100, 0x83, 0x60, 0x80, 60 + 2 * i, 0);
  track.push(0, 0xff, 0x2f, 0);
  const head = [0x4d, 0x54, 0x68, 0x64, 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xe0, 0x4d, 0x54, 0x72, 0x6b, 0, 0, 0, track.length];
  return Buffer.from([...head, ...track]);
})();
await session("reference.kivo", async (client) => {
  const { tools } = await client.listTools();
  const names = tools.map((t) => t.name);
  if (names.includes("add_reference") !== names.includes("read_reference"))
    fail(`tools/list offers add_reference without read_reference, or the other way: ${names.join(" ")}`);
  const refFile = join(folder, "demo.mid");
  writeFileSync(refFile, refTune);
  if (!names.includes("add_reference")) {
    const refused = await client.callTool({ name: "add_reference", arguments: { path: refFile } });
    if (!refused.isError || !textOf(refused).startsWith('no tool "add_reference" here'))
      fail(`add_reference, not offered, answered ${textOf(refused)}`);
    return;
  }
  const kept = await call(client, "add_reference", { path: refFile });
  if (!kept.startsWith('kept with the song as reference r1 "demo.mid" (MIDI, 0 KB)')) fail(`add_reference: ${kept}`);
  const away = await client.callTool({ name: "add_reference", arguments: { path: "/etc/hostname" } });
  if (!away.isError) fail(`add_reference kept a file outside the allowed folders: ${textOf(away)}`);
  checkOutline(await call(client, "read_reference", {}));
  await call(client, "save", {});
});
// Saved with the song, the reference reads in a new process with its file gone.
if (existsSync(join(folder, "reference.kivo"))) {
  rmSync(join(folder, "demo.mid"), { force: true });
  const reread = new Client({ name: "kivo-sdk-check", version: "1.0.0" });
  try {
    await reread.connect(new StdioClientTransport({ command: program, args: [join(folder, "reference.kivo")], stderr: "inherit" }));
    checkOutline(await call(reread, "read_reference", {}));
  } finally {
    await reread.close();
  }
}

// read_reference's outline: its header, parts, harmony with degrees, the
// melody as kivo-text and the closing line.
function checkOutline(text) {
  if (!text.startsWith('reference r1 "demo.mid" · MIDI · 2 bars · 4/4 · ♩=120 · key ')) fail(`read_reference: ${text}`);
  for (const start of ["parts: t1 ", "harmony bars 1-2 (", "  as degrees of ", "melody: t1 ", "melody bars 1-2 as kivo-text", "Use it: write_part"])
    if (lines(text, start).length !== 1) fail(`read_reference has no "${start}" line: ${text}`);
}

// Borrowing: a lead sheet kept as a reference becomes a song's chart and
// melody through compose_song's from_reference (bars 9-16, where its voice
// sings), moved to E minor; reverting
// that change gives back the song as it was before it.
const leadSheet = join(process.env.KIVO_TESTDATA || "/nonexistent", "scores/musicxml-samples/BrookeWestSample.xml");
if (!existsSync(leadSheet)) {
  console.log(`borrowing skipped: ${leadSheet} is not here`);
} else {
  copyFileSync(leadSheet, join(folder, "BrookeWestSample.xml"));
  const keptOnly = await session("borrow-before.kivo", async (client) => {
    await call(client, "add_reference", { path: join(folder, "BrookeWestSample.xml") });
    await call(client, "save", {});
  });
  const borrowed = await session("borrow.kivo", async (client) => {
    const kept = await call(client, "add_reference", { path: join(folder, "BrookeWestSample.xml") });
    if (!kept.startsWith('kept with the song as reference r1 "BrookeWestSample.xml"')) fail(`add_reference: ${kept}`);
    const composed = await call(client, "compose_song", {
      recipe: "funk",
      key: "Em",
      from_reference: { bars: "9-16", transpose: true },
    });
    if (!composed.startsWith('{"from_reference":"from reference r1 ')) fail(`compose_song from_reference: ${composed}`);
    const song = await call(client, "read_song", {});
    if (!/\bEm\b|E minor/.test(song)) fail(`read_song shows no E minor: ${song}`);
    if (!song.includes("Melody")) fail(`read_song shows no Melody part: ${song}`);
    const melody = await call(client, "read_bars", { bars: "1-8", tracks: ["Melody"] });
    if (!/[A-G][#b]?[0-9]/.test(melody)) fail(`read_bars shows no notes of the Melody part: ${melody}`);
    const history = JSON.parse(await call(client, "list_proposals", {})).history;
    const change = history && history.find((h) => h.state === "in_song");
    if (!change) fail(`no change of compose_song in the history: ${JSON.stringify(history)}`);
    await call(client, "revert_change", { change: change.id, mode: "before" });
    await call(client, "save", {});
  });
  if (borrowed.hash !== keptOnly.hash) fail(`revert_change left the song changed: ${borrowed.hash} ${keptOnly.hash}`);
}

// set_form edits a song with parts in place: the last section gets the bars
// its answer gives, at the bar numbers the song has after the call, and the
// same form sent again finds nothing to change; a line doubled two octaves
// down onto a new bass finds a string for every note where it sounds.
await session("inplace.kivo", async (client) => {
  const two = [{ name: "A", bars: 2 }, { name: "B", bars: 2 }];
  const four = [{ name: "A", bars: 2 }, { name: "B", bars: 4 }];
  if (!answerOf(await call(client, "set_form", { tempo: 100, key: "C", sections: two })).ok) fail("set_form A B");
  await call(client, "edit", {
    title: "Keys",
    mode: "apply",
    ops: [
      { op: "add_track", name: "Keys", instrument: "piano" },
      { op: "write", track: "Keys", bars: "1", text: "1 | q C5 E5 G5 C6 |" },
    ],
  });
  const grown = await call(client, "set_form", { mode: "apply", sections: four });
  if (!grown.includes("bars 5-6 added at its end") || grown.includes("nothing changed"))
    fail(`set_form growing the last section: ${grown}`);
  const again = await call(client, "set_form", { sections: four });
  if (!again.includes("the form is as it was: nothing changed")) fail(`the grown form read back: ${again}`);
  const doubled = await call(client, "edit", {
    title: "Bass",
    mode: "apply",
    ops: [{ op: "double", select: { track: "Keys" }, instrument: "bass", interval: -24 }],
  });
  if (!doubled.includes("4 notes of") || /refused|found no place|couldn't/.test(doubled))
    fail(`double onto a new bass: ${doubled}`);
});

// An id of the wrong type or a fraction is refused naming what was sent, and
// nothing is rounded onto the change that is there; a bar written short is
// named with how much of it is silent; every input schema compiles under
// ajv's strict mode with no warning.
await session("refusals.kivo", async (client) => {
  const refused = async (name, args, wanted) => {
    const result = await client.callTool({ name, arguments: args }, undefined, { timeout: 600000 });
    const text = textOf(result);
    console.log(`${name}: ${text.split("\n")[0].slice(0, 160)}`);
    if (!result.isError || text !== wanted) fail(`${name} ${JSON.stringify(args)}: ${text}`);
  };
  await call(client, "edit", {
    title: "A lead at 99",
    ops: [
      { op: "add_track", name: "Lead", instrument: "guitar" },
      { op: "tempo", bar: 1, bpm: 99 },
    ],
  });
  await refused("revert_change", { change: "1" }, 'change: an integer (got the string "1")');
  await refused("accept_proposal", { proposal: "1" }, 'proposal: an integer (got the string "1")');
  await refused("go_back", { checkpoint: -1 }, "checkpoint: an integer from 1 to 4294967295 (got -1)");
  await refused("go_back", { checkpoint: 1.5 }, "checkpoint: an integer (got 1.5)");
  await refused("revert_change", { change: 0.6 }, "change: an integer (got 0.6)");
  const history = JSON.parse(await call(client, "list_proposals", {})).history;
  if (history.length !== 1 || history[0].state !== "in_song") fail(`a refusal changed the history: ${JSON.stringify(history)}`);
  const short = await call(client, "write_part", { track: "Lead", bar: 1, text: "| q C4 D4 E4 | h C4 |" });
  if (!short.includes("written short, silent to the bar's end: bar 1 (1 beat), bar 2 (2 beats) of the song"))
    fail(`write_part of short bars: ${short}`);

  const { tools } = await client.listTools();
  const said = [];
  const logger = { log() {}, warn: (...m) => said.push(m.join(" ")), error: (...m) => said.push(m.join(" ")) };
  const ajv = new Ajv({ strict: true, logger });
  for (const tool of tools) {
    try {
      ajv.compile(tool.inputSchema);
    } catch (e) {
      fail(`${tool.name}'s input schema doesn't compile in strict mode: ${e.message}`);
    }
  }
  if (said.length) fail(`ajv's strict mode warns about the input schemas: ${said.join(" | ")}`);
});

rmSync(folder, { recursive: true, force: true });
console.log("ok");
