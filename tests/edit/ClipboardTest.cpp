/*
 * Checks copying notes into clipboard bytes and pasting notes or clips from such bytes into
 * another song. The usual path builds a source song, turns it into bytes with the copy call or by
 * saving it with a marker entry, and pastes them into a second song through a target whose
 * callbacks choose the clip or voice. Song building writes straight into the document, so the undo
 * history starts empty and each step counted later comes from an edit. Refused pastes must leave
 * the hash and step count as they were, while successful ones must add one step that undoes to the
 * same hash. Source and target are separate songs, so ids and handles from one mean nothing in the
 * other.
 */
#include "core/edit/Clipboard.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/edit/Editor.h"
#include "core/edit/Fretting.h"
#include "core/io/Archive.h"
#include "core/io/song/SongFile.h"
#include "core/model/Document.h"
#include "core/model/RowRules.h"
#include "tests/model/EntityFixture.h"
#include "tests/support/TestSupport.h"

namespace vx::test {
namespace {

using Bytes = std::vector<u8>;

// A song built track by track, each track with one voice, and its editor.
struct PasteSong {
    // The editor is given a pointer to this document, so the two live together and the song must
    // not be copied or moved after construction.
    Document doc;
    Editor editor{};
    PasteSong() {
        // The document has to be initialised before the editor is bound to it.
        doc.init(nullptr);
        editor.init(&doc);
    }
    ~PasteSong() {
        // The reverse of the constructor: the editor still points at the document, so it goes
        // first.
        editor.destroy();
        doc.destroy();
    }

