// A generated song for the song file's tests, benchmark and fuzz seeds: every
// track kind, clips with placements, notes that between them carry every note
// component, chord symbols, a slur and a rhythm cell, an audio clip, tempo
// ramps, meters with a pickup, keys and every song-wide member.
//
// Notes are written content by content in the order a reader meets them
// (sorted by start, then string), so a song read back from a file holds its
// entities under the same handles and hashes the same.
#pragma once

#include <cstring>

#include "core/model/Document.h"

namespace vx::test {

struct GeneratedSong {
    u32 strings = 0, drums = 0, keys = 0, chords = 0, audio = 0;
    u32 notes = 0;    // notes written
    u32 refused = 0;  // records the generator made that the document refused
};

namespace songfixture {

inline EntityRecord baseNote(u32 contentId, i64 start, i64 length, u8 velocity) {
    EntityRecord r = emptyRecord();
    r.mask = kMaskNoteBase | kMaskNoteClip;
    r.noteBase.start = start;
    r.noteBase.length = length;
    r.noteBase.velocity = velocity;
    r.noteClip.contentId = contentId;
    return r;
}

// Adds the components of variant `v` (0 to 7) to a note; `fretted` for notes
// with a string and fret, `drum` for drum notes.
inline void decorate(EntityRecord& r, u32 v, bool fretted, bool drum) {
    switch (v % 8) {
        case 1:
            if (!drum) {
                r.mask |= kMaskArticulations | kMaskBend;
                r.articulations.flags = 0x1 | 0x20;  // hammerOn, palmMute
                r.bend.count = 2;
                r.bend.points[0] = {0, 0};
                r.bend.points[1] = {500, 100};
            }
            r.noteBase.detune = -12;
            break;
        case 2:
            r.mask |= kMaskGrace | kMaskOrnament;
            r.grace.count = 2;
            r.grace.notes[0] = {-120, 60, r.stringFret.string, u8(fretted ? 3 : drum ? 0 : 50), 90, 2};
            r.grace.notes[1] = {-60, 60, r.stringFret.string, u8(fretted ? 5 : drum ? 0 : 52), 0, 1};
            r.ornament.tremolo = 16;
            break;
        case 3:
            r.mask |= kMaskNoteMods | kMaskLyric;
            r.noteMods.count = 2;
            r.noteMods.modifiers[0] = {0, 0, 1, 2, {{0, 0}, {1000, -200}, {}, {}, {}, {}}};
            r.noteMods.modifiers[1] = {2, 11, 0, 1, {{250, 64}, {}, {}, {}, {}, {}}};
            std::strcpy(r.lyric.text, "la");
            r.lyric.hyphen = 1;
            break;
        case 4:
            r.mask |= kMaskNotation | kMaskNoteText | kMaskFingering;
            r.notation.stem = 1;
            r.notation.spell = 255;
            std::strcpy(r.noteText.text, "let ring");
            r.fingering.finger = 2;
            r.fingering.pluck = 1;
            r.fingering.hand = 1;
            break;
        case 5:
            r.mask |= kMaskVerses | kMaskNudge | kMaskTechnique;
            std::strcpy(r.verses.texts[0], "one");
            r.verses.hyphens[0] = 1;
            std::strcpy(r.verses.texts[1], "two");
            r.nudge.dx[0] = 3;
            r.nudge.dy[2] = -2;
            r.technique.technique = 1;
            break;
        case 6:
            if (!drum) {
                r.mask |= kMaskArticulations;
                // An artificial harmonic at the 7th fret.
                r.articulations.flags = 0x800000u | (7u << 26) | 0x80000u;
            }
            break;
        case 7:
            if (!drum) {
                r.mask |= kMaskOrnament;
                r.ornament.strum = 1;
                r.ornament.strumSpan = 120;
                r.ornament.trill = 16;
                r.ornament.trillStep = 2;
            }
            break;
        default: break;
    }
}

inline bool add(Document& doc, const EntityRecord& r, GeneratedSong& song) {
    if (!doc.isRecordValid(r)) {
        ++song.refused;
        return false;
    }
    Handle h = doc.reserveEntityId();
    doc.writeEntity(h, &r, nullptr);
    return true;
}

inline Handle lastNoteOf(const Document& doc, u32 contentId, u32 back) {
    const DocContent* c = doc.content(contentId);
    return c && c->notes.count > back ? c->notes.items[c->notes.count - 1 - back] : kNullHandle;
}

}  // namespace songfixture

// Fills a freshly initialised document with about `noteCount` notes.
inline GeneratedSong generateSong(Document& doc, u32 noteCount) {
    using namespace songfixture;
    GeneratedSong song;

    // Song-wide members.
    for (u32 i = 0; i < 16; ++i) doc.songId.bytes[i] = u8(0x10 + i * 7);
    doc.coverKind = 2;
    doc.coverFrom = 1;
    doc.tempo.setTempo(0, 120, true);
    doc.tempo.setTempo(3840, 150, false);
    doc.tempo.setTempo(7680, 87.5, true);
    doc.tempo.setTempo(11520, 100.25, false);
    doc.meter.set(0, 3, 4, true);
    doc.meter.set(2, 7, 8, false);
    doc.meter.set(6, 4, 4, false);
    KeyEvent key = {0, -3, 1, {0, 0}};
    doc.writeRow(kTableKeys, 0, &key, nullptr, nullptr, 0);
    key = {6, 2, 0, {0, 0}};
    doc.writeRow(kTableKeys, 6, &key, nullptr, nullptr, 0);
    SongInfo info;
    std::memset(&info, 0, sizeof info);
    info.key = 1;
    std::strcpy(info.artist, "The Examples");
    std::strcpy(info.composer, "Zoë Writer");
    doc.writeRow(kTableSongInfo, 1, &info, nullptr, nullptr, 0);
    MasterRow master = {1, 90, {0, 0, 0}};
    doc.writeRow(kTableMaster, 1, &master, nullptr, nullptr, 0);
    ScoreStyle style = defaultScoreStyle();
    style.page = 1;
    style.staffSize = 600;
    style.repeats = 1 | 4;
    style.textFonts[0] = 2;
    style.textFonts[3] = 6;
    style.customFonts[1] = 7;
    style.textSizes[1] = 80;
    style.textFaces[2] = 2;
    style.playedShortest = 5;
    style.playedFill = 2;
    style.playedHold = 1;
    style.tabStaves = 1;
    style.margins[2] = 300;
    doc.writeRow(kTableScoreStyle, 1, &style, nullptr, nullptr, 0);
    doc.setLoop(960, 7680, true);
    doc.setSyncLeader(kSyncLeaderTab);

    // One track of each kind, each with a voice; keys with two.
    song.strings = doc.addTrack("Lead Guitar", kTuningStandard);
    song.drums = doc.addDrumTrack("Drums", kKitStandard);
    song.keys = doc.tracks.push(doc.makeKeysTrack("Piano", 0, 21, 108))->id;
    song.chords = doc.tracks.push(doc.makeChordsTrack("Chords"))->id;
    song.audio = doc.tracks.push(doc.makeAudioTrack("Audio"))->id;
    u32 stringsVoice = doc.addVoice(song.strings);
    u32 drumsVoice = doc.addVoice(song.drums);
    u32 keysVoice = doc.addVoice(song.keys);
    doc.addVoice(song.keys);
    u32 chordsVoice = doc.addVoice(song.chords);
    u32 audioVoice = doc.addVoice(song.audio);

    // The chords track: chord symbols, one with a fret diagram.
    u32 chordClip = doc.addClipContent(song.chords, 7680);
    doc.addClipInstance(chordsVoice, chordClip, 0);
    EntityRecord chord = emptyRecord();
    chord.mask = kMaskChord | kMaskChordClip;
    chord.chordClip.contentId = chordClip;
    std::strcpy(chord.chord.name, "Am7");
    add(doc, chord, song);
    chord.chord.tick = 3840;
    std::strcpy(chord.chord.name, "G/B");
    chord.chord.diagram = 1;
    chord.chord.baseFret = 1;
    const u8 frets[6] = {255, 2, 0, 0, 3, 3};
    std::memcpy(chord.chord.frets, frets, 6);
    chord.chord.dx = 4;
    add(doc, chord, song);

    // An audio clip of a recording.
    u32 source = doc.media.addPlaceholder("Take 1", "/songs/a/rec/take.wav");
    u32 audioClip = doc.addClipContent(song.audio, 7680);
    doc.content(audioClip)->source = source;
    doc.content(audioClip)->offset = 1.5;
    std::strcpy(doc.content(audioClip)->name, "Take");
    doc.addClipInstance(audioVoice, audioClip, 960);

    // Note clips, round robin over the strings, drum and keys tracks, 16 bars
    // of notes every eighth each.
    constexpr i64 kClipTicks = 16 * 3840;
    constexpr i64 kStep = 480;
    const u32 noteTracks[3] = {song.strings, song.drums, song.keys};
    const u32 noteVoices[3] = {stringsVoice, drumsVoice, keysVoice};
    u32 round = 0;
    while (song.notes < noteCount) {
        u32 which = round % 3;
        u32 track = noteTracks[which];
        u32 clip = doc.addClipContent(track, kClipTicks);
        doc.addClipInstance(noteVoices[which], clip, i64(round / 3) * kClipTicks);
        if (round == 0) {
            DocContent* c = doc.content(clip);
            std::strcpy(c->name, "Intro riff");
            c->mods.gain = -30;
            c->mods.transpose = 2;
            c->mods.fadeIn = 240;
        }
        const Track* t = doc.track(track);
        u32 v = round;
        for (i64 start = 0; start < kClipTicks && song.notes < noteCount; start += kStep, ++v) {
            EntityRecord r = baseNote(clip, start, 240 + (v % 3) * 120, u8(60 + v % 60));
            bool fretted = t->kind == kKindStrings;
            bool drum = t->kind == kKindDrums;
            if (fretted || drum) {
                r.mask |= kMaskStringFret;
                r.stringFret.string = u8(v % (drum ? 4 : 6));
                r.stringFret.fret = i8(drum ? 0 : 2 + v % 10);
            } else {
                r.noteBase.pitch = u8(40 + v % 40);
            }
            decorate(r, v, fretted, drum);
            if (add(doc, r, song)) ++song.notes;
        }
        if (round == 0) {
            // A slur over the first two notes and a triplet over the next three.
            Slur slur;
            std::memset(&slur, 0, sizeof slur);
            slur.id = doc.newId();
            slur.contentId = clip;
            slur.from = doc.content(clip)->notes.items[0];
            slur.to = doc.content(clip)->notes.items[1];
            slur.kind = 1;
            doc.writeRow(kTableSlurs, slur.id, &slur, nullptr, nullptr, 0xFFFFFFFFu);
            RhythmCell cell;
            std::memset(&cell, 0, sizeof cell);
            cell.id = doc.newId();
            cell.contentId = clip;
            cell.start = 960;
            cell.length = 960;
            cell.count = 3;
            cell.normal = 2;
            cell.value = 3;
            doc.writeRow(kTableRhythmCells, cell.id, &cell, nullptr, nullptr, 0xFFFFFFFFu);
        }
        ++round;
    }
    doc.recomputeSync();
    return song;
}

}  // namespace vx::test
