// The fixed texts an AI app learns the tools from, and the two outputs built
// from them: the MCP tool objects and the catalogue with its version.
//
// The descriptions, examples and command policies are data: a change to any
// of them changes the catalogue version the MCP session reports.
#include <cstdio>
#include <cstring>

#include "core/agent/mcp/AgentTools.h"
#include "core/agent/ops/OpSchemas.h"
#include "core/base/Text.h"
#include "core/io/Json.h"

namespace vx {

// Built-in tools, in dispatch-index order. Every schema is an object schema
// with additionalProperties false; edit's is the compact edit schema.
const AgentToolRow kTools[kBuiltInToolCount] = {
    {"read_song",
     "The song's outline: bars, length, meter, tempo, key, the loop when one is set, sections, the first chords, every track (its instrument, tuning, the bars it plays, its notes, its Smart parts). Read it first in a thread about a song.",
     "{\"type\":\"object\",\"additionalProperties\":false,\"required\":[],\"properties\":{}}"},
    {"read_bars",
     "Bars as kivo-text: each voice's bar as events that fill it. Ask for ids to name notes in set, delete and move ops. Fretted notes are fret.string (1 the highest string) with ^marks: h p hammer-on, pull-off; sl ss slides to the next (on keys or a Synth track, sl glides the pitch to the next note: an 808 slide); si sia so sou slides in and out; pm lr ~ ac gh st; nh ph ah12 th12 sh harmonics; x7.4 dead; b(full) br(full) pb(full) bends; trem16 tremolo picking; tr(+2) a trill; str↓40 arp↓120 strums; ras(mii); gr(5.3^h) graces; tie(h) held over the barline, the next bar opening h -. Drum hits are pieces joined by + (kick+hihat, hihat.open, snare.rimshot, crash.choke) with ^marks: ^v36 a velocity (else 100), ^gh ghost, ^ac accent, ^fl flam, ^dr drag, ^gr(snare tom-high) graces, ^roll32 a roll. Where a Smart part plays, its realized notes and its settings (style, intensity, complexity, feel, fills). At most 64 bars a call. After an edit this turn, the reads show the song as its proposal makes it (the first line says so): read a change back there.",
     "{\"type\":\"object\",\"additionalProperties\":false,\"required\":[\"bars\",\"tracks\",\"ids\"],\"properties\":{\"bars\":{\"type\":\"string\",\"description\":\"13-20, 13, or 13- (to the end)\"},\"tracks\":{\"anyOf\":[{\"type\":\"array\",\"items\":{\"type\":\"string\"}},{\"type\":\"null\"}],\"description\":\"t1, t2… or names; null: every track with notes there\"},\"ids\":{\"type\":\"boolean\"}}}"},
    {"read_selection",
     "What the person has selected, note by note with ids, and where each is.",
     "{\"type\":\"object\",\"additionalProperties\":false,\"required\":[],\"properties\":{}}"},
    {"read_chords",
     "The song's chords, a box per beat (the Chords track, or guessed from the notes and said so).",
     "{\"type\":\"object\",\"additionalProperties\":false,\"required\":[\"bars\"],\"properties\":{\"bars\":{\"anyOf\":[{\"type\":\"string\"},{\"type\":\"null\"}],\"description\":\"13-20; null: the whole song\"}}}"},
    {"read_sound",
     "A track's sound (or the master's): what plays it; its Source's settings, each with its value, range, unit and what it does (the Synth's 58 on a Synth track: waves, sub, FM, unison, filter, drive, envelopes, LFOs, glide, arpeggiator); its devices in order (#1, #2…: Drive, Amp, Bus Compressor, Bitcrusher, Duck, EQ, Delay, Hall…) and theirs; every preset, amp and kit its kind of track takes. set_sound's params and the edit tool's device ops use these names.",
     "{\"type\":\"object\",\"additionalProperties\":false,\"required\":[\"track\"],\"properties\":{\"track\":{\"type\":\"string\",\"description\":\"t1, t2… or its name; master for the mix's chain\"}}}"},
    {"read_mix",
     "The mix in one read: every track and bus (level, pan, mute and solo, what plays it, sends with their levels, its devices in order with the settings that aren't their defaults, its automation lanes) and the master's chain. Read it before changing the mix, and after, to check. A track's level and pan are the edit tool's set_track (volume, pan); over time, its automate.",
     "{\"type\":\"object\",\"additionalProperties\":false,\"required\":[],\"properties\":{}}"},
    {"find_commands",
     "Kivo's commands matching words (as the command palette finds them): each one's id, title, where people find it, and what you may do with it: offer (put it in an offer button for the person), run (the person runs it: offer it too, you can't run it yet), op (an edit op does it: do that), never (say where it is). Sounds, devices, the mix and swing are your tools' (read_sound, read_mix, the edit tool's device ops): it names the one to use.",
     "{\"type\":\"object\",\"additionalProperties\":false,\"required\":[\"query\"],\"properties\":{\"query\":{\"type\":\"string\"}}}"},
    {"edit",
     "Change the song with ops, validated by Kivo: notes written (write: kivo-text bars; drums, strum, riff, comp: grids over the chords), changed (make_unique: a linked copy's or a repeat's bars made their own), or picked by select and shaped; automate; a sound's devices (read_sound names them); sections moved across every track. All ops of one call are one proposal; a later edit in the same turn joins it, and your reads see it. When your answer ends it goes into the song as one undo step the person can hear, compare and revert (or waits, if they ask first). mode apply with a small change (at most 16 notes changed, 4 deleted, nothing structural) goes in at once. A refused op comes back with its reason; the others stand. alternative labels a call as a version to choose from (the prompt says when); a later edit without it joins the version shown last. On a song file with no app, each call goes into the song when it ends, but a set of versions, and an edit with mode propose, waits: it stays live until accept_proposal, reject_proposal or go_back; the reads and show_alternative see the version shown, and save writes the song without what waits and says what waits.",
     nullptr},
    {"describe_ops",
     "The full schema of the edit ops you name: each field's type, format, values and an example (the kivo-text write takes; the drums, strum, riff and comp grids; automate's targets; the devices). Where edit's schema doesn't already give an op's fields, ask for the ops you'll use before their first use in a thread (several at once), in the same round as a read; the answer stays in the thread.",
     "{\"type\":\"object\",\"additionalProperties\":false,\"required\":[\"ops\"],\"properties\":{\"ops\":{\"type\":\"array\",\"items\":{\"type\":\"string\"}}}}"},
    {"show_alternative",
     "Which version of this turn's proposal (edit's alternative) the reads see, and the person sees: A, B, C or its label. Show each in turn to read it before describing the versions.",
     "{\"type\":\"object\",\"additionalProperties\":false,\"required\":[\"alternative\"],\"properties\":{\"alternative\":{\"type\":\"string\",\"description\":\"A, B, C, or a version's label\"}}}"},
    {"play_layer",
     "Play the song as one of its layers for the person to hear: its tracks alone, at their gains, crossfading while playing; \"all\" plays every track again. The song doesn't change: what plays is the person's, like the playback key, and an export from the app takes the layer heard.",
     "{\"type\":\"object\",\"additionalProperties\":false,\"required\":[\"layer\"],\"properties\":{\"layer\":{\"type\":\"string\",\"description\":\"a layer's name or its intensity (\\\"1\\\"); \\\"all\\\": every track\"}}}"},
    {"ask_person",
     "Ask the person to decide (\"Keep the verse's chords?\"); their answer is the next turn. Choices become buttons.",
     "{\"type\":\"object\",\"additionalProperties\":false,\"required\":[\"question\",\"choices\"],\"properties\":{\"question\":{\"type\":\"string\"},\"choices\":{\"type\":\"array\",\"items\":{\"type\":\"string\"}}}}"},
    {"offer",
     "Put a button in the thread for a command only the person can run (Export Audio…, Settings, Separate into Stems).",
     "{\"type\":\"object\",\"additionalProperties\":false,\"required\":[\"command_id\",\"label\",\"why\"],\"properties\":{\"command_id\":{\"type\":\"string\"},\"label\":{\"type\":\"string\"},\"why\":{\"type\":\"string\"}}}"},
    {"thread_summary",
     "The thread so far in a few paragraphs, when asked to summarise it: what the song is, what was done, what's pending.",
     "{\"type\":\"object\",\"additionalProperties\":false,\"required\":[\"text\"],\"properties\":{\"text\":{\"type\":\"string\"}}}"},
    {"cookbook",
     "A worked example of a common job: the calls that do it well, with real arguments and why. Before an edit of a kind you haven't made in this thread, fetch the one that matches, in the same round as your first read.",
     "{\"type\":\"object\",\"additionalProperties\":false,\"required\":[\"job\"],\"properties\":{\"job\":{\"type\":\"string\",\"enum\":[\"busier-bass\",\"slap-bass\",\"drum-fill\",\"reharmonise\",\"simplify-solo\",\"strummed-guitar\",\"piano-comp\",\"verse-lyrics\",\"smart-to-written\",\"compose-then-refine\",\"gritty-808\",\"sidechain\",\"phonk-from-scratch\",\"cowbell-hook\",\"dynamics\",\"tempo-and-automation\",\"rearrange\",\"double-and-revoice\",\"medieval-loop\",\"game-intensities\",\"game-layers\",\"reference-theme\",\"reference-hum\",\"seamless-loop\",\"two-versions\",\"players-under-melody\"]}}}"},
};

namespace {

// Joined to a tool by name, not by position, so the rows below may stand in any order and need not
// cover each tool. agentToolMcp is the reader of these rows. agentCatalogue writes the tools
// without their examples, so the hash in agentCatalogueVersion is taken over text that doesn't
// hold them.
struct McpHint {
    // Compared with strcmp against agentToolName, so it must match the tool's name exactly, case
    // included. A row whose name fits no tool is passed over without an error, which makes a
    // renamed tool lose its example quietly: rename both together.
    const char* tool;
    // Plain text, not escaped for JSON beyond what the C++ literal needs. It is added after the
    // tool's description and the two are quoted as one string, so it should read on from the
    // description's last sentence.
    const char* example;
};

// Worked examples for the MCP tool objects, built-in and compose tools alike.
const McpHint kMcpHints[] = {
    {"read_song", "Example: {}. Call it first in a conversation about a song: the bars, tracks (t1, t2…), sections and chords it names are what the other tools take."},
    {"read_bars", "Example: {\"bars\":\"13-16\",\"tracks\":[\"t1\"],\"ids\":true}. Mistakes: bars is text (\"13\", \"13-16\"), tracks a list of t1… or names; ask ids:true when you'll change notes (set, delete and move name them #41). Read at most 64 bars a call."},
    {"read_selection", "Example: {}. What the person selected in Kivo (nothing when no window shows the song)."},
    {"read_sound", "Example: {\"track\":\"Bass\"} or {\"track\":\"master\"}. Read it before set_sound's params or a device op: never guess a setting's or a preset's name."},
    {"read_mix", "Example: {}. Read it before a mix change and after it, to see what you changed. A track's level and pan: the edit tool's set_track {\"op\":\"set_track\",\"track\":\"Strings\",\"pan\":\"L40\",\"volume\":96}; over time: automate."},
    {"check", "Example: {\"bars\":\"5-8\"}. Each flag has a bar.beat and a fix: act on the first ones, then check again."},
    {"play_layer", "Example: {\"layer\":\"Combat\"}, then {\"layer\":\"all\"}. Mistakes: it changes no song; headless (no app open) nothing is heard."},
    {"set_layers", "Example: {\"layers\":[{\"name\":\"Explore\",\"tracks\":[\"Pad\",\"Harp\"]},{\"name\":\"Tension\",\"from\":\"Explore\",\"tracks\":[\"Strings\"],\"without\":[\"Harp\"]},{\"name\":\"Combat\",\"from\":\"Tension\",\"tracks\":[\"Drums\",{\"track\":\"Pad\",\"gain\":0.5}]}],\"crossfade\":2}. Then measure {\"layer\":\"all\"}. Mistakes: from names a layer earlier in the list; gains are 0-2 (or \"-6 dB\")."},
    {"read_layers", "Example: {}. Each layer's tracks and gains, and the tracks in none."},
    {"show_alternative", "Example: {\"alternative\":\"B\"}. A version's letter or its label, among this turn's (edit with alternative makes them)."},
    {"read_reference", "Example: {} (the only reference) or {\"reference\":\"r2\",\"bars\":\"9-16\"}. Then write_part with its melody's kivo-text in the song's key, or set_chords with its degrees. Mistakes: bars are the reference's own; a recording still being heard says so: call again."},
    {"read_chords", "Example: {\"bars\":\"1-8\"} or {\"bars\":null} for the song. Read it before naming a chord, key or scale: never name them from memory."},
    {"find_commands", "Example: {\"query\":\"loop\"}. One or two words work best. Use the title, place and keys it answers; never guess a menu or a shortcut."},
    {"edit", "Example: {\"title\":\"Accents in bar 3\",\"mode\":\"propose\",\"ops\":[{\"op\":\"set\",\"notes\":[\"#41\",\"#42\"],\"add\":[\"ac\"]}]}; a bar written: {\"op\":\"write\",\"track\":\"t1\",\"bars\":\"5\",\"text\":\"5 | q 5.6 | q 7.6 | q 5.5 | q r |\",\"mode\":\"replace\"}; a device: {\"op\":\"add_device\",\"track\":\"Bass\",\"device\":\"drive\",\"params\":{\"gain\":18}}; dynamics over bars: {\"op\":\"velocity\",\"select\":{\"bars\":\"13-20\"},\"from\":\"pp\",\"to\":\"f\"}; a ritardando: {\"op\":\"tempo\",\"bar\":29,\"to_bar\":33,\"to_bpm\":72}; a swell: {\"op\":\"automate\",\"track\":\"Pad\",\"target\":\"volume\",\"bars\":\"9-12\",\"shape\":\"arch\",\"from\":70,\"to\":110}. Mistakes: note ids come from read_bars with ids:true; a written bar's durations must add up to the meter (4/4: four q, or h q e e…) and each line starts with its bar number; fret.string has string 1 the highest; a chords op's text has no bar numbers. When an op is refused, its reason says what to change: change that and send only that op again, never the same call."},
    {"describe_ops", "Example: {\"ops\":[\"velocity\",\"automate\"]}. Here edit's schema already holds every op's fields: ask only to see one alone."},
    {"ask_person", "Example: {\"question\":\"Keep the verse's chords?\",\"choices\":[\"Keep them\",\"Change them\"]}. With an AI app, you can also just ask in your answer."},
    {"offer", "Example: {\"command_id\":\"file.export-audio\",\"label\":\"Export Audio…\",\"why\":\"to share the mix\"}. command_id comes from find_commands."},
    // "compose_song does it with the rest" joins the sentence once compose_song is offered.
    {"set_form", "Example: {\"tempo\":96,\"key\":\"Am\",\"sections\":[{\"name\":\"Verse\",\"bars\":8,\"energy\":2},{\"name\":\"Chorus\",\"bars\":8,\"energy\":4}]}."},
    {"set_chords", "Example: {\"sections\":{\"Verse\":\"| Am7 | D9 | Fmaj7 | E7 |\"}} or {\"bar\":13,\"text\":\"| A9 . . . |\"}. Mistake: bar numbers inside the text."},
    {"add_part", "Example: {\"role\":\"drums\",\"smart\":{\"style\":\"Funk\"}} (Kivo plays it), or {\"role\":\"lead\",\"name\":\"Lead\",\"instrument\":\"alto sax\"} then write_part. On a song with notes it's a proposal."},
    {"write_part", "Example: {\"track\":\"Lead\",\"section\":\"Chorus#2\",\"text\":\"| q E4 G4 A4 B4 | h D5 h B4 |\"}. Mistakes: each bar must add up to the meter; a section that doesn't exist; notes out of the instrument's range (the error names it)."},
    {"vary", "Example: {\"track\":\"Drums\",\"section\":\"Chorus#2\",\"how\":\"busier\"}. Its answer says what now plays: describe only that."},
    {"set_sound", "Example: {\"track\":\"Guitar\",\"sound\":{\"amp\":\"Crunch\"}}, {\"track\":\"808\",\"sound\":{\"preset\":\"Sub Bass\",\"params\":{\"drive\":45,\"glide\":60}}}. read_sound lists the presets and the params; devices (distortion, a sidechain, a compressor, a bitcrusher) are the edit tool's add_device."},
    {"mix_template", "Example: {\"template\":\"band_room\"}."},
    {"song_recipe", "Example: {\"words\":\"slow blues\"}, then compose_song with the recipe's id."},
    {"compose_song", "Example: {\"recipe\":\"funk\",\"key\":\"Em\",\"tempo\":108}. For a new or empty song; on a song with parts use add_part and write_part (validate_only checks a spec on any song). Then read_song to see what it built."},
    {"read_smart", "Example: {\"track\":\"Drums\"}. Smart parts are played by Kivo from a recipe: read_bars shows their notes on lines marked smart."},
    {"set_smart", "Example: {\"track\":\"Bass\",\"section\":\"Chorus#2\",\"complexity\":5}. Its answer says what changed and what now plays (notes a bar, ghost notes, before and after): describe only that. For style or feel; for more notes or a busier part, write_out_smart then edit them."},
    {"write_out_smart", "Example: {\"track\":\"Drums\",\"section\":\"Chorus#1\"}, then read_bars with ids:true and edit."},
    {"measure", "Example: {\"bars\":\"5-8\",\"track\":\"808\"}. Measure before and after a sound or mix change and compare the numbers; bars keeps it quick."},
};

}  // namespace

// One row per command of the application's command table, in its order (the
// assistant's view and the pane settings stand beside the commands they go
// with).
const CommandPolicyRow kPolicies[] = {
    {"app.about", kPolicyNever},
    {"app.check-for-updates", kPolicyNever},
    {"app.settings", kPolicyOffer},
    {"app.hide", kPolicyNever},
    {"app.quit", kPolicyNever},
    {"app.home", kPolicyNever},
    {"app.sound-library", kPolicyOffer},
    {"app.collections", kPolicyNever},
    {"app.resources", kPolicyNever},
    {"app.acknowledgements", kPolicyNever},
    {"app.licence-files", kPolicyNever},
    {"app.audio-self-test", kPolicyNever},
    {"help.kivo-help", kPolicyOffer},
    {"help.search-commands", kPolicyNever},
    {"help.pane", kPolicyOffer},
    {"help.get-started", kPolicyOffer},
    {"help.welcome-tour", kPolicyOffer},
    {"help.whats-new", kPolicyOffer},
    {"app.library-folder", kPolicyNever},
    {"app.crash-reports", kPolicyNever},
    {"app.share-usage", kPolicyNever},
    {"app.show-whats-sent", kPolicyNever},
    {"app.reset-settings", kPolicyNever},
    {"window.close", kPolicyNever},
    {"window.minimize", kPolicyNever},
    {"window.zoom", kPolicyNever},
    {"window.bring-all-to-front", kPolicyNever},
    {"window.io", kPolicyNever},
    {"window.session", kPolicyNever},
    {"window.instrument", kPolicyNever},
    {"file.new-song", kPolicyNever},
    {"file.new-song-again", kPolicyNever},
    {"file.new-from-template", kPolicyNever},
    {"file.new-from-demo", kPolicyNever},
    {"file.open", kPolicyNever},
    {"file.open-recent", kPolicyNever},
    {"file.continue", kPolicyNever},
    {"file.import-ireal", kPolicyOffer},
    {"file.photos", kPolicyOffer},
    {"file.save", kPolicyRun},
    {"file.keep", kPolicyNever},
    {"file.duplicate", kPolicyOffer},
    {"file.rename", kPolicyOffer},
    {"file.save-copy", kPolicyOffer},
    {"file.save-template", kPolicyOffer},
    {"file.reveal", kPolicyNever},
    {"file.delete", kPolicyNever},
    {"file.recently-deleted", kPolicyNever},
    {"file.open-in-new-window", kPolicyNever},
    {"file.import-recording", kPolicyOffer},
    {"file.add-reference-video", kPolicyOffer},
    {"file.paste-video-link", kPolicyOffer},
    {"file.export", kPolicyOffer},
    {"file.export-again", kPolicyOffer},
    {"file.print", kPolicyOffer},
    {"file.export-audio", kPolicyOffer},
    {"file.export-audio-stems", kPolicyOffer},
    {"file.export-midi", kPolicyOffer},
    {"file.export-midi-per-string", kPolicyOffer},
    {"file.export-guitar-pro", kPolicyOffer},
    {"file.export-guitar-pro-gp", kPolicyOffer},
    {"file.export-musicxml", kPolicyOffer},
    {"file.export-song", kPolicyOffer},
    {"file.export-score-pdf", kPolicyOffer},
    {"file.export-presentations", kPolicyOffer},
    {"cloud.share", kPolicyNever},
    {"cloud.publish", kPolicyNever},
    {"cloud.version-history", kPolicyOffer},
    {"cloud.move-to-cloud", kPolicyNever},
    {"cloud.keep-here", kPolicyNever},
    {"cloud.download-all", kPolicyNever},
    {"cloud.duplicate-shared", kPolicyNever},
    {"cloud.sign-out", kPolicyNever},
    {"cloud.open-invite-link", kPolicyNever},
    {"cloud.new-collection", kPolicyNever},
    {"together.panel", kPolicyNever},
    {"together.share", kPolicyNever},
    {"together.join", kPolicyNever},
    {"together.host-new", kPolicyNever},
    {"together.keep-copy", kPolicyNever},
    {"together.look-here", kPolicyNever},
    {"together.check-connection", kPolicyNever},
    {"together.copy-code", kPolicyNever},
    {"together.copy-join-link", kPolicyNever},
    {"together.show-qr", kPolicyNever},
    {"together.watch-link", kPolicyNever},
    {"together.play-together", kPolicyNever},
    {"together.open-to-nearby", kPolicyNever},
    {"together.guests-keep", kPolicyNever},
    {"together.role", kPolicyNever},
    {"together.follow", kPolicyNever},
    {"together.stop-sharing", kPolicyNever},
    {"together.leave", kPolicyNever},
    {"together.rejoin", kPolicyNever},
    {"together.join-from-anywhere", kPolicyNever},
    {"together.session-log", kPolicyNever},
    {"together.show-logs", kPolicyNever},
    {"together.delete-logs", kPolicyNever},
    {"together.stop-editing", kPolicyNever},
    {"edit.undo", kPolicyNever},
    {"edit.redo", kPolicyNever},
    {"edit.next-version", kPolicyNever},
    {"edit.cut", kPolicyNever},
    {"edit.copy", kPolicyNever},
    {"edit.paste", kPolicyNever},
    {"edit.delete", kPolicyRun},
    {"edit.select-all", kPolicyRun},
    {"edit.refret", kPolicyRun},
    {"edit.transpose", kPolicyOp},
    {"edit.add-grace", kPolicyRun},
    {"edit.add-grace-on-beat", kPolicyRun},
    {"edit.hear-notes", kPolicyNever},
    {"edit.keep-tab", kPolicyRun},
    {"edit.discard-tab", kPolicyRun},
    {"edit.stop-analysis", kPolicyRun},
    {"listen.find-beats", kPolicyRun},
    {"listen.write-tab", kPolicyRun},
    {"listen.find-chords", kPolicyRun},
    {"listen.separate", kPolicyOffer},
    {"recording.remove", kPolicyNever},
    {"video.start-at-caret", kPolicyNever},
    {"video.replace", kPolicyNever},
    {"video.remove", kPolicyNever},
    {"clip.rename", kPolicyOp},
    {"clip.duplicate", kPolicyRun},
    {"clip.make-unique", kPolicyRun},
    {"clip.repeat", kPolicyRun},
    {"clip.takes", kPolicyOffer},
    {"clip.delete", kPolicyRun},
    {"notes.velocity", kPolicyOp},
    {"notes.length", kPolicyOp},
    {"notes.articulation", kPolicyOp},
    {"notes.quantize", kPolicyRun},
    {"marker.rename", kPolicyOp},
    {"marker.delete", kPolicyRun},
    {"chord.rename", kPolicyOp},
    {"chord.delete", kPolicyRun},
    {"edit.review-read-bars", kPolicyRun},
    {"edit.end-review", kPolicyRun},
    {"edit.review-accept", kPolicyRun},
    {"edit.review-fix", kPolicyOffer},
    {"edit.review-reread", kPolicyRun},
    {"edit.review-leave-empty", kPolicyRun},
    {"edit.review-use-new", kPolicyRun},
    {"edit.review-next", kPolicyRun},
    {"edit.review-previous", kPolicyRun},
    {"edit.step-length", kPolicyRun},
    {"edit.save-track-preset", kPolicyOffer},
    {"edit.add-track-from-preset", kPolicyOffer},
    {"edit.add-track", kPolicyNever},
    {"view.zoom-in", kPolicyRun},
    {"view.zoom-out", kPolicyRun},
    {"view.bends", kPolicyRun},
    {"view.articulations", kPolicyRun},
    {"view.video", kPolicyRun},
    {"view.color-notes-by", kPolicyRun},
    {"view.value-bars", kPolicyRun},
    {"view.note-inspector", kPolicyRun},
    {"view.tuner", kPolicyOffer},
    {"view.step-grid", kPolicyRun},
    {"view.shortcuts", kPolicyRun},
    {"view.song-rows", kPolicyRun},
    {"view.brush", kPolicyNever},
    {"view.brush-paints", kPolicyNever},
    {"view.brush-does", kPolicyNever},
    {"view.brush-smaller", kPolicyNever},
    {"view.brush-larger", kPolicyNever},
    {"view.snap", kPolicyRun},
    {"view.grid", kPolicyRun},
    {"view.follow-playhead", kPolicyRun},
    {"view.resume-follow", kPolicyRun},
    {"view.keypad", kPolicyNever},
    {"view.tools", kPolicyNever},
    {"view.assistant", kPolicyNever},
    {"pane.kind", kPolicyRun},
    {"pane.change-view", kPolicyNever},
    {"pane.settings", kPolicyNever},
    {"pane.link", kPolicyRun},
    {"pane.context", kPolicyRun},
    {"pane.split-right", kPolicyRun},
    {"pane.split-below", kPolicyRun},
    {"pane.maximize", kPolicyRun},
    {"pane.close", kPolicyOffer},
    {"pane.new-window", kPolicyNever},
    {"pane.main-window", kPolicyNever},
    {"pane.next", kPolicyNever},
    {"pane.previous", kPolicyNever},
    {"pane.edit-views", kPolicyNever},
    {"pane.pin", kPolicyNever},
    {"sound.presets", kPolicyRun},
    {"sound.add-device", kPolicyRun},
    {"sound.menu", kPolicyRun},
    {"pane.keep-open", kPolicyNever},
    {"pane.open-as-pane", kPolicyRun},
    {"titlebar.customize", kPolicyNever},
    {"pane.mirror-on-display", kPolicyNever},
    {"view.external-display", kPolicyNever},
    {"workspace.use", kPolicyRun},
    {"workspace.save", kPolicyOffer},
    {"workspace.update", kPolicyOffer},
    {"workspace.rename", kPolicyNever},
    {"workspace.delete", kPolicyNever},
    {"workspace.add-built-in", kPolicyRun},
    {"transport.play", kPolicyRun},
    {"transport.stop", kPolicyRun},
    {"transport.loop-selection", kPolicyRun},
    {"transport.loop", kPolicyRun},
    {"transport.metronome", kPolicyRun},
    {"transport.count-in", kPolicyRun},
    {"transport.follow-midi-clock", kPolicyNever},
    {"record.record", kPolicyNever},
    {"record.enabled", kPolicyNever},
    {"record.audio", kPolicyNever},
    {"record.capture", kPolicyNever},
    {"record.punch", kPolicyNever},
    {"record.step-input", kPolicyNever},
    {"record.repitch", kPolicyNever},
    {"record.entry-playhead", kPolicyNever},
    {"record.calibrate-latency", kPolicyNever},
    {"record.learn-midi", kPolicyNever},
    {"practice.practice", kPolicyRun},
    {"practice.wait-for-me", kPolicyOffer},
    {"practice.listen", kPolicyOffer},
    {"practice.follow-me", kPolicyOffer},
    {"practice.skip-note", kPolicyNever},
    {"practice.speed-trainer", kPolicyRun},
    {"transport.add-marker", kPolicyRun},
    {"transport.pin-at-caret", kPolicyRun},
    {"transport.previous-marker", kPolicyRun},
    {"transport.next-marker", kPolicyRun},
    {"transport.next-to-check", kPolicyRun},
    {"transport.slower", kPolicyRun},
    {"transport.faster", kPolicyRun},
    {"transport.normal-speed", kPolicyRun},
    {"transport.play-higher", kPolicyRun},
    {"transport.play-lower", kPolicyRun},
    {"transport.play-as-written", kPolicyRun},
    {"menu.open", kPolicyNever},
    {"menu.file", kPolicyNever},
    {"menu.edit", kPolicyNever},
    {"menu.view", kPolicyNever},
    {"menu.transport", kPolicyNever},
    {"menu.together", kPolicyNever},
    {"menu.session", kPolicyNever},
    {"menu.settings", kPolicyNever},
    {"menu.help", kPolicyNever},
    {"editor.fret", kPolicyOp},
    {"editor.fret-up", kPolicyOp},
    {"editor.fret-down", kPolicyOp},
    {"editor.dotted", kPolicyOp},
    {"editor.triplet", kPolicyOp},
    {"editor.rest", kPolicyNever},
    {"editor.tie", kPolicyNever},
    {"editor.loop", kPolicyOp},
    {"editor.bend", kPolicyOp},
    {"editor.voice", kPolicyOp},
    {"editor.move-string", kPolicyOp},
    {"editor.pin", kPolicyOp},
    {"editor.chord-symbol", kPolicyOp},
    {"editor.slur", kPolicyOp},
    {"editor.text", kPolicyOp},
    {"mark.accent", kPolicyOp},
    {"mark.marcato", kPolicyOp},
    {"mark.staccato", kPolicyOp},
    {"mark.tenuto", kPolicyOp},
    {"mark.fermata", kPolicyOp},
    {"mark.ghost", kPolicyOp},
    {"mark.dead", kPolicyOp},
    {"mark.palm-mute", kPolicyOp},
    {"mark.let-ring", kPolicyOp},
    {"mark.vibrato", kPolicyOp},
    {"mark.harmonic", kPolicyOp},
    {"mark.pinch-harmonic", kPolicyOp},
    {"mark.tap", kPolicyOp},
    {"mark.technique", kPolicyOp},
    {"mark.hammer-on", kPolicyOp},
    {"mark.slide", kPolicyOp},
    {"mark.pick-down", kPolicyOp},
    {"mark.pick-up", kPolicyOp},
    {"score.note-input", kPolicyNever},
    {"score.value", kPolicyOp},
    {"score.drumpad", kPolicyOp},
    {"score.dot", kPolicyOp},
    {"score.respell", kPolicyOp},
    {"score.stem", kPolicyOp},
    {"score.beam", kPolicyOp},
    {"score.cross-staff", kPolicyOp},
    {"score.lyrics", kPolicyOp},
    {"score.write-note", kPolicyOp},
    {"score.add-to-chord", kPolicyOp},
    {"score.rest", kPolicyOp},
    {"score.input-value", kPolicyOp},
    {"score.input-dotted", kPolicyOp},
    {"score.input-triplets", kPolicyOp},
    {"score.tuplets", kPolicyOp},
    {"score.tie", kPolicyOp},
    {"score.back", kPolicyOp},
    {"score.page-view", kPolicyRun},
    {"score.align-to-time", kPolicyRun},
    {"score.tab-staff", kPolicyRun},
    {"score.concert-pitch", kPolicyRun},
    {"score.system-break", kPolicyRun},
    {"score.page-break", kPolicyRun},
    {"score.lay-out-fresh", kPolicyRun},
    {"score.music-font", kPolicyRun},
    {"score.theme", kPolicyRun},
    {"score.setup", kPolicyRun},
    {"stage.preset", kPolicyRun},
    {"stage.band", kPolicyRun},
    {"stage.part", kPolicyRun},
    {"stage.layout", kPolicyRun},
    {"stage.bars", kPolicyRun},
    {"stage.size", kPolicyRun},
    {"stage.header", kPolicyRun},
    {"stage.theme", kPolicyRun},
    {"stage.show", kPolicyRun},
    {"chart.write-chord", kPolicyOp},
    {"chart.repeat-bar", kPolicyOp},
    {"chart.next-bar", kPolicyOp},
    {"chart.edit-chord", kPolicyOp},
    {"chart.palette", kPolicyNever},
};
// Taken from the table itself, so a new row needs no second edit. It bounds both the lookup in
// agentCommandPolicy and the commands list in agentCatalogue. The sizeof division works because
// kPolicies is a true array here; on a pointer it would give a wrong count.
const u32 kPolicyCount = sizeof kPolicies / sizeof kPolicies[0];

// Turns a policy number into the word written in the catalogue, the same four words find_commands
// explains to the AI app. The result points to a string literal, so the caller may keep it and
// must not free it.
const char* agentPolicyName(u32 policy) {
    // The position in this list is the policy's number: 0 gives "never", 1 "run", 2 "op", 3
    // "offer". The order therefore has to follow the values of the kPolicy constants; swapping two
    // words here would mislabel the commands in the catalogue without any compile error.
    static const char* const kNames[] = {"never", "run", "op", "offer"};
    // The 4 is the length of kNames, and the two change together: a fifth policy needs a fifth
    // word and a bound of 5. A number outside the list, say 7, reads as "never", the most
    // restrictive answer, instead of indexing past the end.
    return policy < 4 ? kNames[policy] : "never";
}

// Finds the policy by walking kPolicies from the top, comparing whole ids with case. "file.save"
// gives kPolicyRun, while "File.Save" or "file" matches no row and gives kPolicyNever. The cost is
// one strcmp per row passed, with no index to keep in step with the table.
u8 agentCommandPolicy(const char* id) {
    // strcmp must not be given a null pointer, so a missing id is answered before the loop, with
    // the same result as an unknown one.
    if (!id) return kPolicyNever;
    // The first row with the id decides. If an id were listed twice, the later row would have no
    // effect here, yet agentCatalogue would still write both, so the catalogue and this lookup
    // could disagree. Keep ids unique in the table.
    for (u32 i = 0; i < kPolicyCount; ++i)
        if (std::strcmp(kPolicies[i].id, id) == 0) return kPolicies[i].policy;
    // An id with no row is refused by default. A command added to the application without a row
    // here is therefore closed to the AI app until someone chooses a policy for it.
    return kPolicyNever;
}

// 64-bit FNV-1a over n bytes: for each byte an XOR, then a multiplication. It serves to notice
// that a text changed, not as a cryptographic digest. With n 0 the loop doesn't run, the pointer
// isn't read, and the result is the starting value.
u64 agentFnv1a(const void* bytes, u64 n) {
    // Read as unsigned bytes because the catalogue holds UTF-8 text such as "…" and "↓", whose
    // bytes are 0x80 and up. As signed char they would be sign-extended when widened to 64 bits,
    // disturb the high bits too, and give another hash.
    const u8* b = static_cast<const u8*>(bytes);
    // The standard FNV 64-bit offset basis; the multiplier in the loop is the matching FNV prime.
    // Changing either would change the version of a catalogue whose text had stayed the same.
    u64 hash = 0xcbf29ce484222325ull;
    for (u64 i = 0; i < n; ++i) {
        // XOR before multiply is what makes this FNV-1a; the other order is FNV-1 and gives other
        // hashes. For a first byte 'a' (0x61), the low byte 0x25 becomes 0x44, so hash is
        // 0xcbf29ce484222344 before the multiplication.
        hash ^= b[i];
        // The product is meant to overflow: unsigned arithmetic keeps the low 64 bits, which is
        // defined behaviour. This step carries the byte's change from the low 8 bits into the
        // higher ones, and makes the result depend on the order of the bytes.
        hash *= 0x100000001b3ull;
    }
    return hash;
}

// Appends the tool object an MCP client sees for tool i: its name, its description with the worked
// example joined on, and its inputSchema. It adds to what out already holds and writes no comma or
// bracket around the object, so a caller listing several tools supplies the separators.
void agentToolMcp(u32 i, Array<char>& out) {
    // The index runs over the built-in tools first and then the others agentToolCount reports.
    // Past the end nothing is appended, so out is left as it was and not with half an object.
    if (i >= agentToolCount()) return;
    const char* name = agentToolName(i);
    const char* description = agentToolDescription(i);
    // Stays null when no row of kMcpHints names the tool, as for cookbook and thread_summary; the
    // description then goes out alone.
    const char* example = nullptr;
    // The search is by name because the hints cover tools from beyond kTools as well, and in
    // another order: check, for one, stands between read_mix and play_layer. The first match ends
    // the loop, so a second row for the same tool would go unused.
    for (const McpHint& hint : kMcpHints)
        if (std::strcmp(hint.tool, name) == 0) {
            example = hint.example;
            break;
        }
    // A scratch text is needed because description and example must become one JSON string:
    // jsonQuote is called once on the joined text. Quoting the two separately into out would
    // produce two string values after a single key.
    Array<char> text;
    text.init(nullptr);
    textAdd(text, description);
    // The space keeps the sentences apart, since descriptions end in a full stop and examples
    // begin at once. For read_mix the join reads "its automate. Example: {}. Read it before a mix
    // change". Without an example no trailing space is added.
    if (example) {
        textAdd(text, " ");
        textAdd(text, example);
    }
    textAdd(out, "{\"name\":");
    jsonQuote(out, name);
    textAdd(out, ",\"description\":");
    // The joined text has to pass through jsonQuote because the examples hold quote marks of their
    // own, as in {"bars":"13-16"}. Appended raw, the first of them would end the description early
    // and break the object.
    jsonQuote(out, textCStr(text));
    // The key is spelled inputSchema here, as MCP has it, while agentCatalogue writes
    // input_schema. The two outputs have different readers, so don't make the spellings alike.
    textAdd(out, ",\"inputSchema\":");
    // The schema is JSON already and is added unquoted, so it lands as an object and not as a
    // string. The built-in edit tool gets the full schema with each op's fields, which its hint
    // and the describe_ops hint rely on; the catalogue uses agentToolSchema for it instead. The
    // index test limits the exception to the built-in tool: another tool named "edit" would keep
    // its own schema.
    textAdd(out, std::strcmp(name, "edit") == 0 && i < kBuiltInToolCount ? fullEditSchema() : agentToolSchema(i));
    textAdd(out, "}");
    // Pairs with the init above. There is no return between the two, so a new early exit placed
    // there would have to release the text as well. By now its contents have been written into
    // out.
    text.release();
}

// Appends the whole catalogue as one JSON object: a format tag, the tools, then the commands with
// their policies. It differs from agentToolMcp in carrying a strict flag, in leaving the examples
// out and in using agentToolSchema for edit too. The returned pointer is to out's own text, so it
// lasts only until out is changed or released; with an out that wasn't empty, the earlier text
// comes first.
const char* agentCatalogue(Array<char>& out) {
    // The format tag is part of the hashed text, so raising its number gives a new version even
    // when tools and policies stay the same.
    textAdd(out, "{\"format\":\"kivo-agent-catalogue/1\",\"tools\":[");
    u32 count = agentToolCount();
    // Tools are written in index order, and the hash depends on byte order, so moving a row in
    // kTools changes the version as much as rewording it does.
    for (u32 i = 0; i < count; ++i) {
        // The separator goes in front of each entry but the first: index 0 writes a newline and
        // the opening brace, index 1 and later a comma before them. That leaves no comma after the
        // last tool, which JSON wouldn't accept, and keeps one entry per line.
        textAdd(out, i ? ",\n{\"name\":" : "\n{\"name\":");
        jsonQuote(out, agentToolName(i));
        textAdd(out, ",\"description\":");
        jsonQuote(out, agentToolDescription(i));
        // Built-in tools are strict except edit, so read_song gets true and edit false; for the
        // rest agentToolStrict decides. The index test must come first: kTools has
        // kBuiltInToolCount rows, and reading kTools[i] for a later tool would run past its end. A
        // new built-in tool becomes strict without further edits, so its schema has to suit that.
        bool strict = i < kBuiltInToolCount ? std::strcmp(kTools[i].name, "edit") != 0 : agentToolStrict(i);
        // Both branches carry the key of the schema that follows, so the two literals must stay
        // the same apart from the flag. The flag is written as a bare JSON boolean, not as a
        // quoted word.
        textAdd(out, strict ? ",\"strict\":true,\"input_schema\":" : ",\"strict\":false,\"input_schema\":");
        // Goes through agentToolSchema and not kTools[i].schema-like direct access, since edit's
        // row holds nullptr in place of a schema text and later tools have no row in kTools.
        textAdd(out, agentToolSchema(i));
        textAdd(out, "}");
    }
    // Closes the tools array and opens the commands one. The matching bracket and the outer brace
    // are written after the loop below, so the text is valid JSON only once the function has run
    // to its end.
    textAdd(out, "],\n\"commands\":[");
    // Each row is written, the "never" ones included, so a reader can tell a command that is
    // closed from one that isn't known. The order is the table's, and moving a row changes the
    // version here as well.
    for (u32 i = 0; i < kPolicyCount; ++i) {
        textAdd(out, i ? ",\n{\"id\":" : "\n{\"id\":");
        jsonQuote(out, kPolicies[i].id);
        // The word is put between the quotes without escaping, which holds because agentPolicyName
        // returns one of four plain lowercase words. The row for file.save ends up as
        // {"id":"file.save","policy":"run"}. A policy word with a quote mark or backslash in it
        // would need jsonQuote, as the id has.
        textAddf(out, ",\"policy\":\"%s\"}", agentPolicyName(kPolicies[i].policy));
    }
    // The final newline is part of the text and so of the hash too.
    textAdd(out, "]}\n");
    return textCStr(out);
}

// Derives the version from the catalogue's content, so there is no number to raise by hand: the
// same text gives the same version, and an edit to a description, schema, strict flag or policy
// gives another. The catalogue is built anew on each call and nothing is cached. The 24 in the
// parameter isn't enforced by the language, so the caller must really provide that many bytes.
void agentCatalogueVersion(char out[24]) {
    // Starts from an empty text of its own because agentCatalogue appends: anything already in the
    // buffer would be hashed along with the catalogue and alter the version.
    Array<char> text;
    text.init(nullptr);
    agentCatalogue(text);
    // Hashes the buffer by its count and not up to a terminator, so the pointer agentCatalogue
    // returns isn't needed. This must come before the release below, which ends the use of
    // text.items.
    u64 hash = agentFnv1a(text.items, text.count);
    // Zero padding keeps the length fixed at 17 characters, "c" and 16 hex digits, which with the
    // terminator takes 18 of the 24 bytes. A hash of 0x1f would read c000000000000001f. The cast
    // makes the argument fit %llx on platforms where u64 is another type of the same width.
    std::snprintf(out, 24, "c%016llx", static_cast<unsigned long long>(hash));
    text.release();
}

}  // namespace vx
