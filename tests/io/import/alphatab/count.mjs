// Reads Guitar Pro files with alphaTab's importer and prints, per file, one
// line: bars, tracks, notes, tie destinations, grace notes, then the path; a
// file alphaTab cannot read prints "error" and the path.
//   node count.mjs FILE...
// With --bench N, it instead loads each file N times and prints the total
// milliseconds spent in the importer and the notes it saw.
import { readFileSync } from "node:fs";
import * as alphaTab from "@coderline/alphatab";

const args = process.argv.slice(2);
let rounds = 0;
if (args[0] === "--bench") {
  rounds = Number(args[1]);
  args.splice(0, 2);
}

function count(score) {
  let notes = 0, ties = 0, graces = 0;
  for (const track of score.tracks)
    for (const staff of track.staves)
      for (const bar of staff.bars)
        for (const voice of bar.voices)
          for (const beat of voice.beats)
            for (const note of beat.notes) {
              notes++;
              if (note.isTieDestination) ties++;
              if (beat.graceType !== 0) graces++;
            }
  return { bars: score.masterBars.length, tracks: score.tracks.length, notes, ties, graces };
}

const settings = new alphaTab.Settings();
settings.core.logLevel = alphaTab.LogLevel.None;
if (rounds > 0) {
  const files = args.map((path) => new Uint8Array(readFileSync(path)));
  let notes = 0;
  const start = process.hrtime.bigint();
  for (let r = 0; r < rounds; r++)
    for (const bytes of files) {
      try {
        notes += count(alphaTab.importer.ScoreLoader.loadScoreFromBytes(bytes, settings)).notes;
      } catch {}
    }
  const ms = Number(process.hrtime.bigint() - start) / 1e6;
  console.log(`${ms} ${notes}`);
} else {
  for (const path of args) {
    try {
      const c = count(alphaTab.importer.ScoreLoader.loadScoreFromBytes(new Uint8Array(readFileSync(path)), settings));
      console.log(`${c.bars} ${c.tracks} ${c.notes} ${c.ties} ${c.graces} ${path}`);
    } catch (e) {
      console.log(`error ${path}`);
    }
  }
}