    // Hands the track id back so that the track builders can wrap it around their own call. The
    // voice is needed because clip() places on voiceOf(), which gives 0 for a track without one.
    u32 withVoice(u32 trackId) {
        doc.addVoice(trackId);
        return trackId;
    }
    // The capo is set on the stored track after creation, outside any history step, so a song with
    // a capo still starts with zero steps.
    u32 guitar(TuningPreset preset = kTuningStandard, u8 capo = 0) {
        u32 id = withVoice(doc.addTrack("Guitar", preset));
        doc.track(id)->capo = capo;
        return id;
    }
    u32 keys(u32 low = 21, u32 high = 108) {
        // The id is read from the row as stored in the track table, which is what the voice must
        // refer to.
        return withVoice(doc.tracks.push(doc.makeKeysTrack("Piano", 0, low, high))->id);
    }
    u32 drums() { return withVoice(doc.addDrumTrack("Drums", kKitStandard)); }
    // Gives the first voice in document order. Id 0 stands for no voice, the same answer that
    // firstVoice gives the paste code.
    u32 voiceOf(u32 trackId) const {
        for (const Voice& v : doc.voices)
            if (v.trackId == trackId) return v.id;
        return 0;
    }
    // A content of `length` ticks placed once at `start`; gives the content.
    u32 clip(u32 trackId, i64 start, i64 length) {
        // The content belongs to the track while the placement belongs to a voice, so both ids are
        // needed. Callers add notes using the returned content id, with starts counted from the
        // beginning of the content and not of the song.
        u32 content = doc.addClipContent(trackId, length);
        doc.addClipInstance(voiceOf(trackId), content, start);
        return content;
    }
    // The handle is reserved first because the write needs a place to go. No history is passed
    // through here, so notes added this way cannot be undone and do not count in steps().
    Handle add(const EntityRecord& r) {
        Handle h = doc.reserveEntityId();
        doc.writeEntity(h, &r, nullptr);
        return h;
    }
    Handle fret(u32 content, i64 start, u8 string, i8 fretNumber) {
        return add(fretted(content, start, string, fretNumber));
    }
    Handle key(u32 content, i64 start, u8 pitch) { return add(keysNote(content, start, pitch)); }
    EntityRecord read(Handle h) const {
        EntityRecord r = emptyRecord();
        doc.entities.read(h, &r);
        return r;
    }
    u32 steps() const { return editor.history.undoStack.count; }
};

// Where notes land: the clip of the target track whose span holds the tick.
const ClipInstance* clipHolding(void* user, u32 trackIndex, i64 tick) {
    // The user pointer is the target song's document, as set by targetOf. The track arrives as an
    // index into doc.tracks, not as an id, and is used without a range check.
    const Document& doc = *static_cast<const Document*>(user);
    u32 trackId = doc.tracks[trackIndex].id;
    for (const ClipInstance& inst : doc.instances) {
        const Voice* v = doc.voice(inst.voiceId);
        // The span is half open, so clips that meet do not compete: with clips over [0, 1920) and
        // [1920, 3840), tick 1920 belongs to the second. The whole repeated span counts, not just
        // one pass of the content. If clips overlap, the first in document order wins.
        if (v && v->trackId == trackId && tick >= inst.start && tick < inst.start + doc.spanOf(inst)) return &inst;
    }
    return nullptr;
}

// Where clips land: the target track's first voice.
u32 firstVoice(void* user, u32 trackIndex) {
    const Document& doc = *static_cast<const Document*>(user);
    for (const Voice& v : doc.voices)
        if (v.trackId == doc.tracks[trackIndex].id) return v.id;
    return 0;
}

// The target keeps a pointer into the song, so it must not outlive it. The default string of -1
// asks for no string shift. Tests that need a bad target start from this one and spoil a single
// field.
PasteTarget targetOf(PasteSong& s, u32 firstTrack, i64 tick, i32 string = -1) {
    PasteTarget t{};
    t.firstTrack = firstTrack;
    t.tick = tick;
    t.string = string;
    t.clipAt = clipHolding;
    t.voiceFor = firstVoice;
    t.user = &s.doc;
    return t;
}

// Copies the result into a vector so that the library's buffer can be freed here and callers own
// nothing. An empty vector means that nothing was copied.
Bytes copyNotes(const Document& doc, std::vector<Handle> notes) {
    void* bytes = nullptr;
    u64 size = 0;
    Bytes out;
    if (copyNotesToClipboard(doc, notes.data(), u32(notes.size()), nullptr, &bytes, &size))
        out.assign(static_cast<u8*>(bytes), static_cast<u8*>(bytes) + size);
    // Runs on the failed path too, where the pointer is still null.
    archiveFree(nullptr, bytes);
    return out;
}

// A song file of `doc` with a "clipboard.json" of `marker` (null: none).
Bytes songFile(const Document& doc, const char* marker) {
    // A null marker adds no entry, while an empty string adds an entry of zero bytes; the
    // malformed cases need both. The length is only measured when there is a string, since strlen
    // must not be given null.
    ArchiveInput entry = {"clipboard.json", marker, marker ? std::strlen(marker) : 0};
    void* bytes = nullptr;
    u64 size = 0;
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns bytes.
    EXPECT_TRUE(saveProject(doc, nullptr, nullptr, marker ? &entry : nullptr, marker ? 1 : 0, nullptr, &bytes, &size));
    Bytes out(static_cast<u8*>(bytes), static_cast<u8*>(bytes) + size);
    archiveFree(nullptr, bytes);
    return out;
}

// The clipboard opened as an ordinary song file.
struct Opened {
    Document doc;
    ProjectExtras extras;
    u8 result;
    // Opens in the constructor and keeps the outcome in result, which a test must check before
    // reading doc or extras. Both are initialised first because openProject fills them.
    explicit Opened(const Bytes& bytes) {
        doc.init(nullptr);
        extras.init(nullptr);
        result = openProject(bytes.data(), bytes.size(), &doc, &extras);
    }
    ~Opened() {
        extras.destroy();
        doc.destroy();
    }
};

// All that one paste reports, held in standard containers so that it stays valid after the arrays
// passed to the call are released. The handles in notes and the ids in clips belong to the target
// song and go stale once the paste is undone.
struct Pasted {
    u32 code = 0;
    PasteResult result{};
    std::vector<Handle> notes;
    std::vector<u32> clips;
};

// Runs one paste with both output arrays supplied. An empty byte vector is passed as null with
// size 0, so the result does not depend on what data() gives for an empty vector.
Pasted paste(PasteSong& s, const Bytes& bytes, const PasteTarget& target) {
    Array<Handle> notes;
    notes.init(nullptr);
    Array<u32> clips;
    clips.init(nullptr);
    Pasted out;
    out.code = pasteClipboard(s.editor, bytes.empty() ? nullptr : bytes.data(), bytes.size(), target, &notes, &clips,
                              &out.result);
    // The contents are copied out before the arrays are released below.
    out.notes.assign(notes.begin(), notes.end());
    out.clips.assign(clips.begin(), clips.end());
    clips.release();
    notes.release();
    return out;
}

// A paste that placed something: one "Paste" step whose undo gives back the
// song exactly.
void expectOneUndoableStep(PasteSong& s, u64 hashBefore, u32 stepsBefore) {
    // ASSERT leaves only this helper, but it keeps the undoStack index below in range. On return
    // the paste has been undone, so callers must read the pasted rows before calling this.
    ASSERT_EQ(s.steps(), stepsBefore + 1);
    EXPECT_STREQ(s.editor.history.undoStack[stepsBefore].label, "Paste");
    // Without this, a paste that changed nothing would pass the undo comparison below.
    EXPECT_NE(s.doc.hash(), hashBefore);
    EXPECT_TRUE(s.editor.undo());
    EXPECT_EQ(s.doc.hash(), hashBefore);
}

// --- Copying ------------------------------------------------------------------------------

TEST(ClipboardCopy, NothingToCopyGivesNoBytes) {
    PasteSong s;
    u32 g = s.guitar();
    u32 placed = s.clip(g, 0, 3840);
    // Content with no instance: its note exists but has no place in the song, so it has no tick to
    // copy from.
    u32 unplaced = s.doc.addClipContent(g, 3840);
    Handle loose = s.fret(unplaced, 0, 1, 1);
    Handle chord = s.add(chordSymbol(placed, 0, "C"));
    Handle dead = s.fret(placed, 0, 1, 1);
    // Writing a null record deletes the note, leaving a handle that once was valid.
    s.doc.writeEntity(dead, nullptr, nullptr);

    struct Case {
        const char* name;
        std::vector<Handle> notes;
    };
    const Case cases[] = {
        {"no handles", {}},
        {"a note in no placed clip", {loose}},
        {"a chord symbol", {chord}},
        {"a deleted note", {dead}},
        {"the null handle", {kNullHandle}},
    };
    for (const Case& c : cases) {
        // Both outputs start with junk values, so the checks below prove that a failed copy resets
        // them itself. The pointer is never followed.
        void* bytes = reinterpret_cast<void*>(1);
        u64 size = 7;
        EXPECT_FALSE(copyNotesToClipboard(s.doc, c.notes.data(), u32(c.notes.size()), nullptr, &bytes, &size))
            << c.name;
        EXPECT_EQ(bytes, nullptr) << c.name;
        EXPECT_EQ(size, 0u) << c.name;
    }
}

// Copies from two tracks whose clips start at different ticks and checks the result as a plain
// song file. The earliest note, at 1920, becomes tick 0, so the guitar notes at 3840 and 4800 move
// to 1920 and 2880. Handles are passed out of track order and with a repeat, which must affect
// neither the track order nor the note counts.
TEST(ClipboardCopy, IsASongFileWithTracksInSongOrder) {
    // The inner block ends the lifetime of the songs and the opened file before the leak check at
    // the end, which would otherwise count their live memory.
    LiveCheck live;
    {
        PasteSong s;
        // A tuning other than standard, so the check on string 5 shows that the track's own tuning
        // travelled with it.
        u32 g = s.guitar(kTuningDropD);
        u32 k = s.keys();
        u32 gc = s.clip(g, 3840, 7680);
        u32 kc = s.clip(k, 0, 7680);
        Handle g1 = s.fret(gc, 0, 5, 3);       // place 3840
        Handle g2 = s.fret(gc, 960, 4, 2);     // place 4800
        Handle k1 = s.key(kc, 1920, 60);       // place 1920, the earliest
        // Both ends of this slur are among the copied notes, so it has to come along, tied to the
        // new content's id.
        Slur slur{};
        slur.id = s.doc.newId();
        slur.contentId = gc;
        slur.from = g1;
        slur.to = g2;
        slur.kind = 1;
        s.doc.writeRow(kTableSlurs, slur.id, &slur, nullptr, nullptr, kNoRowIndex);

        // Keys first, a repeated handle, and a note that does not count.
        Bytes bytes = copyNotes(s.doc, {k1, g2, g1, k1, kNullHandle});
        ASSERT_FALSE(bytes.empty());
        EXPECT_EQ(clipboardKind(bytes.data(), bytes.size(), nullptr), u32(kClipboardNotes));

        Opened o(bytes);
        ASSERT_EQ(o.result, kOpenLoaded);
        const StashedEntry* marker = o.extras.entry("clipboard.json");
        ASSERT_NE(marker, nullptr);
        EXPECT_EQ(std::string(static_cast<const char*>(marker->bytes), marker->size),
                  "{\"kivo-clipboard\": 1, \"kind\": \"notes\"}\n");

        const Document& c = o.doc;
        ASSERT_EQ(c.tracks.count, 2u);
        EXPECT_EQ(c.tracks[0].kind, kKindStrings);
        EXPECT_EQ(c.tracks[0].tuning[5], tuningPreset(kTuningDropD).pitches[5]);
        EXPECT_EQ(c.tracks[1].kind, kKindKeys);
        EXPECT_EQ(c.voices.count, 2u);
        ASSERT_EQ(c.instances.count, 2u);
        // Clips all start at 0; the distance from the earliest note is kept in the note starts
        // instead.
        for (const ClipInstance& inst : c.instances) EXPECT_EQ(inst.start, 0);

        const DocContent* guitar = nullptr;
        const DocContent* keys = nullptr;
        // Contents are matched by track id, so the test does not rely on their order in the file.
        // The conditional picks which of the two pointers is assigned.
        for (const DocContent& content : c.contents)
            (content.trackId == c.tracks[0].id ? guitar : keys) = &content;
        ASSERT_TRUE(guitar && keys);
        // One note although its handle was passed twice.
        ASSERT_EQ(keys->notes.count, 1u);
        EntityRecord r;
        c.entities.read(keys->notes[0], &r);
        EXPECT_EQ(r.noteBase.start, 0);  // the earliest note starts the clipboard
        EXPECT_EQ(r.noteBase.pitch, 60);
        ASSERT_EQ(guitar->notes.count, 2u);
        c.entities.read(guitar->notes[0], &r);
        EXPECT_EQ(r.noteBase.start, 3840 - 1920);
        EXPECT_EQ(r.stringFret.string, 5);
        EXPECT_EQ(r.stringFret.fret, 3);
        // The content ends where its last note ends: 2880 + 240 = 3120 ticks.
        EXPECT_EQ(guitar->length, 4800 - 1920 + 240);
        EXPECT_EQ(keys->length, 240);
        ASSERT_EQ(c.slurs.count, 1u);
        EXPECT_EQ(c.slurs[0].contentId, guitar->id);
        EXPECT_EQ(c.slurs[0].kind, 1);
    }
    live.expectNoLeak();
}

// --- Reading clipboard bytes ---------------------------------------------------------------

TEST(ClipboardPaste, MalformedBytesAreRefusedAndChangeNothing) {
    PasteSong source;
    u32 g = source.guitar();
    source.fret(source.clip(g, 0, 3840), 0, 1, 1);
    const Bytes good = songFile(source.doc, "{\"kivo-clipboard\": 1, \"kind\": \"notes\"}\n");
    // Keeps the front half only. A ZIP archive has its directory at the end, so that part is lost.
    const Bytes half(good.begin(), good.begin() + good.size() / 2);
    Bytes flipped = good;
    // The XOR mask is not zero, so the middle byte is sure to change while the size stays the
    // same.
    flipped[flipped.size() / 2] ^= 0x5A;

    struct Case {
        const char* name;
        Bytes bytes;
    };
    const Case cases[] = {
        {"no bytes", {}},
        {"three bytes", {'P', 'K', 3}},
        {"not a ZIP", Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'}},
        {"a cut clipboard", half},
        {"a damaged clipboard", flipped},
        {"a song file without the marker", songFile(source.doc, nullptr)},
        {"an empty marker", songFile(source.doc, "")},
        {"a marker that is no JSON", songFile(source.doc, "{\"kivo-clipboard\": 1, \"kind\": \"notes\"")},
        {"a marker that is an array", songFile(source.doc, "[1, \"notes\"]")},
        {"kivo-clipboard 0", songFile(source.doc, "{\"kivo-clipboard\": 0, \"kind\": \"notes\"}")},
        {"kivo-clipboard negative", songFile(source.doc, "{\"kivo-clipboard\": -1, \"kind\": \"notes\"}")},
        {"kivo-clipboard a string", songFile(source.doc, "{\"kivo-clipboard\": \"1\", \"kind\": \"notes\"}")},
        {"no kind", songFile(source.doc, "{\"kivo-clipboard\": 1}")},
        {"another kind", songFile(source.doc, "{\"kivo-clipboard\": 1, \"kind\": \"chords\"}")},
        {"a kind that is no string", songFile(source.doc, "{\"kivo-clipboard\": 1, \"kind\": 1}")},
    };
    for (const Case& c : cases) {
        PasteSong s;
        // The song has a track and a clip at the target tick, so the target is usable and the
        // bytes are what gets refused.
        s.clip(s.guitar(), 0, 3840);
        u64 before = s.doc.hash();
        PasteResult result;
        // Filled with a non-zero pattern so that the zeros expected below can only come from
        // pasteClipboard clearing the result.
        std::memset(&result, 0x7F, sizeof result);
        PasteTarget target = targetOf(s, 0, 0);
        u32 code = pasteClipboard(s.editor, c.bytes.empty() ? nullptr : c.bytes.data(), c.bytes.size(), target,
                                  nullptr, nullptr, &result);
        EXPECT_EQ(code, u32(kEditBadArgument)) << c.name;
        EXPECT_EQ(s.doc.hash(), before) << c.name;
        EXPECT_EQ(s.steps(), 0u) << c.name;
        EXPECT_EQ(result.kind, 0u) << c.name;
        EXPECT_EQ(result.notes + result.clips + result.skipped, 0u) << c.name;
        EXPECT_EQ(result.endTick, 0) << c.name;
        EXPECT_EQ(clipboardKind(c.bytes.data(), c.bytes.size(), nullptr), u32(kClipboardNone)) << c.name;
    }
    // A newer clipboard version is still a clipboard.
    Bytes later = songFile(source.doc, "{\"kivo-clipboard\": 2, \"kind\": \"clips\"}");
    // Only the kind is read here. Versions below 1 are refused in the cases above, while 2 is
    // accepted.
    EXPECT_EQ(clipboardKind(later.data(), later.size(), nullptr), u32(kClipboardClips));
}

// Uses good bytes with one bad field in the target at a time. The skipped count tells two kinds of
// refusal apart: a bad track or tick reports 0, while a missing clipAt reports the one note that
// found no place.
TEST(ClipboardPaste, BadTargetsAreRefused) {
    PasteSong source;
    u32 g = source.guitar();
    Bytes bytes = copyNotes(source.doc, {source.fret(source.clip(g, 0, 3840), 0, 1, 1)});
    ASSERT_FALSE(bytes.empty());

    PasteSong s;
    s.clip(s.guitar(), 0, 3840);
    u64 before = s.doc.hash();
    // The song has a single track, index 0, so index 1 is the first one past the end.
    PasteTarget outside = targetOf(s, 1, 0);
    PasteTarget negative = targetOf(s, 0, -1);
    PasteTarget noClipAt = targetOf(s, 0, 0);
    noClipAt.clipAt = nullptr;
    struct Case {
        const char* name;
        PasteTarget target;
        u32 skipped;
    };
    const Case cases[] = {
        {"first track past the song's tracks", outside, 0},
        {"negative tick", negative, 0},
        {"no clipAt: every note skipped", noClipAt, 1},
    };
    for (const Case& c : cases) {
        Pasted p = paste(s, bytes, c.target);
        EXPECT_EQ(p.code, u32(kEditBadArgument)) << c.name;
        EXPECT_EQ(p.result.skipped, c.skipped) << c.name;
        EXPECT_EQ(p.result.notes, 0u) << c.name;
        EXPECT_TRUE(p.notes.empty()) << c.name;
        EXPECT_EQ(s.doc.hash(), before) << c.name;
        EXPECT_EQ(s.steps(), 0u) << c.name;
    }
}

// --- Pasting notes ------------------------------------------------------------------------

TEST(ClipboardPaste, NotesLandAtTheTickAndUndoAsOneStep) {
    LiveCheck live;
    {
        PasteSong source;
        u32 g = source.guitar();
        u32 k = source.keys();
        // The guitar note is at 1920 and the keys note at 2400, so they are 0 and 480 ticks into
        // the clipboard. Pasted at 960 they land at 960 and 1440, and the paste ends at 1440 + 240
        // = 1680.
        Handle late = source.fret(source.clip(g, 0, 7680), 1920, 2, 5);
        Handle keys = source.key(source.clip(k, 0, 7680), 2400, 72);
        Bytes bytes = copyNotes(source.doc, {keys, late});

        PasteSong s;
        u32 tg = s.guitar();
        u32 tk = s.keys();
        u32 gc = s.clip(tg, 0, 7680);
        u32 kc = s.clip(tk, 0, 7680);
        u64 before = s.doc.hash();
        Pasted p = paste(s, bytes, targetOf(s, 0, 960));
        ASSERT_EQ(p.code, u32(kEditDone));
        EXPECT_EQ(p.result.kind, u32(kClipboardNotes));
        EXPECT_EQ(p.result.notes, 2u);
        EXPECT_EQ(p.result.skipped, 0u);
        EXPECT_EQ(p.result.endTick, 960 + 480 + 240);
        ASSERT_EQ(p.notes.size(), 2u);
        // The clipboard's first track, the guitar, goes to the first target track.
        EntityRecord a = s.read(p.notes[0]);
        EXPECT_EQ(a.noteClip.contentId, gc);
        EXPECT_EQ(a.noteBase.start, 960);
        EXPECT_EQ(a.stringFret.string, 2);
        EXPECT_EQ(a.stringFret.fret, 5);
        EntityRecord b = s.read(p.notes[1]);
        EXPECT_EQ(b.noteClip.contentId, kc);
        EXPECT_EQ(b.noteBase.start, 960 + 480);
        EXPECT_EQ(b.noteBase.pitch, 72);
        expectOneUndoableStep(s, before, 0);
        // The helper has already undone the paste, so the handle must be dead by now.
        EXPECT_FALSE(s.doc.entities.isAlive(p.notes[0]));
    }
    live.expectNoLeak();
}

// Pastes two notes 600 ticks apart into a clip that repeats its content, the second too long for
// it. Ticks in the song have to be folded back into the content, while the reported end stays in
// song ticks.
TEST(ClipboardPaste, NotesWrapAndAreCutAtTheClipsEnd) {
    PasteSong source;
    u32 k = source.keys();
    u32 kc = source.clip(k, 0, 7680);
    Handle first = source.key(kc, 0, 60);
    EntityRecord longNote = keysNote(kc, 600, 62);
    longNote.noteBase.length = 960;
    Handle second = source.add(longNote);
    Bytes bytes = copyNotes(source.doc, {first, second});

    // One clip of 1000 ticks at 100, repeated over 4000 ticks.
    PasteSong s;
    u32 tk = s.keys();
    u32 content = s.doc.addClipContent(tk, 1000);
    u32 inst = s.doc.addClipInstance(s.voiceOf(tk), content, 100);
    // The span covers four passes of the content, so the clip holds ticks 100 to 4099 and the
    // paste at 2200 falls in its third pass.
    s.doc.instance(inst)->span = 4000;
    Pasted p = paste(s, bytes, targetOf(s, 0, 2200));
    ASSERT_EQ(p.code, u32(kEditDone));
    ASSERT_EQ(p.notes.size(), 2u);
    EXPECT_EQ(s.read(p.notes[0]).noteBase.start, 100);  // (2200 - 100) mod 1000
    EXPECT_EQ(s.read(p.notes[0]).noteBase.length, 240);
    // The second note falls at 2200 + 600 = 2800 in the song, and (2800 - 100) mod 1000 = 700.
    // Only 300 of its 960 ticks fit before the content ends at 1000.
    EXPECT_EQ(s.read(p.notes[1]).noteBase.start, 700);
    EXPECT_EQ(s.read(p.notes[1]).noteBase.length, 300);  // ends at the content's end
    EXPECT_EQ(p.result.endTick, 2800 + 300);
}

// Pitch is kept and the fret is worked out again for the target. Pitch 43 is fret 3 on a low
// string tuned to 40, fret 5 when it is tuned to 38, and fret 1 with a capo at 2. Pitch 66 on the
// high string at 64 is fret 2, or fret 0 with that capo.
TEST(ClipboardPaste, FrettedNotesFollowTheTargetTuning) {
    PasteSong source;
    u32 g = source.guitar();
    u32 gc = source.clip(g, 0, 3840);
    Handle low = source.fret(gc, 0, 5, 3);   // G on the low E string
    Handle high = source.fret(gc, 0, 0, 2);  // F# on the high E string
    Bytes bytes = copyNotes(source.doc, {low, high});

    struct Case {
        const char* name;
        TuningPreset preset;
        u8 capo;
        u8 lowFret, highFret;  // on strings 5 and 0
    };
    const Case cases[] = {
        {"same tuning keeps frets", kTuningStandard, 0, 3, 2},
        {"drop D re-frets the low string", kTuningDropD, 0, 5, 2},
        {"a capo counts frets from it", kTuningStandard, 2, 1, 0},
    };
    for (const Case& c : cases) {
        PasteSong s;
        s.clip(s.guitar(c.preset, c.capo), 0, 3840);
        u64 before = s.doc.hash();
        Pasted p = paste(s, bytes, targetOf(s, 0, 0));
        ASSERT_EQ(p.code, u32(kEditDone)) << c.name;
        ASSERT_EQ(p.notes.size(), 2u) << c.name;
        EntityRecord r0 = s.read(p.notes[0]), r1 = s.read(p.notes[1]);
        // The notes start together, so the test finds each by its string instead of relying on
        // their order.
        const EntityRecord& lowNote = r0.stringFret.string == 5 ? r0 : r1;
        const EntityRecord& highNote = r0.stringFret.string == 5 ? r1 : r0;
        EXPECT_EQ(lowNote.stringFret.string, 5) << c.name;
        EXPECT_EQ(lowNote.stringFret.fret, c.lowFret) << c.name;
        EXPECT_EQ(lowNote.noteBase.pitch, 43) << c.name;
        EXPECT_EQ(highNote.stringFret.string, 0) << c.name;
        EXPECT_EQ(highNote.stringFret.fret, c.highFret) << c.name;
        EXPECT_EQ(highNote.noteBase.pitch, 66) << c.name;
        expectOneUndoableStep(s, before, 0);
    }
}

// The shift is the target string minus the first chord's topmost string, here 2 - 0 = 2, and it
// applies to all notes or to none. A last note on string 3 moves to 5, the lowest of six; one on
// string 4 would need string 6, so nothing moves. Pitches stay, so the frets change: the open
// string 0 at pitch 64 becomes fret 9 on string 2.
TEST(ClipboardPaste, StringShiftMovesTheFirstChordOrNothing) {
    struct Case {
        const char* name;
        u8 lastString;  // of the note after the chord on strings 0 to 2
        i32 string;     // the target's string
        bool twoTracks;
        int move;       // strings every note moves by
    };
    const Case cases[] = {
        {"shift by two", 3, 2, false, 2},
        {"a note would leave the neck: all keep", 4, 2, false, 0},
        {"string below 0 keeps", 3, -1, false, 0},
        {"two tracks keep", 3, 2, true, 0},
        {"a huge string keeps", 3, 0x7FFFFFFF, false, 0},
    };
    // The largest i32 is among the cases, so working out the shift must not overflow on it.
    for (const Case& c : cases) {
        PasteSong source;
        u32 g = source.guitar();
        u32 gc = source.clip(g, 0, 3840);
        std::vector<Handle> notes = {source.fret(gc, 0, 0, 0), source.fret(gc, 0, 1, 1), source.fret(gc, 0, 2, 0),
                                     source.fret(gc, 480, c.lastString, 2)};
        // A fifth note on another track. The target song has two guitars with clips, so this note
        // lands too and the count still matches.
        if (c.twoTracks) notes.push_back(source.fret(source.clip(source.guitar(), 0, 3840), 0, 0, 0));
        Bytes bytes = copyNotes(source.doc, notes);

        PasteSong s;
        s.clip(s.guitar(), 0, 3840);
        s.clip(s.guitar(), 0, 3840);
        Pasted p = paste(s, bytes, targetOf(s, 0, 0, c.string));
        ASSERT_EQ(p.code, u32(kEditDone)) << c.name;
        ASSERT_EQ(p.notes.size(), notes.size()) << c.name;
        // The first track's notes come first; each found again by its pitch.
        for (u32 i = 0; i < 4; ++i) {
            EntityRecord now = s.read(p.notes[i]);
            bool found = false;
            for (u32 j = 0; j < 4; ++j) {
                EntityRecord was = source.read(notes[j]);
                // Matching by pitch works because the four notes differ in pitch, and it also
                // proves that the shift kept the pitches.
                if (was.noteBase.pitch != now.noteBase.pitch) continue;
                found = true;
                EXPECT_EQ(int(now.stringFret.string), int(was.stringFret.string) + c.move) << c.name << " note " << j;
            }
            // Without this, a note whose pitch had changed would match nothing and slip through
            // unchecked.
            EXPECT_TRUE(found) << c.name << " pitch " << int(now.noteBase.pitch);
        }
    }
}

// The expected frets come from calling the solver directly with the target track's settings. The
// test therefore holds the paste to the solver's answer and does not fix which positions the
// solver prefers.
TEST(ClipboardPaste, KeysOntoGuitarGoThroughTheSolver) {
    PasteSong source;
    u32 kc = source.clip(source.keys(), 0, 3840);
    std::vector<Handle> notes = {source.key(kc, 0, 48), source.key(kc, 0, 52), source.key(kc, 0, 55),
                                 source.key(kc, 960, 60)};
    Bytes bytes = copyNotes(source.doc, notes);

    PasteSong s;
    u32 g = s.guitar();
    s.clip(g, 0, 3840);
    Pasted p = paste(s, bytes, targetOf(s, 0, 0));
    ASSERT_EQ(p.code, u32(kEditDone));
    ASSERT_EQ(p.notes.size(), 4u);

    const Track& track = *s.doc.track(g);
    // These must mirror what the paste takes from the track: string count, open pitches and
    // highest fret. The track has no capo, so the tuning can be used as it is.
    FretOptions options{};
    options.strings = track.rowCount;
    std::memcpy(options.openPitch, track.tuning, sizeof options.openPitch);
    options.highestFret = track.maxFret;
    const FretInput inputs[4] = {{0, 48, 240}, {0, 52, 240}, {0, 55, 240}, {960, 60, 240}};
    FretChoice answers[4];
    ASSERT_TRUE(solveFretting(options, inputs, 4, answers, nullptr));
    for (u32 i = 0; i < 4; ++i) {
        EntityRecord r = s.read(p.notes[i]);
        EXPECT_TRUE(r.mask & kMaskStringFret) << i;
        EXPECT_EQ(r.stringFret.string, answers[i].string) << i;
        EXPECT_EQ(int(r.stringFret.fret), int(answers[i].fret)) << i;
        EXPECT_EQ(r.noteBase.pitch, inputs[i].pitch) << i;
    }
}

// Pitch 30 lies below the lowest open string, 40, so no fret can reach it. One unplayable note
// does not refuse the paste: the other is placed, the code is still kEditDone and the loss shows
// in skipped.
TEST(ClipboardPaste, KeysBelowTheLowestStringAreSkipped) {
    PasteSong source;
    u32 kc = source.clip(source.keys(), 0, 3840);
    Bytes bytes = copyNotes(source.doc, {source.key(kc, 0, 30), source.key(kc, 480, 64)});

    PasteSong s;
    s.clip(s.guitar(), 0, 3840);
    Pasted p = paste(s, bytes, targetOf(s, 0, 0));
    ASSERT_EQ(p.code, u32(kEditDone));
    EXPECT_EQ(p.result.notes, 1u);
    EXPECT_EQ(p.result.skipped, 1u);
    ASSERT_EQ(p.notes.size(), 1u);
    EntityRecord r = s.read(p.notes[0]);
    EXPECT_EQ(r.noteBase.pitch, 64);
    EXPECT_EQ(r.stringFret.string, 0);  // the lowest fret: the open high string
    EXPECT_EQ(r.stringFret.fret, 0);
}

// Each case copies a single note, so skipping it leaves nothing placed and the whole paste is
// refused. The target has a clip at tick 0, which leaves the kind of track as the obstacle.
TEST(ClipboardPaste, DrumsAndStringsDoNotMix) {
    PasteSong source;
    Handle drum = source.fret(source.clip(source.drums(), 0, 3840), 0, 0, 0);
    Handle guitar = source.fret(source.clip(source.guitar(), 0, 3840), 0, 1, 1);
    struct Case {
        const char* name;
        Handle note;
        bool drumTarget;
    };
    const Case cases[] = {
        {"drums onto a guitar", drum, false},
        {"a guitar onto drums", guitar, true},
    };
    for (const Case& c : cases) {
        Bytes bytes = copyNotes(source.doc, {c.note});
        PasteSong s;
        s.clip(c.drumTarget ? s.drums() : s.guitar(), 0, 3840);
        u64 before = s.doc.hash();
        Pasted p = paste(s, bytes, targetOf(s, 0, 0));
        EXPECT_EQ(p.code, u32(kEditBadArgument)) << c.name;
        EXPECT_EQ(p.result.skipped, 1u) << c.name;
        EXPECT_EQ(s.doc.hash(), before) << c.name;
        EXPECT_EQ(s.steps(), 0u) << c.name;
    }
}

// The target kit has the same elements on other lanes, so copying lane numbers would change what
// sounds. The paste has to look up the element and use the lane it has in the target.
TEST(ClipboardPaste, DrumNotesFindTheirElementOnOtherLanes) {
    PasteSong source;
    u32 dc = source.clip(source.drums(), 0, 3840);
    Handle hat = source.fret(dc, 0, 2, 0);
    Handle kick = source.fret(dc, 480, 0, 0);
    Bytes bytes = copyNotes(source.doc, {hat, kick});

    PasteSong s;
    u32 d = s.drums();
    Track* t = s.doc.track(d);
    // Read into a separate array before the lanes are replaced. Old lanes 2, 0 and 1 become 0, 1
    // and 2, so the note on lane 2 should land on lane 0 and the one on lane 0 on lane 1.
    const u8 lanes[3] = {t->laneElements[2], t->laneElements[0], t->laneElements[1]};
    Document::setDrumLanes(*t, lanes, 3);
    s.clip(d, 0, 3840);
    Pasted p = paste(s, bytes, targetOf(s, 0, 0));
    ASSERT_EQ(p.code, u32(kEditDone));
    ASSERT_EQ(p.notes.size(), 2u);
    const Track& from = *source.doc.track(source.doc.tracks[0].id);
    const Track& to = *s.doc.track(d);
    for (u32 i = 0; i < 2; ++i) {
        EntityRecord was = source.read(i == 0 ? hat : kick);
        EntityRecord now = s.read(p.notes[i]);
        EXPECT_EQ(now.noteBase.pitch, was.noteBase.pitch) << i;
        // Compares the elements behind the lanes, since the lane numbers themselves are expected
        // to differ.
        EXPECT_EQ(to.laneElements[now.stringFret.string], from.laneElements[was.stringFret.string]) << i;
    }
}

// Pitch 96 is above the target's range of 48 to 72. The paste raises the upper end to 96 and
// leaves the lower one alone, and since that belongs to the same step, one undo brings 72 back.
TEST(ClipboardPaste, KeysRangeWidensInsideTheStep) {
    PasteSong source;
    Bytes bytes = copyNotes(source.doc, {source.key(source.clip(source.keys(), 0, 3840), 0, 96)});
    PasteSong s;
    u32 k = s.keys(48, 72);
    s.clip(k, 0, 3840);
    u64 before = s.doc.hash();
    Pasted p = paste(s, bytes, targetOf(s, 0, 0));
    ASSERT_EQ(p.code, u32(kEditDone));
    EXPECT_EQ(s.doc.track(k)->range[0], 48);
    EXPECT_EQ(s.doc.track(k)->range[1], 96);
    expectOneUndoableStep(s, before, 0);
    EXPECT_EQ(s.doc.track(k)->range[1], 72);
}

// A slur row names one content, so it can only follow when both of its notes land in the same one.
// With clips meeting at 1920, the second note falls in the second clip and the slur is dropped,
// though both notes are still pasted.
TEST(ClipboardPaste, SlursFollowOnlyWithinOneClip) {
    PasteSong source;
    u32 gc = source.clip(source.guitar(), 0, 7680);
    Handle a = source.fret(gc, 0, 1, 1);
    Handle b = source.fret(gc, 1920, 1, 3);
    Slur slur{};
    slur.id = source.doc.newId();
    slur.contentId = gc;
    slur.from = a;
    slur.to = b;
    source.doc.writeRow(kTableSlurs, slur.id, &slur, nullptr, nullptr, kNoRowIndex);
    Bytes bytes = copyNotes(source.doc, {a, b});

    struct Case {
        const char* name;
        bool split;  // two clips meet at 1920
        u32 slurs;
    };
    const Case cases[] = {{"one clip", false, 1}, {"two clips", true, 0}};
    for (const Case& c : cases) {
        PasteSong s;
        u32 g = s.guitar();
        if (c.split) {
            s.clip(g, 0, 1920);
            s.clip(g, 1920, 1920);
        } else {
            s.clip(g, 0, 7680);
        }
        Pasted p = paste(s, bytes, targetOf(s, 0, 0));
        ASSERT_EQ(p.code, u32(kEditDone)) << c.name;
        EXPECT_EQ(p.result.notes, 2u) << c.name;
        EXPECT_EQ(s.doc.slurs.count, c.slurs) << c.name;
        if (c.slurs) {
            // The ends must be the new handles in the target song, not the ones from the source.
            EXPECT_TRUE(s.doc.slurs[0].from == p.notes[0]) << c.name;
            EXPECT_TRUE(s.doc.slurs[0].to == p.notes[1]) << c.name;
        }
    }
}

// The callback answers with a clip of the keys track when asked about the guitar. The paste has to
// check the clip's track itself and skip the note.
TEST(ClipboardPaste, ClipOfAnotherTrackTakesNoNotes) {
    PasteSong source;
    Bytes bytes = copyNotes(source.doc, {source.fret(source.clip(source.guitar(), 0, 3840), 0, 1, 1)});
    PasteSong s;
    s.guitar();
    u32 other = s.doc.addClipContent(s.keys(), 3840);
    u32 inst = s.doc.addClipInstance(s.voiceOf(s.doc.tracks[1].id), other, 0);
    PasteTarget target = targetOf(s, 0, 0);
    // A lambda used as a plain function pointer cannot capture, so the instance id has to reach it
    // through a static.
    static u32 gInstance;
    gInstance = inst;
    target.clipAt = [](void* user, u32, i64) -> const ClipInstance* {
        return static_cast<Document*>(user)->instance(gInstance);
    };
    u64 before = s.doc.hash();
    Pasted p = paste(s, bytes, target);
    EXPECT_EQ(p.code, u32(kEditBadArgument));
    EXPECT_EQ(p.result.skipped, 1u);
    EXPECT_EQ(s.doc.hash(), before);
}

// A paste that places nothing must withdraw only its own work. Here the caller has a step open
// with a note already in it, and both must survive the refusal.
TEST(ClipboardPaste, NothingPlacedInsideACallersStepKeepsTheCallersWork) {
    PasteSong source;
    Bytes bytes = copyNotes(source.doc, {source.fret(source.clip(source.guitar(), 0, 3840), 0, 1, 1)});
    PasteSong s;
    u32 content = s.clip(s.guitar(), 0, 3840);
    s.editor.history.begin("Outer");
    Handle mine{};
    ASSERT_EQ(addNote(s.editor, content, 0, 240, 1, 1, 100, &mine), u32(kEditDone));
    PasteTarget target = targetOf(s, 0, 0);
    target.clipAt = nullptr;
    EXPECT_EQ(paste(s, bytes, target).code, u32(kEditBadArgument));
    // Still 1: the paste has closed whatever it opened and left the caller's step open for the
    // commit below.
    EXPECT_EQ(s.editor.history.depth, 1u);
    s.editor.history.commit();
    EXPECT_TRUE(s.doc.entities.isAlive(mine));
    ASSERT_EQ(s.steps(), 1u);
    EXPECT_STREQ(s.editor.history.undoStack[0].label, "Outer");
}

// --- Pasting clips ------------------------------------------------------------------------

// A "clips" clipboard: one guitar content placed twice (at 0 and 3840) with two
// slurred notes, a chord symbol with a diagram and a rhythm cell.
Bytes clipsClipboard() {
    // The bytes come from saving a song with a marker, not from a copy call, so the clip pasting
    // tests do not depend on copying.
    PasteSong c;
    u32 g = c.guitar();
    u32 content = c.clip(g, 3840, 1920);
    // The later placement was added first, so the rows are not in start order and the test's check
    // on sorted clips means something.
    c.doc.addClipInstance(c.voiceOf(g), content, 0);
    Handle a = c.fret(content, 0, 1, 1);
    Handle b = c.fret(content, 480, 1, 3);
    Slur slur{};
    slur.id = c.doc.newId();
    slur.contentId = content;
    slur.from = a;
    slur.to = b;
    c.doc.writeRow(kTableSlurs, slur.id, &slur, nullptr, nullptr, kNoRowIndex);
    EntityRecord chord = chordSymbol(content, 0, "C");
    chord.chord.diagram = 1;
    chord.chord.baseFret = 1;
    const u8 frets[8] = {0, 1, 0, 2, 3, 255, 0, 0};
    std::memcpy(chord.chord.frets, frets, sizeof frets);
    c.add(chord);
    RhythmCell cell{};
    cell.id = c.doc.newId();
    cell.contentId = content;
    cell.start = 960;
    cell.length = 480;
    cell.count = 3;
    cell.normal = 2;
    cell.value = 3;
    c.doc.writeRow(kTableRhythmCells, cell.id, &cell, nullptr, nullptr, kNoRowIndex);
    return songFile(c.doc, "{\"kivo-clipboard\": 1, \"kind\": \"clips\"}\n");
}

// Two instances of one content must arrive as two instances of one new content, which is why
// contents grow by one and the notes count as 2, not 4. A chord diagram only makes sense for the
// strings it was made for, so it is dropped when the target tuning differs, while the chord symbol
// stays.
TEST(ClipboardPaste, ClipsSharingAContentStayLinked) {
    Bytes bytes = clipsClipboard();
    struct Case {
        const char* name;
        TuningPreset preset;
        u8 diagram;
    };
    const Case cases[] = {{"same strings keep the diagram", kTuningStandard, 1},
                          {"other strings lose it", kTuningDropD, 0}};
    for (const Case& c : cases) {
        LiveCheck live;
        {
            PasteSong s;
            s.guitar(c.preset);
            u32 contentsBefore = s.doc.contents.count;
            u64 before = s.doc.hash();
            Pasted p = paste(s, bytes, targetOf(s, 0, 960));
            ASSERT_EQ(p.code, u32(kEditDone)) << c.name;
            EXPECT_EQ(p.result.kind, u32(kClipboardClips)) << c.name;
            EXPECT_EQ(p.result.clips, 2u) << c.name;
            EXPECT_EQ(p.result.notes, 2u) << c.name;
            // The last clip starts at 960 + 3840 = 4800 and lasts 1920 ticks, so the paste ends at
            // 6720.
            EXPECT_EQ(p.result.endTick, 960 + 3840 + 1920) << c.name;
            ASSERT_EQ(p.clips.size(), 2u) << c.name;
            ASSERT_EQ(s.doc.contents.count, contentsBefore + 1) << c.name;
            const ClipInstance* first = s.doc.instance(p.clips[0]);
            const ClipInstance* second = s.doc.instance(p.clips[1]);
            ASSERT_TRUE(first && second) << c.name;
            EXPECT_EQ(first->start, 960) << c.name;  // sorted by start
            EXPECT_EQ(second->start, 3840 + 960) << c.name;
            EXPECT_EQ(first->contentId, second->contentId) << c.name;
            const DocContent* content = s.doc.content(first->contentId);
            ASSERT_NE(content, nullptr);
            EXPECT_EQ(content->notes.count, 2u) << c.name;
            ASSERT_EQ(content->chords.count, 1u) << c.name;
            EXPECT_EQ(s.read(content->chords[0]).chord.diagram, c.diagram) << c.name;
            u32 cells = 0;
            // Adds 1 for each cell that belongs to the pasted content.
            for (const RhythmCell& cell : s.doc.rhythmCells) cells += cell.contentId == content->id;
            EXPECT_EQ(cells, 1u) << c.name;
            ASSERT_EQ(s.doc.slurs.count, 1u) << c.name;
            EXPECT_EQ(s.doc.slurs[0].contentId, content->id) << c.name;
            expectOneUndoableStep(s, before, 0);
        }
        live.expectNoLeak();
    }
}

// The voice a callback gives is not taken on faith: it must exist and belong to the target track.
// In each case both clips are skipped, so nothing is placed and the paste is refused.
TEST(ClipboardPaste, ClipsNeedAVoiceOfTheTargetTrack) {
    Bytes bytes = clipsClipboard();
    PasteSong s;
    s.guitar();
    u32 keysVoice = s.voiceOf(s.keys());
    struct Case {
        const char* name;
        u32 (*voiceFor)(void*, u32);
    };
    // Static for the same reason as above: the callbacks are plain function pointers and cannot
    // capture the id.
    static u32 gKeysVoice;
    gKeysVoice = keysVoice;
    const Case cases[] = {
        {"no voiceFor", nullptr},
        {"voiceFor refuses", [](void*, u32) -> u32 { return 0; }},
        {"a voice of another track", [](void*, u32) -> u32 { return gKeysVoice; }},
        {"no such voice", [](void*, u32) -> u32 { return 999999; }},
    };
    // Taken once, after the song is complete. The cases share this song, so each also shows that
    // the refusals before it left nothing behind.
    u64 before = s.doc.hash();
    for (const Case& c : cases) {
        PasteTarget target = targetOf(s, 0, 0);
        target.voiceFor = c.voiceFor;
        Pasted p = paste(s, bytes, target);
        EXPECT_EQ(p.code, u32(kEditBadArgument)) << c.name;
        EXPECT_EQ(p.result.skipped, 2u) << c.name;
        EXPECT_EQ(s.doc.hash(), before) << c.name;
        EXPECT_EQ(s.steps(), 0u) << c.name;
    }
}

}  // namespace
}  // namespace vx::test
