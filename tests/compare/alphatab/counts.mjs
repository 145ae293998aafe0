// Loads each score file named on the command line with the outside importer
// and prints one JSON line per file: tracks, bars, notes, tie destinations and
// grace notes as it reads them, and the milliseconds its import took; a file
// it cannot read prints "ok":false and the error. With --repeat N each file is
// loaded N times and only the time changes. The MusicXML and Guitar Pro tests
// and benchmarks all read these lines.
//   node counts.mjs [--repeat N] FILE...
import { readFileSync } from 'node:fs';
import * as alphaTab from '@coderline/alphatab';

const args = process.argv.slice(2);
let repeat = 1;
if (args[0] === '--repeat') {
    repeat = Math.max(1, parseInt(args[1], 10) || 1);
    args.splice(0, 2);
}
const settings = new alphaTab.Settings();
settings.core.logLevel = alphaTab.LogLevel.None;
for (const file of args) {
    const bytes = new Uint8Array(readFileSync(file));
    const line = { file };
    try {
        let score = null;
        const start = process.hrtime.bigint();
        for (let i = 0; i < repeat; ++i) score = alphaTab.importer.ScoreLoader.loadScoreFromBytes(bytes, settings);
        line.ms = Number(process.hrtime.bigint() - start) / 1e6;
        let notes = 0, ties = 0, graces = 0;
        for (const track of score.tracks)
            for (const staff of track.staves)
                for (const bar of staff.bars)
                    for (const voice of bar.voices)
                        for (const beat of voice.beats) {
                            for (const note of beat.notes) {
                                ++notes;
                                if (note.isTieDestination) ++ties;
                            }
                            if (beat.graceType !== 0) graces += beat.notes.length;
                        }
        Object.assign(line, { ok: true, tracks: score.tracks.length, bars: score.masterBars.length, notes, ties, graces });
    } catch (e) {
        line.ok = false;
        line.error = String(e && e.message ? e.message : e).slice(0, 120);
    }
    console.log(JSON.stringify(line));
}
